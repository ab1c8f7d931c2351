// Output directory translation (-ho): pairs of a path within the archive and a
// directory on disk. Files found under a pair's directory are stored under its
// archive path, and entries under an archive path are extracted into the
// pair's directory. The pairs live for the run.
#pragma once

#include <cstddef>

#include "memory/record_db.h"

// Adds one -ho value "archive path:disk directory", split at the first colon.
// The archive path is normalised with name_archive_path (error 1029 when a
// component is invalid); the disk directory gets a trailing separator. An
// empty value (drive mode) is accepted and changes nothing: there are no drive
// letters here. Returns 0, or -1 for a wrong parameter (no colon, an empty side).
int ho_add(const char* value);
// Forgets every pair (the reset form "-ho-", and a new run).
void ho_clear();
// The pairs node: children numbered from 0 with attribute 0 = the path within
// the archive and attribute 1 = the directory on disk; 0 when there is none.
dbnode ho_pairs();

// The path within the archive for a file found at `disk_path` whose stored
// path is `stored_path`: the archive path of the pair with the longest disk
// directory that starts `disk_path` (the later pair on equal length) followed
// by the stored path without one leading separator; the stored path unchanged
// when no pair applies. A string of the current scope.
char* ho_store(const char* disk_path, const char* stored_path);
// The path on disk for a path within the archive: one leading separator
// removed, then the longest matching archive path (the later pair on equal
// length) replaced by its disk directory. A string of the current scope.
// *translated (may be null) receives the length of the disk directory put in
// front, 0 when no pair applied.
char* ho_extract(const char* archive_path, size_t* translated = nullptr);
