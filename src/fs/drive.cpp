/*
 * Answers questions about the volume behind a path. name_canonical makes a name absolute by text
 * alone, without resolving symbolic links, and both drive_root and drive_free start from its
 * result. drive_root then looks for the longest mount point that contains the name, while
 * drive_free climbs towards the root until the system can report free space.
 */
#include "fs/drive.h"

#include <cstring>

#include "platform/fs_drive.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

// The canonical name under construction: an absolute path without a final
// separator ("" stands for the root).
struct PathBuilder {
    // Twice the limit, so that a long name may still pass if later ".." parts shorten it; the
    // limit itself is tested at the end.
    char text[2 * kPathMax];
    size_t length = 0;
    bool overflow = false;

    void append(const char* part, size_t n) {
        // Counts the separator and the terminator as well as the part. A part that does not fit is
        // left out, and overflow stays set so the result is refused.
        if (length + 1 + n >= sizeof text) {
            overflow = true;
            return;
        }
        text[length++] = kPathSeparator;
        memcpy(text + length, part, n);
        length += n;
        text[length] = '\0';
    }
    void drop_last() {
        while (length > 0 && text[length - 1] != kPathSeparator) --length;
        // Takes the separator too: "/a/b" becomes "/a". At the root nothing is left to drop, so
        // ".." stays there.
        if (length > 0) --length;
        text[length] = '\0';
    }
};

// Longest mount point that holds a canonical name.
struct MountSearch {
    const char* name;
    size_t name_length;
    char best[kPathMax];
    size_t best_length;
    bool found;
};

void consider_mount(const char* mount_point, void* context) {
    auto* search = static_cast<MountSearch*>(context);
    size_t n = strlen(mount_point);
    while (n > 1 && mount_point[n - 1] == kPathSeparator) --n;
    if (n >= kPathMax) return;
    // The root needs its own case: for "/x" the separator test below would look at 'x' and refuse
    // it.
    const bool root = n == 1 && mount_point[0] == kPathSeparator;
    if (!root) {
        if (search->name_length < n || memcmp(search->name, mount_point, n) != 0) return;
        // The match must end at a component: "/mnt/a" holds "/mnt/a/f" but not "/mnt/ab".
        if (search->name_length > n && search->name[n] != kPathSeparator) return;
    }
    if (search->found && search->best_length >= n) return;
    memcpy(search->best, mount_point, n);
    search->best[n] = '\0';
    search->best_length = n;
    search->found = true;
}

}  // namespace

char* name_canonical(const char* name, bool* failed) {
    *failed = false;
    PathBuilder path;
    path.text[0] = '\0';
    bool ok = name[0] != '\0';
    if (ok && name[0] != kPathSeparator) {
        ok = plat_current_dir(path.text, sizeof path.text) == 0;
        if (ok) {
            path.length = strlen(path.text);
            if (path.length == 1) path.text[path.length = 0] = '\0';  // the root
        }
    }
    for (const char* part = name; ok && *part != '\0';) {
        const char* end = strchr(part, kPathSeparator);
        const size_t n = end != nullptr ? static_cast<size_t>(end - part) : strlen(part);
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            path.drop_last();
        } else if (n > 0 && !(n == 1 && part[0] == '.')) {
            path.append(part, n);
        }
        part += n;
        if (*part == kPathSeparator) ++part;
    }
    if (ok && path.length == 0) path.append("", 0);  // the root itself
    // A final separator in the input is kept, so "/a/./b/" gives "/a/b/"; the root already has its
    // own.
    if (ok && path.length > 1 && name[strlen(name) - 1] == kPathSeparator) path.append("", 0);
    if (!ok || path.overflow || path.length >= kPathMax) {
        *failed = true;
        return name_fold(name);
    }
    return name_fold(path.text);
}

char* drive_root(const char* path) {
    bool failed = false;
    const char* name = name_canonical(path, &failed);
    // The failed flag is not consulted here; a result that is not absolute is what ends the
    // search.
    if (name[0] != kPathSeparator) return nullptr;
    MountSearch search{};
    search.name = name;
    search.name_length = strlen(name);
    if (plat_mount_points(consider_mount, &search) != 0 || !search.found) return nullptr;
    return path_add_slash(search.best);
}

int drive_is_removable(const char*) {
    return 0;
}

int32_t drive_free(const char* path) {
    ScopeGuard scope;
    bool failed = false;
    char* name = name_canonical(path, &failed);
    uint64_t bytes = 0;
    // A name not created yet: ask about the nearest ancestor that exists.
    while (plat_fs_free(name, &bytes) != 0) {
        char* parent = path_parent(path_add_slash(path_drop_slash(name)), true);
        // Past the root, or a relative name without an ancestor.
        if (parent == nullptr || parent[0] == '\0' || strcmp(parent, name) == 0)
            return kDriveFreeUnknown;
        name = parent;
    }
    // Larger amounts are reported as kDriveFreeUnknown too, so a caller cannot tell them from a
    // failed query.
    return bytes > static_cast<uint64_t>(kDriveFreeUnknown) ? kDriveFreeUnknown
                                                            : static_cast<int32_t>(bytes);
}
