#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FileFault plat_file_fault(int error_number) {
    switch (error_number) {
        case 0:
            return FileFault::none;
        case ENOENT:
        case ENOTDIR:
            return FileFault::not_found;
        case EEXIST:
            return FileFault::exists;
        case EACCES:
        case EPERM:
        case EROFS:
            return FileFault::access_denied;
        case ENOSPC:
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
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int plat_file_open_create(const char* name, bool exclusive) {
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

int32_t plat_file_read_at(int fd, void* buffer, int32_t count, int64_t position) {
    auto* bytes = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, bytes + done, count - done, position + done);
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
    return chmod(name, (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

bool plat_path_exists(const char* name) {
    struct stat st;
    return lstat(name, &st) == 0;
}
