#include "pack.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "legacy_dates.h"
#include "settings.h"
#include "wcx_interface.h"

namespace vorlit {
namespace {

// Read-only on Linux means the owner has no write permission; hidden follows from the name
// and has no bit of its own.
void set_read_only(int fd, bool read_only) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    mode_t mode = read_only ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
    if (mode != st.st_mode) fchmod(fd, mode & 07777);
}

int open_target(int target_fd, const std::string& name) {
    return openat(target_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Copies what the settings ask from the source directory to its copy; silently does nothing
// when either cannot be opened.
void copy_info(const std::string& source, int target_fd, const std::string& name,
               const Settings& s) {
    int src_fd = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (src_fd < 0) return;
    struct stat st;
    bool have_info = fstat(src_fd, &st) == 0;
    close(src_fd);
    if (!have_info) return;
    int fd = open_target(target_fd, name);
    if (fd < 0) return;
    if (s.preserve_attr) set_read_only(fd, !(st.st_mode & S_IWUSR));
    if (s.preserve_date) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
    }
    close(fd);
}

// The same on the older Windows family, where the date goes through the date tool.
void copy_info_legacy(const std::string& source, int target_fd, const std::string& name,
                      const std::string& target_path, const Settings& s, LegacySystem& sys) {
    struct stat st;
    if (stat(source.c_str(), &st) != 0) return;
    if (s.preserve_attr) {
        int fd = open_target(target_fd, name);
        if (fd >= 0) {
            set_read_only(fd, !(st.st_mode & S_IWUSR));
            close(fd);
        }
    }
    uint32_t dos;
    if (s.preserve_date && dos_date_time(st.st_mtime, dos))
        hand_date_to_tool(s.date_tool, target_path, dos, sys);
}

std::string without_final_slash(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

}  // namespace

bool acceptable_name(std::string_view name, size_t target_length) {
    if (name.empty() || name.front() == '/') return false;
    if (target_length + name.size() + 1 > PATH_MAX) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

int pack_files(const char* packed_file, const char* src_path, const char* add_list,
               LegacySystem& sys) {
    // The target directory is the archive's name up to its last '/'. The host's text is left
    // as it is.
    std::string target = packed_file;
    size_t slash = target.rfind('/');
    if (slash != std::string::npos) target.resize(slash + 1);

    Settings s = settings_load();
    bool legacy = sys.legacy_family();
    if (s.preserve_date && legacy) check_date_tool(s, sys);

    // The host calls this on a worker thread: the process's current directory belongs to the
    // host, so names are resolved against a descriptor of the target directory instead.
    int target_fd = open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target_fd < 0) return kWriteError;
    if (faccessat(AT_FDCWD, target.c_str(), X_OK, AT_EACCESS) != 0) {
        close(target_fd);
        return kWriteError;
    }

    std::vector<std::string_view> dirs;
    for (const char* p = add_list; *p; p += std::strlen(p) + 1) {
        std::string_view name = p;
        if (name.back() == '/' && acceptable_name(name, target.size())) dirs.push_back(name);
    }
    for (std::string_view name : dirs) mkdirat(target_fd, std::string(name).c_str(), 0777);

    if (s.preserve_date || s.preserve_attr) {
        std::string source_dir = src_path;
        for (std::string_view name : dirs) {
            std::string target_name = without_final_slash(name);
            if (legacy)
                copy_info_legacy(source_dir + target_name, target_fd, target_name,
                                 target + target_name, s, sys);
            else
                copy_info(source_dir + std::string(name), target_fd, target_name, s);
        }
    }
    close(target_fd);
    return kSuccess;
}

}  // namespace vorlit
