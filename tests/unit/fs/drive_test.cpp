#include "fs/drive.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fs_fixture.h"

namespace {

using Drive = FsTest;

TEST_F(Drive, CanonicalNamesAreAbsoluteAndResolved) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = std::string(cwd) == "/" ? "" : cwd;
    const std::string long_name = "/" + std::string(400, 'x');
    struct Case {
        std::string name;
        std::string expected;
        bool failed;
    };
    const Case cases[] = {
        {"a/./b/../c", here + "/a/c", false},
        {"/x//y/", "/x/y/", false},
        {"/a/b/..", "/a", false},
        {"/..", "/", false},
        {"/", "/", false},
        {".", here.empty() ? "/" : here, false},
        {"", "", true},
        {long_name, long_name, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = !c.failed;
        EXPECT_EQ(name_canonical(c.name.c_str(), &failed), c.expected);
        EXPECT_EQ(failed, c.failed);
    }
}

TEST_F(Drive, RootIsTheMountPointHoldingThePath) {
    const char* root = drive_root("/");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root, "/");
    // /proc is a mount point of its own; a name merely beginning like it is not on it.
    root = drive_root("/proc/self/status");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root, "/proc/");
    EXPECT_STREQ(drive_root("/proc"), "/proc/");
    EXPECT_STREQ(drive_root("/procedures/x"), "/");
    EXPECT_EQ(drive_is_removable("/"), 0);
}

TEST_F(Drive, FreeSpaceIsCappedAt31Bits) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    const uint64_t bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    const int32_t expected = static_cast<int32_t>(std::min<uint64_t>(bytes, 2147483647u));
    // Another process may write meanwhile: allow a little drift below the cap.
    const int32_t got = drive_free(dir.path().c_str());
    EXPECT_NEAR(got, expected, expected == 2147483647 ? 0 : 1 << 20);
    // A name not created yet counts on the file system of its nearest ancestor.
    EXPECT_NEAR(drive_free(dir.file("not/yet/there").c_str()), expected,
                expected == 2147483647 ? 0 : 1 << 20);
}

}  // namespace
