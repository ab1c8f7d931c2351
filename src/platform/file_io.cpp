/*
 * Wraps the system's file calls so that a failure comes back as -1 with its cause in errno, which
 * plat_file_fault sorts into a few classes. Reads and writes carry their own absolute position, so
 * on seekable files they neither use nor move the descriptor's offset. Calls that a signal may
 * interrupt, such as opening, transferring, truncating and locking, are repeated on EINTR. Where a
 * descriptor is closed on an error path, errno is set after the close, which could otherwise
 * overwrite it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

FileFault plat_file_fault(int error_number) {
    switch (error_number) {
        case 0:
            return FileFault::none;
        case ENOENT:
        // A path component that is not a directory means the name cannot exist, so it counts as
        // not found.
        case ENOTDIR:
            return FileFault::not_found;
        case EEXIST:
            return FileFault::exists;
        case EACCES:
        case EPERM:
        case EROFS:
            return FileFault::access_denied;
        case ENOSPC:
        // An exhausted quota is treated like a full disk.
        case EDQUOT:
            return FileFault::disk_full;
        default:
            return FileFault::other;
    }
}

int plat_file_open_read(const char* name) {
    int fd;
    do fd = open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    // open with O_RDONLY succeeds on a directory, so the type has to be checked on the descriptor.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int plat_file_open_create(const char* name, bool exclusive) {
    // O_EXCL makes an existing name fail with EEXIST; without it an existing file is emptied by
    // the open itself.
    const int mode = O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd;
    do fd = open(name, mode, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int plat_file_open_modify(const char* name) {
    int fd;
    do fd = open(name, O_RDWR | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Short reads are continued: for 100 bytes at position 500, a first result of 60 leads to a
// request for 40 at 560. If that finds the end of the file, the result is 60. An error after some
// bytes have moved still returns -1, so the partial count is lost.
int32_t plat_file_read_at(int fd, void* buffer, int32_t count, int64_t position) {
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, bytes + done, count - done, position + done);
        // ESPIPE marks a descriptor without positions; read then takes the next bytes in sequence
        // and position has no effect.
        if (n < 0 && errno == ESPIPE) n = read(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t plat_file_write_at(int fd, const void* buffer, int32_t count, int64_t position) {
    const auto* bytes = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, bytes + done, count - done, position + done);
        if (n < 0 && errno == ESPIPE) n = write(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;  // no progress and no reason given
            return -1;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

int plat_file_size(int fd, int64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *size = st.st_size;
    return 0;
}

int plat_file_truncate(int fd, int64_t size) {
    int r;
    do r = ftruncate(fd, size);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int plat_file_reserve(int fd, int64_t offset, int64_t length) {
    int r;
    // posix_fallocate returns its error number instead of setting errno, so the loop tests r and
    // the failure path copies it into errno.
    do r = posix_fallocate(fd, offset, length);
    while (r == EINTR);
    if (r == 0 || r == EOPNOTSUPP || r == EINVAL) return 0;
    errno = r;
    return -1;
}

int plat_file_sync(int fd) {
    return fsync(fd) == 0 ? 0 : -1;
}

int plat_file_close(int fd) {
    return close(fd) == 0 ? 0 : -1;
}

int plat_file_delete(const char* name) {
    return unlink(name) == 0 ? 0 : -1;
}

int plat_file_make_writable(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return -1;
    // Adds the owner's write bit to the present ones, so 0444 becomes 0644.
    return chmod(name, (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

bool plat_path_exists(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0;
}

int plat_file_open_read_regular(const char* name) {
    int fd;
    do fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error_number = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        close(fd);
        errno = error_number;
        return -1;
    }
    // Non-blocking mode served only the open, so it is cleared before the caller reads; a failure
    // to clear it is ignored.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

static void identity_of(const struct stat& st, FileIdentity* identity) {
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
}

int plat_file_identity(int fd, FileIdentity* identity) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    identity_of(st, identity);
    return 0;
}

int plat_file_state(int fd, FileState* state) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    state->size = st.st_size;
    state->modified_seconds = st.st_mtim.tv_sec;
    state->modified_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return 0;
}

int plat_name_identity(const char* name, FileIdentity* identity) {
    struct stat st;
    if (stat(name, &st) != 0) return -1;
    identity_of(st, identity);
    return 0;
}

int plat_file_lock(int fd) {
    int r;
    // A flock lock belongs to the open file description, so a second open of the same file
    // conflicts even within one process.
    do r = flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int plat_file_set_mode(int fd, uint32_t mode) {
    return fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int plat_file_mode(int fd, uint32_t* mode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *mode = static_cast<uint32_t>(st.st_mode & 07777);
    return 0;
}

int plat_file_set_modified(int fd, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; the seconds in this entry are then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    return futimens(fd, times) == 0 ? 0 : -1;
}

int plat_rename_replace(const char* from, const char* to) {
    return rename(from, to) == 0 ? 0 : -1;
}

int plat_dir_sync_of(const char* name) {
    std::string directory(name);
    const size_t slash = directory.rfind('/');
    // "out/a.txt" gives "out", "a.txt" gives "." and "/a.txt" gives "/", where cutting at the
    // slash would leave an empty name.
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int r = fsync(fd);
    // Keeps the cause reported by fsync across the close.
    const int error_number = errno;
    close(fd);
    errno = error_number;
    return r == 0 ? 0 : -1;
}

int plat_resolve_links(const char* name, char* buffer, size_t size) {
    std::string current(name);
    for (int depth = 0;; ++depth) {
        struct stat st;
        // A failing lstat also ends the chain, which is how a missing name or a dangling link's
        // target is returned as it stands.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Reached after 40 links have been followed and the name is still a link, so a circular
        // chain ends here.
        if (depth == 40) {
            errno = ELOOP;
            return -1;
        }
        char target[4096];
        const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
        if (n < 0) return -1;
        // readlink does not terminate the text; the byte held back from its size leaves room for
        // this zero.
        target[n] = 0;
        if (target[0] == '/') {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            // The slash is kept: "a/b" linking to "c" becomes "a/c", while "b" linking to "c"
            // becomes just "c".
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                      target;
        }
    }
    // The terminator is counted too, and buffer stays untouched when the name does not fit.
    if (current.size() + 1 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buffer, current.c_str(), current.size() + 1);
    return 0;
}
