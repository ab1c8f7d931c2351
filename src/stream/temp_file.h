// Uniquely named temporary files, and the test whether a directory can take
// new files.
#pragma once

struct Stream;

// Creates a new file with a unique name in `directory` (empty, or ending with
// the path separator) and stores its stream in *out. The file is opened as
// create-new and temporary (deleted at shut-down if still open), plus
// FILE_COMMIT when given. With FILE_NUMBERED the names nuxtemp.$00 to
// nuxtemp.$99 are tried first; then (or without it) names of eight hex digits
// and ".tmp" counting up from the millisecond tick count.
// Returns the full name in a table-heap block the caller owns (free it with
// bmem_table_free), or nullptr on failure without FILE_FATAL (pending error
// 1001 with FILE_FATAL, which raises code 2).
char* file_create_temp(Stream** out, const char* directory, int flags);

// Appends a path separator unless present, creates a temporary file there,
// closes and deletes it. Returns the completed directory text (table heap,
// caller frees with bmem_table_free), or nullptr when no file could be created.
char* dir_test_writable(const char* directory);
