// Changes to the host's file system: directories, renaming, times and
// permission bits. Functions return 0, or -1 with the cause in errno
// (plat_file_fault of file_io.h classifies it).
#pragma once

#include <cstdint>

#include "platform/fs_info.h"

// Creates one directory (permissions 0777 less the umask).
int plat_dir_make(const char* path);
// Removes an empty directory.
int plat_dir_remove(const char* path);
// Renames or moves within one file system; an existing target is never
// replaced (EEXIST).
int plat_rename_new(const char* from, const char* to);
// Sets the access and modification times (following symbolic links).
int plat_set_times(const char* name, SysTime accessed, SysTime modified);
// Sets the modification time only.
int plat_set_modified(const char* name, SysTime modified);
// Sets the permission bits (07777 are passed on as given).
int plat_set_mode(const char* name, uint32_t mode);
// The process's file-creation mask.
uint32_t plat_umask();
