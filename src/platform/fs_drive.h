// File systems of the host: free space, mount points and the current directory.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes an unprivileged user may still write on the file system holding
// `path`; 0, or -1 when it cannot be asked.
int plat_fs_free(const char* path, uint64_t* bytes);

// Calls `visit` with every mount point (an absolute path without a final
// separator except for "/"). Returns 0, or -1 when the table cannot be read.
int plat_mount_points(void (*visit)(const char* mount_point, void* context), void* context);

// The current directory into `buffer`; 0, or -1 when it does not fit or cannot
// be found.
int plat_current_dir(char* buffer, size_t size);
