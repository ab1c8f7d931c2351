// Writing extracted files without ever leaving the output directory. Every
// directory below the output root is opened by descriptor, one component at
// a time, without following symbolic links. A file is written to a new
// temporary name in its final directory and moved over its target only when
// it is complete, so a link planted at the target is replaced, never
// followed, and an unfinished file never replaces a good one. Times and
// permission bits are set through the open descriptor.
//
// Functions return 0 (or a descriptor), or -1 with the cause in errno.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fs_info.h"

// What a name inside a directory is, links not followed.
enum class EntryKind { missing, regular, directory, link, special };

struct EntryState {
    EntryKind kind = EntryKind::missing;
    uint64_t size = 0;
    uint32_t mode = 0;  // st_mode & 07777
    SysTime modified;
};

// Opens the directory the user named (links in it are followed: it is the
// user's own path); "" is the current directory.
int plat_xdir_open(const char* path);
// Opens directory `name` inside `dir` without following a link: ENOENT when
// it is missing; ELOOP or ENOTDIR when it is a link or not a directory.
int plat_xdir_open_at(int dir, const char* name);
// Creates directory `name` inside `dir` (0777 less the umask).
int plat_xdir_make_at(int dir, const char* name);
// Describes `name` inside `dir`; a missing name is 0 with kind missing.
int plat_xentry_state(int dir, const char* name, EntryState* state);

// Creates a new file under a fresh hidden name in `dir` (exclusive, 0600,
// never through a link) and returns its descriptor; the name goes to
// `name` (at least kTempNameSize bytes).
inline constexpr size_t kTempNameSize = 32;
int plat_xfile_create_temp(int dir, char* name);
// Writes all `count` bytes at the file's current end.
int plat_xfile_write(int fd, const void* bytes, size_t count);
// Permission bits (07777 passed on as given) and access and modification
// times of an open file or directory.
int plat_xfd_finish(int fd, uint32_t mode, SysTime accessed, SysTime modified);
// The permission bits of an open file or directory (st_mode & 07777).
int plat_xfd_mode(int fd, uint32_t* mode);
// Moves `temp` to `target`, both in `dir`. Without `replace` an existing
// target is left alone (EEXIST); with it a file, link or special file at the
// target is replaced in one step.
int plat_xfile_place(int dir, const char* temp, const char* target, bool replace);
// Removes file `name` from `dir`.
int plat_xfile_remove(int dir, const char* name);
int plat_xclose(int fd);

// Owns a descriptor (-1 for none) and closes it, also while an error
// unwinds through its owner.
class XFd {
  public:
    XFd() = default;
    explicit XFd(int fd) : fd_(fd) {}
    ~XFd() { reset(); }
    XFd(XFd&& other) noexcept : fd_(other.release()) {}
    XFd& operator=(XFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    XFd(const XFd&) = delete;
    XFd& operator=(const XFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) plat_xclose(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
