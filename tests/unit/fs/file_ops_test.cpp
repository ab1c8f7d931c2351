/*
 * Runs the file and directory operations on real files and checks three things: the returned code,
 * what is on disk afterwards, and the pending error with its exit code. Records are tested in both
 * directions: one read from a file must equal the one in a directory listing, and one built by
 * hand is applied to a file whose mode and times are then read back with stat. Most failures are
 * seen as return codes, but an ambiguous wildcard unwinds to the frame guard around the call.
 */
#include "fs/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fs/directory.h"
#include "fs/file_record.h"
#include "fs_fixture.h"
#include "memory/record_db_ext.h"
#include "stream/file_stream.h"

namespace {

class FileOps : public FsTest {
  protected:
    // The read-only setting belongs to no object and would carry over into the next test, so it is
    // put back here. The base version must be called explicitly, as it closes the string scope
    // that SetUp opened.
    void TearDown() override {
        file_set_ignore_readonly(false);
        FsTest::TearDown();
    }
    // Masks with 07777 and not 0777, so that setuid, setgid and sticky bits stay visible to the
    // tests that expect them to be gone.
    uint32_t mode_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(stat(dir.file(name).c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

TEST_F(FileOps, MakeAndRemoveDirectories) {
    EXPECT_EQ(dir_make(dir.file("a").c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a")));
    EXPECT_EQ(dir_make(dir.file("a").c_str()), -2);       // exists
    EXPECT_EQ(dir_make(dir.file("none/b").c_str()), -1);  // no parent
    EXPECT_EQ(pending(), "");                             // no message for these

    dir.write("a/file", "x");
    EXPECT_EQ(dir_remove(dir.file("a").c_str()), -1);
    // Only the start is compared, because POSIX lets rmdir report a directory that is not empty as
    // either ENOTEMPTY or EEXIST.
    EXPECT_EQ(pending().rfind("Can't delete directory \"" + dir.file("a") + "\"", 0), 0u);
    EXPECT_EQ(error_pending_exit_code(), 2);
    EXPECT_EQ(dir_remove(dir.file("b").c_str()), -1);
    // The exact match also shows that nothing of the previous failure's message is left in the
    // text.
    EXPECT_EQ(pending(),
              "Can't delete directory \"" + dir.file("b") + "\"\n\t\tNo such file or directory");
    std::filesystem::remove(dir.file("a/file"));
    EXPECT_EQ(dir_remove(dir.file("a").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

TEST_F(FileOps, DeleteReportsFailureWithSystemText) {
    dir.write("f", "x");
    EXPECT_EQ(file_delete(dir.file("f").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("f")));
    // The first call has already removed the file, so this one fails, and the system's text
    // follows the message on a line of its own.
    EXPECT_EQ(file_delete(dir.file("f").c_str()), -1);
    EXPECT_EQ(pending(),
              "Can't delete file \"" + dir.file("f") + "\"\n\t\tNo such file or directory");
    EXPECT_EQ(error_pending_exit_code(), 2);
}

// The system's plain rename would silently replace the target, so the contents of both files are
// checked after the refusal. A taken target gives -2, a missing source -1.
TEST_F(FileOps, RenameNeverReplacesAnExistingName) {
    dir.write("old", "old");
    dir.write("taken", "keep");
    EXPECT_EQ(file_rename(dir.file("old").c_str(), dir.file("taken").c_str()), -2);
    EXPECT_EQ(pending(), "Can't rename file \"" + dir.file("old") + "\" \n\t\tto \"" +
                             dir.file("taken") + "\"\n\t\tFile exists");
    EXPECT_EQ(dir.read("taken"), "keep");
    EXPECT_EQ(dir.read("old"), "old");

    EXPECT_EQ(file_rename(dir.file("old").c_str(), dir.file("new").c_str()), 0);
    EXPECT_EQ(dir.read("new"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir.file("old")));
    EXPECT_EQ(file_rename(dir.file("old").c_str(), dir.file("other").c_str()), -1);  // missing
}

TEST_F(FileOps, ExistenceTests) {
    dir.write("f", "");
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("d", dir.file("to_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    struct Case {
        const char* name;
        int file;
        int directory;
    };
    // file_exists answers for the name itself, so directories and even a dangling link count as 1.
    // dir_exists follows links: to_dir counts as a directory, dangling does not.
    for (const Case& c : {Case{"f", 1, 0}, Case{"d", 1, 1}, Case{"to_dir", 1, 1},
                          Case{"dangling", 1, 0}, Case{"missing", 0, 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_exists(dir.file(c.name).c_str()), c.file);
        EXPECT_EQ(dir_exists(dir.file(c.name).c_str()), c.directory);
    }
    // There is no archive flag to set or clear.
    EXPECT_EQ(file_set_archive_bit(dir.file("f").c_str(), true), -1);
    EXPECT_EQ(file_set_archive_bit(dir.file("f").c_str(), false), -1);
}

TEST_F(FileOps, GetRecordMatchesTheListing) {
    dir.write("one.txt", "12345");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    dbnode node = 0;
    ASSERT_EQ(dir_read(dir.path().c_str(), &node), 0);
    uint8_t listed[kFileRecordSize];
    // Child 0 can only be one.txt, since a listing leaves out the FIFO. The record is copied out
    // here because the node is deleted next.
    dbex_get_info(db_find(node, 0, nullptr, 0), listed);
    db_delete(node);

    uint8_t record[kFileRecordSize];
    ASSERT_EQ(file_get_record(dir.file("one.txt").c_str(), record), 0);
    // Compares whole records, access time included, so nothing may read the file between the
    // listing and this call.
    EXPECT_EQ(memcmp(record, listed, sizeof record), 0);
    // A wildcard that matches exactly one entry.
    memset(record, 0, sizeof record);
    // The record was zeroed just before, so a call that succeeded without filling it in could not
    // pass on the earlier result.
    ASSERT_EQ(file_get_record(dir.file("one.*").c_str(), record), 0);
    EXPECT_EQ(memcmp(record, listed, sizeof record), 0);

    // A missing name, a wildcard without a match and an entry that is neither file nor directory
    // all give -1, without unwinding.
    EXPECT_EQ(file_get_record(dir.file("missing").c_str(), record), -1);
    EXPECT_EQ(file_get_record(dir.file("x*").c_str(), record), -1);
    EXPECT_EQ(file_get_record(dir.file("fifo").c_str(), record), -1);
}

TEST_F(FileOps, GetRecordOfAmbiguousWildcardStopsWith1084) {
    dir.write("a1", "");
    dir.write("a2", "");
    const std::string pattern = dir.file("a?");
    // Two names match "a?", and the call does not return: it unwinds to the guard, whose value is
    // the reason for unwinding. The pattern is made outside because the message check needs it
    // afterwards.
    const int code = FRAME_GUARD([&] {
        uint8_t record[kFileRecordSize];
        file_get_record(pattern.c_str(), record);
    });
    EXPECT_EQ(code, UNWIND_ERROR);
    EXPECT_EQ(pending(), "Can't get file \"" + pattern + "\" date/time");
    EXPECT_EQ(error_pending_exit_code(), 2);
}

TEST_F(FileOps, ModificationTimeRoundTrip) {
    dir.write("f", "");
    TimeRecord t;
    t.year = 2004;
    t.month = 2;
    t.day = 29;
    t.hour = 13;
    t.minute = 14;
    t.second = 15;
    // Nearly a full second in 100 ns units, 0.9876543 s. The exact comparison below therefore
    // needs a file system that keeps times at least that finely.
    t.ticks = 9876543;
    ASSERT_EQ(file_set_mtime(dir.file("f").c_str(), t), 0);
    TimeRecord back;
    ASSERT_EQ(file_get_mtime(dir.file("f").c_str(), &back), 0);
    EXPECT_EQ(back, t);
    EXPECT_EQ(file_get_mtime(dir.file("missing").c_str(), &back), -1);
    EXPECT_EQ(file_set_mtime(dir.file("missing").c_str(), t), -1);
}

// A record as a listing would give it: attributes and, when `stored` is not
// 0, the permission field.
void make_record(uint8_t* record, uint32_t attributes, uint32_t stored) {
    memset(record, 0, kFileRecordSize);
    TimeRecord modified;
    modified.year = 2001;
    modified.month = 9;
    modified.day = 10;
    modified.hour = 11;
    modified.minute = 12;
    modified.second = 13;
    modified.ticks = 1234567;
    // Differs from the modification time in day and ticks, so that mixing up the two fields would
    // show.
    TimeRecord accessed = modified;
    accessed.day = 11;
    accessed.ticks = 7654321;
    time_pack(modified, record + FREC_MODIFIED);
    time_pack(accessed, record + FREC_ACCESSED);
    time_pack(accessed, record + FREC_CREATED);
    record_put32(record, FREC_ATTRIBUTES, attributes);
    record_put32(record, FREC_PERMISSIONS, stored);
}

TEST_F(FileOps, RestoreSetsTimesAndPermissionBitsButNeverSetuidSetgidOrSticky) {
    // The umask can be read only by setting it, so it is changed and put back at once. It is
    // needed for the rows whose mode is derived from the attributes.
    const uint32_t mask = umask(022);
    umask(mask);
    struct Case {
        const char* name;
        uint32_t attributes;
        uint32_t stored;
        uint32_t initial;
        uint32_t expected;
    };
    // With the top bit set, the low nine bits of the stored mode are used as they are: 07755 gives
    // 0755, and a setuid bit already on the file goes away. With 0 stored, the mode comes from the
    // attributes less the umask: under 077, 0644 becomes 0600 and 0444 becomes 0400.
    const Case cases[] = {
        {"stored", FATTR_ARCHIVE, 0x80000000u | 0640, 0666, 0640},
        {"stored_special", FATTR_ARCHIVE, 0x80000000u | 07755, 0600, 0755},
        {"setuid_cleared", FATTR_ARCHIVE, 0x80000000u | 0755, 04755, 0755},
        {"derived_rw", FATTR_ARCHIVE, 0, 0600, 0644 & ~mask},
        {"derived_ro", FATTR_ARCHIVE | FATTR_READ_ONLY, 0, 0600, 0444 & ~mask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, "data");
        // chmod ignores the umask, so the file really starts with the mode in the table.
        ASSERT_EQ(chmod(dir.file(c.name).c_str(), c.initial), 0);
        uint8_t record[kFileRecordSize];
        make_record(record, c.attributes, c.stored);
        file_restore(dir.file(c.name).c_str(), record, false);
        EXPECT_EQ(mode_of(c.name), c.expected);

        struct stat st {};
        ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
        TimeRecord modified, accessed;
        time_from_system({st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)}, &modified,
                         true);
        time_from_system({st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec)}, &accessed,
                         true);
        // Holds for the read-only rows as well: a file that ends up without write permission still
        // has its times set.
        EXPECT_EQ(modified, time_unpack(record + FREC_MODIFIED));
        EXPECT_EQ(accessed, time_unpack(record + FREC_ACCESSED));
    }
}

TEST_F(FileOps, RestoreDirectoryBits) {
    const uint32_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(mkdir(dir.file("stored").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("derived").c_str(), 0700), 0);
    uint8_t record[kFileRecordSize];
    make_record(record, FATTR_DIRECTORY, 0x80000000u | 01750);
    file_restore(dir.file("stored").c_str(), record, false);
    EXPECT_EQ(mode_of("stored"), 0750u);
    // For a directory the read-only attribute takes away no write permission: the result is 0755
    // less the umask, where a file would get 0444.
    make_record(record, FATTR_DIRECTORY | FATTR_READ_ONLY, 0);
    file_restore(dir.file("derived").c_str(), record, false);
    EXPECT_EQ(mode_of("derived"), 0755 & ~mask);
}

// Restoring gives no result to check here; the test is that a missing target leaves no pending
// error, unlike a failed delete.
TEST_F(FileOps, RestoreOfMissingFileIsSilent) {
    uint8_t record[kFileRecordSize];
    make_record(record, FATTR_ARCHIVE, 0x80000000u | 0644);
    file_restore(dir.file("missing").c_str(), record, false);
    EXPECT_EQ(pending(), "");
}

}  // namespace
