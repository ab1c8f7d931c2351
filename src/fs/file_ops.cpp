/*
 * Wraps platform calls on one path at a time and turns their results into small return codes, in
 * several cases with a pending error that carries the path. Records travel both ways:
 * file_get_record fills one from the disk, directly or through a directory scan for a wildcard
 * name, and file_restore puts times and mode from one back on the disk. The shared state is the
 * question callback, which must be installed before file_restore has to ask about a directory.
 */
#include "fs/file_ops.h"

#include <cerrno>
#include <cstring>

#include "fs/directory.h"
#include "fs/file_record.h"
#include "platform/file_io.h"
#include "platform/fs_info.h"
#include "platform/fs_ops.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"

namespace {

constexpr uint32_t kSetGroupId = 02000;

FileQuestion g_question = nullptr;

// Matches the name part of a wildcard name against its directory's entries.
int record_by_pattern(const char* name, uint8_t* record) {
    const char* slash = strrchr(name, kPathSeparator);
    const char* pattern = slash != nullptr ? slash + 1 : name;
    if (pattern[0] == '\0') return -1;
    ScopeGuard scope;
    const char* directory = text_dup_n(name, static_cast<size_t>(pattern - name));
    FsDirHandle dir(plat_dir_open(directory));
    if (dir.get() == nullptr) return -1;
    int matches = 0;
    while (const char* entry = plat_dir_next(dir.get())) {
        if (strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0) continue;
        if (!wild_match_name(pattern, entry)) continue;
        FsInfo info;
        if (plat_dir_entry_info(dir.get(), entry, &info) != 0 || !dir_entry_kept(info)) continue;
        // The first match has already filled the record when a second one raises the error, so the
        // record counts only after a return of 0.
        if (++matches > 1) {
            error_set(0, 2, 1084, name);
            frame_raise(UNWIND_ERROR);
        }
        dir_fill_record(entry, info, record);
    }
    return matches == 1 ? 0 : -1;
}

}  // namespace

int dir_make(const char* path) {
    if (plat_dir_make(path) == 0) return 0;
    return plat_file_fault(errno) == FileFault::not_found ? -1 : -2;
}

int dir_remove(const char* path) {
    if (plat_dir_remove(path) == 0) return 0;
    error_set(ERR_ERRNO, 2, 1054, path);
    return -1;
}

int file_delete(const char* name) {
    if (plat_file_delete(name) == 0) return 0;
    // The retry overwrites errno, so the first failure is kept and put back for the message.
    const int first_error = errno;
    if (file_ignore_readonly() && plat_file_make_writable(name) == 0 && plat_file_delete(name) == 0)
        return 0;
    errno = first_error;
    error_set(ERR_ERRNO, 2, 1055, name);
    return -1;
}

int file_rename(const char* old_name, const char* new_name) {
    if (plat_rename_new(old_name, new_name) == 0) return 0;
    // The fault is classified before error_set runs, so the return code depends on the rename's
    // own errno.
    const FileFault fault = plat_file_fault(errno);
    error_set(ERR_ERRNO, 2, 1061, old_name, new_name);
    return fault == FileFault::access_denied || fault == FileFault::exists ? -2 : -1;
}

int file_exists(const char* name) {
    return plat_path_exists(name) ? 1 : 0;
}

int dir_exists(const char* name) {
    FsInfo info;
    return plat_fs_info(name, &info) == 0 && info.kind == FsKind::directory ? 1 : 0;
}

int file_set_archive_bit(const char*, bool) {
    return -1;
}

int file_get_record(const char* name, uint8_t* record) {
    FsInfo info;
    // The literal name is tried first: an existing file called "a*b" gets its own record and is
    // not used as a pattern.
    if (plat_fs_info(name, &info) == 0) {
        if (info.kind != FsKind::regular && info.kind != FsKind::directory) return -1;
        dir_fill_record(name, info, record);
        return 0;
    }
    return path_has_wildcard(name) ? record_by_pattern(name, record) : -1;
}

int file_get_mtime(const char* name, TimeRecord* time) {
    FsInfo info;
    // plat_fs_info can succeed on a dangling link, so that kind is refused separately.
    if (plat_fs_info(name, &info) != 0 || info.kind == FsKind::dangling) return -1;
    time_from_system(info.modified, time, true);
    return 0;
}

int file_set_mtime(const char* name, const TimeRecord& time) {
    // A record without a valid date becomes the current time in time_to_system, so the file is
    // then stamped with now.
    return plat_set_modified(name, time_to_system(time)) == 0 ? 0 : -1;
}

uint32_t file_restore_mode(const uint8_t* record) {
    const uint32_t stored = record_get32(record, FREC_PERMISSIONS);
    // The mask drops the marker bit as well: 0x800001ED gives 0755. The umask applies only to the
    // default modes below.
    if ((stored & kPermissionsPresent) != 0) return stored & 0777;
    const uint32_t attributes = record_get32(record, FREC_ATTRIBUTES);
    uint32_t mode = 0644;
    // The directory test comes first, so a read-only directory still starts from 0755.
    if ((attributes & FATTR_DIRECTORY) != 0) {
        mode = 0755;
    } else if ((attributes & FATTR_READ_ONLY) != 0) {
        mode = 0444;
    }
    return mode & ~plat_umask();
}

void file_ops_set_question(FileQuestion question) { g_question = question; }

void file_restore(const char* name, const uint8_t* record, bool ask_first) {
    const bool directory = (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
    if (!directory) {
        const SysTime accessed = time_to_system(time_unpack(record + FREC_ACCESSED));
        const SysTime modified = time_to_system(time_unpack(record + FREC_MODIFIED));
        plat_set_times(name, accessed, modified);
    }
    uint32_t mode = file_restore_mode(record);
    if (directory) {
        FsInfo info;
        if (plat_fs_info(name, &info) != 0) return;
        // A setgid bit the directory inherited from its parent stays.
        mode |= info.mode & kSetGroupId;
        if (mode == info.mode) return;
        if (ask_first) {
            NUX_CHECK(g_question != nullptr);
            if (g_question(2517, name) == 0) return;
        }
    }
    plat_set_mode(name, mode);
}
