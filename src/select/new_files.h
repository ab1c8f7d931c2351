// The new-file list: the files a command is about to store, keyed by the path
// each gets in the archive, then ordered so that similar files lie together
// and divided into groups, one solid block each.
#pragma once

#include <cstdint>

#include "memory/darray.h"
#include "memory/record_db.h"

struct Counter;

inline constexpr uint64_t kNewFileSizeMax = 0x3EFFFFFF;  // size + extra bytes, "greater than 1G"
inline constexpr int kSortKeySize = 20;

// Builds the new-file list from a scan result, which it consumes: one child
// per directory of the stored path (folded directory text as key), under it
// one child per file (folded name as key) with the file record (256) and the
// short name (258) when the scan stored one. The path within the archive
// (native separators) is the two keys, and is kept (257) only where folding
// changed them; the source path is the directory node's source directory
// (513) and the file's key, and is kept on the file (513) only where it is
// not. Read them with newfiles_path and newfiles_source (which also answers
// for a node that carries its own 513, such as a replacement entry).
// `prefix` is the destination directory within the archive ("" for none).
// Stops the command with 1029 (an invalid prefix), 1030 (two files, one
// stored path), 1028 (a path too long) or 1031 (a file of 1 GB or more).
dbnode newfiles_build(const char* prefix, dbnode scan_result);
// The path within the archive and the source path of a file node.
char* newfiles_path(dbnode file);
char* newfiles_source(dbnode file);
// The file nodes, directory by directory in the list's order (32-bit handles).
darray newfiles_flatten(dbnode list);
// The 20-byte sort key of a file node; `best` selects the large-file
// threshold of -m4.
void newfiles_sort_key(dbnode file, uint8_t* key, bool best);
// Sorts the flat array in batches into *sorted and divides it into groups:
// *group_sizes holds the number of files of each group in order. Each group
// is registered on `counter` (may be null) as "A-New" with its number.
// `best` selects the larger limits of -m4. The caller frees both arrays.
void newfiles_group(darray flat, darray* sorted, darray* group_sizes, Counter* counter, bool best);
