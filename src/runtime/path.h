// Paths, names, wildcards, volume names and short names. Paths use the
// native separator kPathSeparator; archives store '\\' and convert at their
// boundary. A path's root is its leading run of separators ("/" or "//").
#pragma once

#include <cstddef>

inline constexpr char kPathSeparator = '/';
inline constexpr size_t kPathMax = 384;  // paths of this length or more are refused

char* path_dir(const char* path);   // up to and including the last separator
char* path_name(const char* path);  // after the last separator
char* path_ext(const char* path);   // after the last '.' of the name part, or ""
char* path_add_slash(const char* path);
char* path_add_slash_soft(const char* path);  // "" stays ""
char* path_drop_slash(const char* path);
char* path_skip_root_slash(const char* path);  // a leading "//" is kept
// The parent of a directory that ends with a separator, or nullptr when there
// is none: for the root, for a text without the final separator, and without
// `allow_dots` for a last component "." or "..". "a/" has the parent "".
char* path_parent(const char* dir, bool allow_dots);
size_t path_root_length(const char* path);
bool path_has_wildcard(const char* path);
void path_check_length(const char* path);  // 1028 when too long

bool name_valid_component(const char* text);
// Normalizes a path to be stored in an archive: a trailing separator added, one
// leading separator dropped, every component checked (1029 when one is invalid).
char* name_archive_path(const char* path);
bool name_plain(const char* text);  // not empty, no control byte, no wildcard
bool name_has_pipe(const char* text);
char* name_default_ext(const char* archive);
char* name_add_dot(const char* text);
// Volume `index` (0 to 998): the extension replaced by .n01 ... .n99, .100 ... .999.
char* name_volume(const char* archive, int index);
char* name_short(const char* name, unsigned long number, bool strict);
// The first n components as `head` and the following one as `tail`; -1 (outputs
// unchanged) when the path has fewer than n separators, else 0.
int name_split(const char* path, int n, char** head, char** tail);

bool wild_match(const char* pattern, const char* text);
bool wild_match_name(const char* pattern, const char* name);
