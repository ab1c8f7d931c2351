/*
 * Asks the system for free space, the mount table and the working directory.
 */
#include "platform/fs_drive.h"

#include <mntent.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

int plat_fs_free(const char* path, uint64_t* bytes) {
    struct statvfs fs {};
    // An empty path stands for the current directory.
    if (statvfs(path[0] == '\0' ? "." : path, &fs) != 0) return -1;
    *bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return 0;
}

int plat_mount_points(void (*visit)(const char* mount_point, void* context), void* context) {
    FILE* table = setmntent("/proc/self/mounts", "re");
    if (table == nullptr) return -1;
    mntent entry{};
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
        // Entries without an absolute path are skipped. The string lives in buffer, which the next
        // entry overwrites, so visit must copy what it keeps.
        if (entry.mnt_dir != nullptr && entry.mnt_dir[0] == '/') visit(entry.mnt_dir, context);
    }
    endmntent(table);
    return 0;
}

int plat_current_dir(char* buffer, size_t size) {
    return getcwd(buffer, size) != nullptr ? 0 : -1;
}
