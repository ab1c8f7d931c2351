/*
 * Gives the plug-in tests a private directory, files and settings to work on, and reads the
 * results back. A TempDir comes first: it creates the directory and points XDG_CONFIG_HOME into
 * it, so write_store then places the settings there. Tests build their sources with make_dir,
 * write_file and set_times, and compare results through tree_of and stat_of. Listing and removal
 * both walk the tree through open directory handles, which also works where a full path would be
 * too long.
 */
#include "plugin_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorlit_test {
namespace {

// Removes a tree below an open directory, making directories writable first.
void remove_below(int dir_fd) {
    DIR* d = fdopendir(dir_fd);
    if (!d) return;
    // Names are gathered before anything is removed, because deleting during readdir leaves open
    // which entries it still returns.
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.emplace_back(n, S_ISDIR(st.st_mode));
    }
    for (auto& [name, dir] : entries) {
        if (dir) {
            // Tests leave directories without write permission, and their contents could not be
            // removed otherwise.
            fchmodat(dirfd(d), name.c_str(), 0700, 0);
            int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (fd >= 0) remove_below(fd);
            unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

void collect(int dir_fd, const std::string& prefix, std::vector<std::string>& out) {
    DIR* d = fdopendir(dir_fd);
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A directory is recorded with a trailing slash before its contents; entries that
            // cannot be examined are left out.
            out.push_back(prefix + n + "/");
            int fd = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (fd >= 0) collect(fd, prefix + n + "/", out);
        } else {
            out.push_back(prefix + n);
        }
    }
    closedir(d);
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vorlit-test-XXXXXX";
    if (!mkdtemp(templ.data())) ADD_FAILURE() << "cannot create a temporary directory";
    path_ = templ;
    // The variable belongs to the whole process, so the latest TempDir decides where settings are
    // found.
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
}

TempDir::~TempDir() {
    chmod(path_.c_str(), 0700);
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) remove_below(fd);
    rmdir(path_.c_str());
}

void make_dir(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    // mkdir's mode is cut by the umask, so the exact mode is set separately.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    ASSERT_TRUE(f.good()) << path;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool is_dir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

void set_times(const std::string& path, timespec atime, timespec mtime) {
    const timespec times[2] = {atime, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void write_store(const TempDir& dir, const std::vector<std::string>& values) {
    // Failure is ignored because the directories already exist on later calls.
    mkdir(dir.config_home().c_str(), 0700);
    mkdir((dir.config_home() + "/Quillon").c_str(), 0700);
    std::string text = "[HKEY_CURRENT_USER\\Software\\Quillon\\wcx_Vorlit]\n";
    for (const std::string& v : values) text += v + "\n";
    write_file(dir.store_path(), text);
}

std::string add_list(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) {
        list += n;
        list.push_back('\0');
    }
    // The extra NUL ends the list: {"a"} becomes a, NUL, NUL.
    list.push_back('\0');
    return list;
}

std::vector<std::string> tree_of(const std::string& dir) {
    std::vector<std::string> out;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) collect(fd, "", out);
    // readdir gives no fixed order, so sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vorlit_test
