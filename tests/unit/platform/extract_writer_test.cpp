// The descriptor-based writer under extraction: what it refuses to follow and
// how a finished file takes its place.
#include "platform/extract_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    // Reads the whole file as raw bytes; a file that can't be opened gives an empty string, so
    // comparing with known content also catches a missing file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExtractWriter, DirectoriesAreWalkedWithoutFollowingLinks) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    fs::create_directory_symlink("real", dir.file("link"));
    std::ofstream(dir.file("file")) << "x";
    // Opening a fifo for reading can block until a writer appears, and none ever does here, so the
    // refusal below must also come without waiting.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    XFd root(plat_xdir_open(dir.path().c_str()));
    ASSERT_TRUE(root.valid());

    XFd real(plat_xdir_open_at(root.get(), "real"));
    EXPECT_TRUE(real.valid());
    // The link leads to a real directory, so following it would succeed; the refusal shows that
    // the link itself is judged. Either errno is accepted, because a link opened as a directory
    // without following may report one or the other.
    for (const char* name : {"link", "file", "fifo"}) {
        // Cleared so that a value left by the previous name can't satisfy the check.
        errno = 0;
        XFd refused(plat_xdir_open_at(root.get(), name));
        EXPECT_FALSE(refused.valid()) << name;
        EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << name << " " << errno;
    }
    errno = 0;
    EXPECT_FALSE(XFd(plat_xdir_open_at(root.get(), "missing")).valid());
    EXPECT_EQ(errno, ENOENT);

    const struct {
        const char* name;
        EntryKind kind;
    } kinds[] = {{"real", EntryKind::directory},
                 {"link", EntryKind::link},
                 {"file", EntryKind::regular},
                 {"fifo", EntryKind::special},
                 {"missing", EntryKind::missing}};
    for (const auto& k : kinds) {
        EntryState state;
        // A name that doesn't exist is an answer and not a failure: the call returns 0 and the
        // kind is missing.
        ASSERT_EQ(plat_xentry_state(root.get(), k.name, &state), 0) << k.name;
        EXPECT_EQ(state.kind, k.kind) << k.name;
    }
}

// A finished file replaces what is at the target (a link included, whose
// target stays untouched) only when asked to; otherwise it is refused.
TEST(ExtractWriter, FinishedFileTakesItsPlaceOnlyWhenAllowed) {
    TempDir dir;
    std::ofstream(dir.file("victim")) << "precious";
    fs::create_symlink("victim", dir.file("target"));
    XFd root(plat_xdir_open(dir.path().c_str()));
    ASSERT_TRUE(root.valid());

    char temp[kTempNameSize];
    XFd file(plat_xfile_create_temp(root.get(), temp));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(std::string(temp).rfind(".nux", 0), 0u) << temp;
    ASSERT_EQ(plat_xfile_write(file.get(), "new", 3), 0);
    ASSERT_EQ(plat_xfd_finish(file.get(), 0640, {1000, 100}, {2000, 300}), 0);
    file.reset();

    errno = 0;
    // The refusal must leave both names alone, since the second attempt places the same temporary
    // file.
    EXPECT_NE(plat_xfile_place(root.get(), temp, "target", false), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(fs::is_symlink(dir.file("target")));

    ASSERT_EQ(plat_xfile_place(root.get(), temp, "target", true), 0);
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a surviving link and also report a
    // regular file.
    ASSERT_EQ(lstat(dir.file("target").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 300);
    EXPECT_EQ(read(dir.file("target")), "new");
    EXPECT_EQ(read(dir.file("victim")), "precious");
    EXPECT_FALSE(fs::exists(dir.file(temp)));
}

}  // namespace
