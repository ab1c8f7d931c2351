/*
 * Describes files by name or while listing a directory, with both routes meeting in describe. That
 * function looks at the name itself first and, if it is a link, looks again at what the link leads
 * to. Each look goes through query, which prefers statx and falls back to fstatat. A listing runs
 * from plat_dir_open through plat_dir_next to plat_dir_close, which frees the FsDir.
 */
#include "platform/fs_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>

struct FsDir {
    DIR* handle;
};

namespace {

FsKind kind_of(unsigned mode) {
    if (S_ISREG(mode)) return FsKind::regular;
    if (S_ISDIR(mode)) return FsKind::directory;
    return FsKind::special;
}

// One look at a name relative to `dirfd`; fills everything but via_link.
int query(int dirfd, const char* name, bool follow, FsInfo* info, bool* is_link) {
    // AT_NO_AUTOMOUNT keeps a mere look at a name from triggering an automount.
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    struct statx stx {};
    if (statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
        *is_link = S_ISLNK(stx.stx_mode);
        info->kind = kind_of(stx.stx_mode);
        info->size = stx.stx_size;
        info->mode = stx.stx_mode & 07777;
        info->modified = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
        info->accessed = {stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec};
        // The mask tells whether the file system supplied a creation time; one that is all zero is
        // treated as absent too.
        info->has_birth = (stx.stx_mask & STATX_BTIME) != 0 &&
                          (stx.stx_btime.tv_sec != 0 || stx.stx_btime.tv_nsec != 0);
        info->birth =
            info->has_birth ? SysTime{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec} : SysTime{};
        return 0;
    }
    // Only a missing system call leads to the fallback; other errors concern the name and are
    // returned.
    if (errno != ENOSYS) return -1;
    // Kernels without statx: no creation time.
    struct stat st {};
    if (fstatat(dirfd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -1;
    *is_link = S_ISLNK(st.st_mode);
    info->kind = kind_of(st.st_mode);
    info->size = static_cast<uint64_t>(st.st_size);
    info->mode = st.st_mode & 07777;
    info->modified = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
    info->accessed = {st.st_atim.tv_sec, static_cast<uint32_t>(st.st_atim.tv_nsec)};
    info->has_birth = false;
    info->birth = {};
    return 0;
}

int describe(int dirfd, const char* name, FsInfo* info) {
    *info = FsInfo{};
    bool is_link = false;
    if (query(dirfd, name, false, info, &is_link) != 0) return -1;
    if (!is_link) return 0;
    // The second look replaces the link's own size, mode and times with the target's. Any failure
    // here, not just a missing target, yields a dangling entry and still counts as success.
    if (query(dirfd, name, true, info, &is_link) != 0) {
        *info = FsInfo{};
        info->kind = FsKind::dangling;
    }
    // Set last, because the reset in the failure branch would clear it.
    info->via_link = true;
    return 0;
}

}  // namespace

int plat_fs_info(const char* name, FsInfo* info) {
    return describe(AT_FDCWD, name, info);
}

FsDir* plat_dir_open(const char* path) {
    DIR* handle = opendir(path[0] == '\0' ? "." : path);
    if (handle == nullptr) return nullptr;
    FsDir* dir = new (std::nothrow) FsDir{handle};
    if (dir == nullptr) {
        closedir(handle);
        // Set after closedir, which may change errno itself.
        errno = ENOMEM;
    }
    return dir;
}

const char* plat_dir_next(FsDir* dir) {
    // readdir returns null both at the end and on error; clearing errno first lets the caller tell
    // them apart, with 0 meaning the end.
    errno = 0;
    const dirent* entry = readdir(dir->handle);
    return entry != nullptr ? entry->d_name : nullptr;
}

int plat_dir_entry_info(FsDir* dir, const char* name, FsInfo* info) {
    // The name is resolved against the open directory, so the result does not depend on the
    // current directory.
    return describe(dirfd(dir->handle), name, info);
}

void plat_dir_close(FsDir* dir) {
    closedir(dir->handle);
    delete dir;
}
