// Paths, names, wildcards, volume names and short names. Paths use the
// native separator kPathSeparator; archives store '\\' and convert at their
// boundary.
#pragma once

#include <cstddef>

inline constexpr char kPathSeparator = '/';
inline constexpr size_t kPathMax = 384;  // paths of this length or more are refused

char* path_dir(const char* path);
char* path_name(const char* path);
char* path_ext(const char* path);
char* path_add_slash(const char* path);
char* path_add_slash_soft(const char* path);
char* path_drop_slash(const char* path);
char* path_skip_root_slash(const char* path);
char* path_parent(const char* dir, bool allow_dots);  // nullptr when none
size_t path_root_length(const char* path);
bool path_has_wildcard(const char* path);
void path_check_length(const char* path);  // 1028 when too long

bool name_valid_component(const char* text);
char* name_archive_path(const char* path);  // 1029 on an invalid component
bool name_plain(const char* text);
bool name_has_pipe(const char* text);
char* name_default_ext(const char* archive);
char* name_add_dot(const char* text);
char* name_volume(const char* archive, int index);
char* name_short(const char* name, unsigned long number, bool strict);
int name_split(const char* path, int n, char** head, char** tail);

bool wild_match(const char* pattern, const char* text);
bool wild_match_name(const char* pattern, const char* name);
