// Pattern lists: include and exclusion patterns with wildcards, grouped by
// directory so that a path is matched without comparing it to every pattern,
// with an optional register of the patterns that never matched (-hl).
//
// Paths and directory texts use the native separator; a directory text ends
// with a separator or is empty. Names and paths are compared after name_fold.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

// How a pattern applies to directories.
enum PatternKind : int {
    PATTERN_PLAIN = 0,          // only in the pattern's own directory
    PATTERN_RECURSIVE = 1,      // in its directory and every directory below it
    PATTERN_ANY_DIRECTORY = 2,  // in any directory (the directory part is dropped)
};
// How pattern_match reads the list.
enum PatternMode : int {
    PATTERN_INCLUDE = 0,
    PATTERN_EXCLUDE = 1,
};

// A new empty list (a temporary node); the caller frees it with pattern_list_free.
dbnode pattern_list_new();
void pattern_list_free(dbnode list);
// Starts recording which patterns match; patterns added from now on are
// registered as unused until they match.
void pattern_track_usage(dbnode list);
// Adds one argument. An argument of kPathMax characters or more is error 1028.
// A recursive argument that ends with a separator also excludes that directory
// with everything below it when the list is read in exclusion mode.
// `directory_index` is the caller's number for the argument's directory.
void pattern_add(dbnode list, const char* argument, uint32_t directory_index, int kind);
// 1 when `path` matches; *smallest_index (may be nullptr) gets the smallest
// directory index of the matches. Matching marks the patterns that matched as
// used. A path ending with a separator names a directory: in exclusion mode it
// matches when it or a directory above it was excluded whole; in include mode
// when it lies below the directory of a recursive pattern; the patterns that
// match the directory's own name, as they would a file's, count as used.
int pattern_match(dbnode list, const char* path, int mode, uint32_t* smallest_index);
// Moves the register's remaining entries (patterns that never matched) into a
// new temporary node and returns it: one child per pattern in the order the
// patterns were added (numeric keys, no key bytes), attribute 0 = the argument
// text as written. 0 when usage is not tracked or every pattern matched. The
// caller deletes the node.
dbnode pattern_unused(dbnode list);
