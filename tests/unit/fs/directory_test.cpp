/*
 * Runs dir_read on real directories and compares the record tree it builds with what the system
 * reports for the same entries. Each test fills the fixture's temporary directory, passes a node
 * handle set to 0, and reads the result either by its child count or through a map from name to
 * raw record bytes, from which fields are picked by offset. A failed read hands out a node too, so
 * the tests delete the handle in both cases.
 */
#include "fs/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "fs/file_record.h"
#include "fs/file_time.h"
#include "fs_fixture.h"
#include "memory/record_db_ext.h"

namespace {

using DirRead = FsTest;

// The children of a listing by name, each with its file record; checks that
// the keys are numbered 0, 1, 2, ... without key bytes.
std::map<std::string, std::string> children(dbnode node) {
    // The map sorts by name, so tests can compare the names in a fixed order although the system
    // lists a directory in no particular one.
    std::map<std::string, std::string> out;
    const int count = dbex_node_count(node);
    for (int i = 0; i < count; ++i) {
        const dbnode child = db_find(node, static_cast<uint32_t>(i), nullptr, 0);
        EXPECT_NE(child, 0) << "no child " << i;
        // A gap in the numbering fails the test, but the remaining children are still gathered and
        // handle 0 is not passed on.
        if (child == 0) continue;
        uint8_t record[kFileRecordSize];
        dbex_get_info(child, record);
        // The length is given explicitly because a record holds zero bytes, at which a plain C
        // string would end.
        out[dbex_attr_string(child, kDbAttrStoredName)] =
            std::string(reinterpret_cast<char*>(record), sizeof record);
    }
    return out;
}

// The pointer goes into the string's own storage, so the map entry must outlive its use.
const uint8_t* bytes(const std::string& record) {
    return reinterpret_cast<const uint8_t*>(record.data());
}

// Expected time for a Unix time in the zone the tests run in, so no zone is assumed. tm counts
// years from 1900 and months from 0; ticks are 100 ns units, so 123456700 ns become 1234567.
TimeRecord local_time(time_t seconds, long nanoseconds) {
    tm parts{};
    localtime_r(&seconds, &parts);
    TimeRecord t;
    t.year = static_cast<uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<uint8_t>(parts.tm_mon + 1);
    t.day = static_cast<uint8_t>(parts.tm_mday);
    t.hour = static_cast<uint8_t>(parts.tm_hour);
    t.minute = static_cast<uint8_t>(parts.tm_min);
    t.second = static_cast<uint8_t>(parts.tm_sec);
    t.ticks = static_cast<uint32_t>(nanoseconds / 100);
    return t;
}

TEST_F(DirRead, EmptyDirectoryGivesNodeWithoutChildren) {
    dbnode node = 0;
    EXPECT_EQ(dir_read((dir.path() + "/").c_str(), &node), 0);
    ASSERT_NE(node, 0);
    EXPECT_EQ(dbex_node_count(node), 0);
    EXPECT_EQ(pending(), "");
    db_delete(node);
}

// The result is -1, yet the node is set and empty, so the caller has something to delete after a
// failure as well.
TEST_F(DirRead, MissingDirectorySetsErrorAndLeavesEmptyNode) {
    const std::string missing = dir.file("missing") + "/";
    dbnode node = 0;
    EXPECT_EQ(dir_read(missing.c_str(), &node), -1);
    ASSERT_NE(node, 0);
    EXPECT_EQ(dbex_node_count(node), 0);
    EXPECT_EQ(pending(), "Can't read directory \"" + missing + "\"");
    EXPECT_EQ(error_pending_exit_code(), 6);
    db_delete(node);
}

TEST_F(DirRead, CurrentDirectoryIsTheEmptyText) {
    dir.write("here.txt", "x");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dbnode node = 0;
    const int result = dir_read("", &node);
    // Goes back before any result is checked: the working directory belongs to the whole process,
    // and a test that stopped earlier would leave the later ones in a directory about to be
    // removed.
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(result, 0);
    const auto list = children(node);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.count("here.txt"), 1u);
    db_delete(node);
}

// Links to files stand for the file; links to directories, dangling links and
// FIFOs are left out, so a walk can neither loop nor block.
TEST_F(DirRead, KeepsFilesAndDirectoriesAndLeavesOutLinksToDirectoriesAndSpecials) {
    dir.write("target.txt", "0123456789");
    dir.write(".hidden", "");
    dir.write("ro.txt", "r");
    ASSERT_EQ(chmod(dir.file("ro.txt").c_str(), 0444), 0);
    // mkdir applies the umask, so the 0750 expected below needs one that leaves these bits alone,
    // as 022 does.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0750), 0);
    ASSERT_EQ(symlink("target.txt", dir.file("to_file").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.file("to_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    // A link to itself never resolves: following it fails with ELOOP, so it has to be missing from
    // the list just like the dangling one.
    ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

    // Known times on the target: 2019-05-07 07:08:09.1234567 UTC, accessed a
    // day later.
    const timespec times[2] = {{1557212889 + 86400, 765432100}, {1557212889, 123456700}};
    // utimensat takes the access time first, then the modification time. It has to follow the
    // write, which would set a new modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("target.txt").c_str(), times, 0), 0);

    dbnode node = 0;
    ASSERT_EQ(dir_read(dir.path().c_str(), &node), 0);
    const auto list = children(node);
    std::string names;
    for (const auto& [name, record] : list) names += name + " ";
    EXPECT_EQ(names, ".hidden ro.txt sub target.txt to_file ");

    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    // atoi stops at the first character that is no digit: a release starting "5.15." gives 5 and
    // 15, which the record holds as 5 * 256 + 15 = 1295.
    const int major = atoi(host.release);
    const int minor = atoi(strchr(host.release, '.') + 1);

    struct Expect {
        const char* name;
        uint32_t attributes;
        uint32_t size;
        // 0 means that no fixed mode is expected, only the one stat reports, since the mode of a
        // newly written file depends on the umask.
        uint32_t mode;
    };
    const Expect expected[] = {
        {"target.txt", FATTR_ARCHIVE, 10, 0},
        {"to_file", FATTR_ARCHIVE, 10, 0},
        {".hidden", FATTR_ARCHIVE | FATTR_HIDDEN, 0, 0},
        {"ro.txt", FATTR_ARCHIVE | FATTR_READ_ONLY, 1, 0444},
        {"sub", FATTR_DIRECTORY, 0, 0750},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(list.count(e.name), 1u);
        const uint8_t* r = bytes(list.at(e.name));
        EXPECT_EQ(record_get32(r, FREC_ATTRIBUTES), e.attributes);
        EXPECT_EQ(record_get32(r, FREC_SIZE_LOW), e.size);
        EXPECT_EQ(record_get32(r, FREC_SIZE_HIGH), 0u);
        EXPECT_EQ(record_get32(r, FREC_EXTRA), 1024u);
        EXPECT_EQ(record_get16(r, FREC_HOST), 5);
        EXPECT_EQ(record_get16(r, FREC_HOST_VERSION), (major & 0xFF) << 8 | (minor & 0xFF));
        EXPECT_EQ(record_get16(r, FREC_CODE_PAGE), 65001);
        struct stat st {};
        ASSERT_EQ(stat(dir.file(e.name).c_str(), &st), 0);
        // The top bit marks the field as filled in, which keeps a mode of 0 apart from no mode:
        // 0750 is stored as 0x800001E8. stat follows links, so to_file is compared with its
        // target's mode.
        EXPECT_EQ(record_get32(r, FREC_PERMISSIONS), 0x80000000u | (st.st_mode & 0777));
        if (e.mode != 0) {
            EXPECT_EQ(st.st_mode & 0777, e.mode);
        }
        for (int offset : {int{FREC_CHECK}, 59, 63, 69, 73}) {
            EXPECT_EQ(record_get32(r, offset), 0u);
        }
    }

    // The link carries the target's times; without a birth time the creation
    // field repeats the last write.
    for (const char* name : {"target.txt", "to_file"}) {
        SCOPED_TRACE(name);
        const uint8_t* r = bytes(list.at(name));
        EXPECT_EQ(time_unpack(r + FREC_MODIFIED), local_time(1557212889, 123456700));
        EXPECT_EQ(time_unpack(r + FREC_ACCESSED), local_time(1557212889 + 86400, 765432100));
        struct statx stx {};
        ASSERT_EQ(statx(AT_FDCWD, dir.file("target.txt").c_str(), 0, STATX_BTIME, &stx), 0);
        // statx tells in its mask which fields the file system could supply; a birth time of 0
        // seconds counts as none too.
        const bool birth = (stx.stx_mask & STATX_BTIME) != 0 && stx.stx_btime.tv_sec != 0;
        const TimeRecord created = birth ? local_time(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                                         : local_time(1557212889, 123456700);
        EXPECT_EQ(time_unpack(r + FREC_CREATED), created);
    }
    db_delete(node);
}

}  // namespace
