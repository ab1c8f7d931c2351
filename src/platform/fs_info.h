// What the host's file system says about names: their kind, size, permission
// bits and times, and the entries of a directory. Functions that fail return
// -1 (or nullptr) and leave the cause in errno.
#pragma once

#include <cstdint>

// A point in time: seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct SysTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;  // 0 to 999,999,999
};

// What a name leads to.
enum class FsKind {
    regular,    // a regular file
    directory,  // a directory
    special,    // a FIFO, socket or device
    dangling,   // a symbolic link that leads nowhere (or into a loop)
};

struct FsInfo {
    FsKind kind = FsKind::special;
    bool via_link = false;  // the name is a symbolic link (the rest describes its target)
    uint64_t size = 0;
    uint32_t mode = 0;       // permission bits, st_mode & 07777
    bool has_birth = false;  // the file system reports a creation time
    SysTime birth;           // creation time (when has_birth)
    SysTime modified;
    SysTime accessed;
};

// Describes what `name` leads to, following symbolic links. A dangling link
// gives kind dangling and 0. Returns -1 when the name does not exist.
int plat_fs_info(const char* name, FsInfo* info);

// Directory listing in the order the system gives, "." and ".." included.
struct FsDir;
// nullptr when the directory cannot be opened ("" means the current directory).
FsDir* plat_dir_open(const char* path);
// The next entry's name (valid until the next call), or nullptr at the end
// (errno 0) or on a read error (errno set).
const char* plat_dir_next(FsDir* dir);
// Describes entry `name` of the directory, as plat_fs_info does.
int plat_dir_entry_info(FsDir* dir, const char* name, FsInfo* info);
void plat_dir_close(FsDir* dir);

// Owns an open listing (nullptr allowed) and closes it, also while an error
// unwinds through its owner.
class FsDirHandle {
  public:
    explicit FsDirHandle(FsDir* dir) : dir_(dir) {}
    ~FsDirHandle() {
        if (dir_ != nullptr) plat_dir_close(dir_);
    }
    FsDirHandle(const FsDirHandle&) = delete;
    FsDirHandle& operator=(const FsDirHandle&) = delete;
    FsDir* get() const { return dir_; }

  private:
    FsDir* dir_;
};
