// File systems ("drives") that hold paths, their free space, and canonical
// names for comparing paths.
#pragma once

#include <cstdint>

// Free space reported when it is unknown or does not fit in 31 bits.
inline constexpr int32_t kDriveFreeUnknown = 2147483647;

// The mount point that holds the path (its canonical name), with a final
// separator ("/", "/home/"), as a string in the innermost scope; nullptr
// when the mount table cannot be read or nothing matches.
char* drive_root(const char* path);
// 1 when the path's drive is removable: never on this system.
int drive_is_removable(const char* path);
// Bytes an unprivileged user may still write on the file system holding the
// path (the nearest existing ancestor counts for a name not created yet), or
// kDriveFreeUnknown when it cannot be asked or exceeds 2,147,483,647.
int32_t drive_free(const char* path);

// The absolute form of `name` (relative names are taken from the current
// directory; "." and ".." components and repeated separators resolved without
// looking at the disk; a final separator kept), in the innermost scope. When
// it cannot be formed (an empty name, no current directory, 384 characters
// or more) the name is returned unchanged and *failed is set; otherwise
// *failed is cleared.
char* name_canonical(const char* name, bool* failed);
