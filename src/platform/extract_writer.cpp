/*
 * Creates, fills and moves files relative to an open directory descriptor, so the directory's path
 * is not looked up again between steps. A file gets a temporary name from plat_xfile_create_temp,
 * its content from plat_xfile_write, its mode and times from plat_xfd_finish, and its final name
 * from plat_xfile_place. The one state kept between calls is the counter behind the temporary
 * names.
 */
#include "platform/extract_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kTempAttempts = 100;

// Atomic, so that concurrent callers in one process draw different serials.
std::atomic<uint32_t> g_temp_counter{0};

timespec to_timespec(SysTime t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t.seconds);
    ts.tv_nsec = static_cast<long>(t.nanoseconds);
    return ts;
}

}  // namespace

int plat_xdir_open(const char* path) {
    return open(path[0] == 0 ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int plat_xdir_open_at(int dir, const char* name) {
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int plat_xdir_make_at(int dir, const char* name) {
    return mkdirat(dir, name, 0777) == 0 ? 0 : -1;
}

int plat_xentry_state(int dir, const char* name, EntryState* state) {
    *state = EntryState{};
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        state->kind = EntryKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        state->kind = EntryKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        state->kind = EntryKind::link;
    } else {
        state->kind = EntryKind::special;
    }
    // Other kinds report 0, because st_size of a link is only the length of its text.
    state->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    state->mode = static_cast<uint32_t>(st.st_mode & 07777);
    state->modified.seconds = st.st_mtim.tv_sec;
    state->modified.nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return 0;
}

int plat_xfile_create_temp(int dir, char* name) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const uint32_t serial = g_temp_counter.fetch_add(1);
        // Process 123456 with serial 7 gives .nux23456000007.tmp; the fixed widths make 19
        // characters and a terminator, which fit in kTempNameSize.
        snprintf(name, kTempNameSize, ".nux%05u%06u.tmp", static_cast<unsigned>(getpid() % 100000),
                 static_cast<unsigned>(serial % 1000000));
        const int fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Only a name already taken leads to another serial; other errors go straight to the
        // caller.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int plat_xfile_write(int fd, const void* bytes, size_t count) {
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t put = write(fd, at, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // write may accept fewer bytes than asked, so the next round continues behind the accepted
        // part.
        at += put;
        count -= static_cast<size_t>(put);
    }
    return 0;
}

int plat_xfd_finish(int fd, uint32_t mode, SysTime accessed, SysTime modified) {
    // A failure here is remembered but does not keep the times from being set.
    int result = fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : -1;
    const timespec times[2] = {to_timespec(accessed), to_timespec(modified)};
    if (futimens(fd, times) != 0) result = -1;
    return result;
}

int plat_xfd_mode(int fd, uint32_t* mode) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    *mode = static_cast<uint32_t>(st.st_mode & 07777);
    return 0;
}

int plat_xfile_place(int dir, const char* temp, const char* target, bool replace) {
    if (replace) return renameat(dir, temp, dir, target) == 0 ? 0 : -1;
    // The kernel checks for an existing target and renames in one atomic step.
    if (renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0) return 0;
    // These two codes mean the flag or the call is unsupported; others, EEXIST among them, are
    // final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the no-replace flag: look first.
    struct stat st {};
    if (fstatat(dir, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(dir, temp, dir, target) == 0 ? 0 : -1;
}

int plat_xfile_remove(int dir, const char* name) {
    return unlinkat(dir, name, 0) == 0 ? 0 : -1;
}

int plat_xclose(int fd) {
    return close(fd) == 0 ? 0 : -1;
}
