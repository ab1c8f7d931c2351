// The scan: turns the file arguments of a command into the list of existing
// files to archive. Each argument names a directory and a name (with
// wildcards); the scan reads every named directory once, recursing into
// subdirectories when asked, keeps the entries that match an include
// argument and no exclusion and that pass the attribute and date filters,
// and collects them in the record database with the path each is stored under.
//
// The result is a temporary node owned by the caller:
// - one child per scanned directory that kept entries: text key = the folded
//   directory text, numeric key 0; attribute 0 = the directory text as it was
//   scanned (ending with the separator, or empty for the current directory);
// - under it one child per kept entry: text key = the folded name, numeric key
//   0; attribute 256 = the file record.
// Kept subdirectories are entries too (their record has the directory bit).
// A scan keeps a million files, so what most entries share is kept once: the
// name (attribute 512) only where folding changed it, the stored path prefix
// of a path style (attribute 515, ending with the separator, or empty) on the
// directory node, and on an entry only where it differs from the directory's.
// Read them with scan_entry_name, scan_entry_prefix and scan_entry_path.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

struct Scan;

inline constexpr uint16_t kScanTag = 0x5343;

// What is stored in front of a file's name (attribute 515).
enum ScanPathStyle : int {
    SCAN_PATH_NONE = 0,      // nothing; attribute 515 is not set
    SCAN_PATH_RELATIVE = 4,  // the path below the directory of the argument that selected it
    SCAN_PATH_FULL = 8,      // the whole path without its root
};

enum ScanArgumentKind : int {
    SCAN_INCLUDE = 0,
    SCAN_EXCLUDE = 1,
};

// A new scan with empty argument lists. `warn_unused` records which include
// arguments match nothing (-hl).
Scan* scan_open(bool recurse, int path_style, bool warn_unused);
// Adds one argument (trailing blanks removed). An empty argument is ignored
// and gives false. An argument of 384 characters or more is error 1028.
// An exclusion without a directory part applies in every directory; one
// ending with the separator excludes that directory with everything below.
bool scan_add(Scan* scan, const char* text, int kind);
// Scans and returns the result, or 0 when nothing was selected. Stops the
// command with 1028 for a path of 384 characters or more and with 1024 for a
// selected name that cannot be stored. A directory that cannot be read gives
// no entries (its error is left pending).
dbnode scan_run(Scan* scan);
// With warn_unused: a new temporary node whose children (numbered from 0)
// carry in attribute 0 the include arguments that matched nothing; 0 when
// there are none or usage is not recorded. The caller deletes it.
dbnode scan_unused(Scan* scan);
// Prints the include arguments that matched nothing (warning 1508, then one
// line each) and makes the run end with exit code 1; nothing when all matched.
void scan_report_unused(Scan* scan);
// Frees the argument lists and the scan (not the result).
void scan_close(Scan* scan);

// The name of a scanned entry as its directory lists it.
char* scan_entry_name(dbnode entry);
// The stored path prefix of a scanned entry; null without a path style.
char* scan_entry_prefix(dbnode entry);
// The entry's path as scanned: its directory's text and its name.
char* scan_entry_path(dbnode directory, dbnode entry);

// Removes every entry of `result` that names the same file as `name`
// (compared by their absolute forms), and a directory left without entries.
void scan_remove_file(dbnode result, const char* name);

// The "Scanning" line before a scan; on redirected output only the closing
// line that the scan writes is shown.
void scan_announce();
// The end of a command whose scan selected nothing: warning 1500, exit code 1.
[[noreturn]] void scan_nothing_selected();

// The size limit of the reliability test: while set, a file larger than
// `limit` bytes that a scan would keep is left out and its path recorded.
void scan_set_size_limit(uint64_t limit);
// Removes the limit and frees the list of files it left out.
void scan_clear_size_limit();
// The files the limit left out: a temporary node with children numbered from
// 1, attribute 0 = the file's path as scanned; 0 while no limit is set.
dbnode scan_size_skipped();
