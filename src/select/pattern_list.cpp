// Pattern lists. The list node holds one group per kind and directory:
//
//   numeric key  key bytes   holds
//   1            directory   wildcard names for exactly that directory
//   2            directory   wildcard names for that directory and below
//   3            none        wildcard names for any directory
//   4            directory   marks a directory excluded with everything below
//   5            none        the register of unused patterns (when tracked)
//   +256                     the same for plain names (no wildcard)
//
// A pattern is a child of its group keyed by its name; attribute 0 holds the
// smallest directory index it was added with and, while it is unused and usage
// is tracked, attribute 1 its number in the register. A group's attribute 0 is
// the smallest index of its patterns. Register entries are numbered in the
// order the patterns were added; the register's user value is the next number.
#include "select/pattern_list.h"

#include <cstring>
#include <string>

#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

constexpr uint32_t kListTag = 0x4558;

enum Group : uint32_t {
    GROUP_HERE = 1,
    GROUP_BELOW = 2,
    GROUP_ANYWHERE = 3,
    GROUP_EXCLUDED_DIR = 4,
    GROUP_REGISTER = 5,
    GROUP_PLAIN = 256,  // added to 1, 2 and 3 for names without a wildcard
};

constexpr int kAttrIndex = 0;
constexpr int kAttrRegistered = 1;

void check_list(dbnode list) {
    if (list == 0 || db_get_value(list) != kListTag) NUX_INTERNAL();
}

bool get_u32(dbnode node, int number, uint32_t* value) {
    int length = sizeof *value;
    const int result = db_get_attr(node, number, value, &length);
    if (result == -2) return false;
    if (result != 0 || length != static_cast<int>(sizeof *value)) NUX_INTERNAL();
    return true;
}

void set_u32(dbnode node, int number, uint32_t value) {
    db_set_attr(node, number, &value, sizeof value);
}

// Lowers the node's index attribute to `index` (a missing one counts as `index`).
void lower_index(dbnode node, uint32_t index) {
    uint32_t current = 0;
    if (!get_u32(node, kAttrIndex, &current) || index < current) set_u32(node, kAttrIndex, index);
}

dbnode find_group(dbnode list, uint32_t kind, const char* dir) {
    return dir != nullptr ? db_find(list, kind, dir, -1) : db_find(list, kind, nullptr, 0);
}

dbnode add_group(dbnode list, uint32_t kind, const char* dir) {
    dbnode group = 0;
    if (dir != nullptr) {
        db_add(list, kind, dir, -1, &group);
    } else {
        db_add(list, kind, nullptr, 0, &group);
    }
    return group;
}

// A path folded for comparison and split into its directory and name parts.
struct SplitPath {
    std::string dir;
    std::string name;
};

SplitPath split_folded(const char* path) {
    ScopeGuard scope;
    const char* folded = name_fold(path);
    return SplitPath{path_dir(folded), path_name(folded)};
}

// Replaces a directory text by its parent; false when it has none.
bool to_parent(std::string* dir) {
    ScopeGuard scope;
    const char* parent = path_parent(dir->c_str(), false);
    if (parent == nullptr) return false;
    *dir = parent;
    return true;
}

// What one call of pattern_match has found so far.
struct Matches {
    dbnode register_node;
    bool found = false;
    uint32_t smallest = UINT32_MAX;

    void add(dbnode node) {
        uint32_t index = 0;
        if (!get_u32(node, kAttrIndex, &index)) NUX_INTERNAL();
        found = true;
        if (index < smallest) smallest = index;
    }

    // A matching pattern leaves the register of unused patterns.
    void mark_used(dbnode pattern) {
        uint32_t number = 0;
        if (register_node == 0 || !get_u32(pattern, kAttrRegistered, &number)) return;
        const dbnode entry = db_find(register_node, number, nullptr, 0);
        if (entry != 0) db_delete(entry);
        db_set_attr(pattern, kAttrRegistered, nullptr, 0);
    }

    void pattern(dbnode node) {
        add(node);
        mark_used(node);
    }
};

// Plain names: a keyed look-up of the name, and of the name with a dot
// appended when it has none (so "README." finds README).
void match_exact(dbnode group, const std::string& name, Matches* m) {
    if (group == 0) return;
    const dbnode hit = db_find(group, 0, name.c_str(), -1);
    if (hit != 0) m->pattern(hit);
    if (name.find('.') != std::string::npos) return;
    const std::string dotted = name + ".";
    const dbnode dotted_hit = db_find(group, 0, dotted.c_str(), -1);
    if (dotted_hit != 0) m->pattern(dotted_hit);
}

// Wildcard names: every pattern of the group is compared with the name.
void match_wildcards(dbnode group, const std::string& name, Matches* m) {
    if (group == 0) return;
    char key[kDbMaxKeyLength + 1];
    db_iter_start(group);
    for (dbnode child = db_iter_next(group); child != 0; child = db_iter_next(group)) {
        int length = kDbMaxKeyLength;
        if (db_info(child, nullptr, key, &length, nullptr, nullptr) != 0 || length < 1 ||
            key[length - 1] != 0)
            NUX_INTERNAL();
        if (wild_match_name(key, name.c_str())) m->pattern(child);
    }
}

// A name in a directory: the groups for any directory, for exactly that
// directory, and the recursive groups of that directory and its parents.
void match_name(dbnode list, const SplitPath& split, Matches* m) {
    match_exact(find_group(list, GROUP_ANYWHERE + GROUP_PLAIN, nullptr), split.name, m);
    match_wildcards(find_group(list, GROUP_ANYWHERE, nullptr), split.name, m);
    match_exact(find_group(list, GROUP_HERE + GROUP_PLAIN, split.dir.c_str()), split.name, m);
    match_wildcards(find_group(list, GROUP_HERE, split.dir.c_str()), split.name, m);
    std::string dir = split.dir;
    do {
        match_exact(find_group(list, GROUP_BELOW + GROUP_PLAIN, dir.c_str()), split.name, m);
        match_wildcards(find_group(list, GROUP_BELOW, dir.c_str()), split.name, m);
    } while (to_parent(&dir));
}

std::string path_drop_slash_text(const std::string& dir) {
    ScopeGuard scope;
    return path_drop_slash(dir.c_str());
}

}  // namespace

dbnode pattern_list_new() {
    return dbex_new_temp(kListTag);
}

void pattern_list_free(dbnode list) {
    check_list(list);
    db_delete(list);
}

void pattern_track_usage(dbnode list) {
    check_list(list);
    add_group(list, GROUP_REGISTER, nullptr);
}

void pattern_add(dbnode list, const char* argument, uint32_t directory_index, int kind) {
    check_list(list);
    if (kind < PATTERN_PLAIN || kind > PATTERN_ANY_DIRECTORY) NUX_INTERNAL();
    path_check_length(argument);
    SplitPath split = split_folded(argument);
    if (split.name.empty()) {
        if (kind == PATTERN_RECURSIVE) {
            lower_index(add_group(list, GROUP_EXCLUDED_DIR, split.dir.c_str()), directory_index);
        }
        split.name = "*";
    }
    uint32_t group_kind = static_cast<uint32_t>(kind) + 1;
    if (strpbrk(split.name.c_str(), "*?") == nullptr) group_kind += GROUP_PLAIN;
    const char* dir = kind == PATTERN_ANY_DIRECTORY ? nullptr : split.dir.c_str();
    const dbnode group = add_group(list, group_kind, dir);
    dbnode pattern = 0;
    db_add(group, 0, split.name.c_str(), -1, &pattern);

    const dbnode register_node = find_group(list, GROUP_REGISTER, nullptr);
    if (register_node != 0 && !dbex_has_attr(pattern, kAttrRegistered)) {
        const uint32_t number = db_get_value(register_node);
        dbnode entry = 0;
        if (db_add(register_node, number, nullptr, 0, &entry) != 0) NUX_INTERNAL();
        db_set_attr(entry, kDbAttrText, argument, -1);
        db_set_value(register_node, number + 1);
        set_u32(pattern, kAttrRegistered, number);
    }
    lower_index(pattern, directory_index);
    lower_index(group, directory_index);
}

int pattern_match(dbnode list, const char* path, int mode, uint32_t* smallest_index) {
    check_list(list);
    if (mode != PATTERN_INCLUDE && mode != PATTERN_EXCLUDE) NUX_INTERNAL();
    const SplitPath split = split_folded(path);
    Matches m{find_group(list, GROUP_REGISTER, nullptr)};

    if (!split.name.empty()) {
        match_name(list, split, &m);
    } else if (mode == PATTERN_EXCLUDE) {
        std::string dir = split.dir;
        do {
            const dbnode group = find_group(list, GROUP_EXCLUDED_DIR, dir.c_str());
            if (group != 0) m.add(group);
        } while (to_parent(&dir));
    } else {
        // A directory below the directory of a recursive pattern.
        std::string dir = split.dir;
        while (to_parent(&dir)) {
            for (uint32_t kind : {GROUP_BELOW + GROUP_PLAIN, uint32_t{GROUP_BELOW}}) {
                const dbnode group = find_group(list, kind, dir.c_str());
                if (group != 0) m.add(group);
            }
        }
        // The patterns that match the directory's own name count as used.
        if (m.found && m.register_node != 0) {
            const SplitPath own = split_folded(path_drop_slash_text(split.dir).c_str());
            Matches by_name{m.register_node};
            if (!own.name.empty()) match_name(list, own, &by_name);
        }
    }
    if (m.found && smallest_index != nullptr) *smallest_index = m.smallest;
    return m.found ? 1 : 0;
}

dbnode pattern_unused(dbnode list) {
    check_list(list);
    const dbnode register_node = find_group(list, GROUP_REGISTER, nullptr);
    if (register_node == 0 || dbex_node_count(register_node) == 0) return 0;
    // Removing register entries reorders the register's table, so the
    // remaining ones are moved by number to keep the order of the arguments.
    const dbnode unused = dbex_new_temp(0);
    const uint32_t next = db_get_value(register_node);
    for (uint32_t number = 0; number < next; ++number) {
        const dbnode entry = db_find(register_node, number, nullptr, 0);
        if (entry != 0) dbex_rename(unused, number, nullptr, 0, entry);
    }
    return unused;
}
