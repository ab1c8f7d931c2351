/*
 * Thin wrappers over the system calls that create, remove and rename names and set their times and
 * mode. They keep no state of their own, and errno carries the cause of a failure to the caller.
 */
#include "platform/fs_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int plat_dir_make(const char* path) {
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

int plat_dir_remove(const char* path) {
    return rmdir(path) == 0 ? 0 : -1;
}

int plat_rename_new(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors lead to the fallback; an existing target has given EEXIST and ends
    // here.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the no-replace flag: look first.
    struct stat st {};
    // lstat does not follow links, so a dangling link at the target also counts as existing.
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

namespace {

timespec to_timespec(SysTime t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t.seconds);
    ts.tv_nsec = static_cast<long>(t.nanoseconds);
    return ts;
}

}  // namespace

int plat_set_times(const char* name, SysTime accessed, SysTime modified) {
    const timespec times[2] = {to_timespec(accessed), to_timespec(modified)};
    return utimensat(AT_FDCWD, name, times, 0) == 0 ? 0 : -1;
}

int plat_set_modified(const char* name, SysTime modified) {
    // UTIME_OMIT makes the kernel keep the access time and ignore the seconds beside it.
    timespec times[2] = {{0, UTIME_OMIT}, to_timespec(modified)};
    return utimensat(AT_FDCWD, name, times, 0) == 0 ? 0 : -1;
}

int plat_set_mode(const char* name, uint32_t mode) {
    return chmod(name, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : -1;
}

uint32_t plat_umask() {
    // umask returns the old mask only while setting a new one, so the old one is put straight
    // back.
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<uint32_t>(mask);
}
