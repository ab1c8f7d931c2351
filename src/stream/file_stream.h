// File streams over the host's files, and the table of open files. Files still
// open at shut-down (or on the emergency exit) are closed, and those opened as
// temporary are deleted.
//
// File streams support read, write, seek, tell, get size, set size and close.
// Failures are reported with the file's name and the system's error text:
// read 1015 (a short read leaves 1018 pending and returns the short count),
// write and set size 1016 (exit code 5 when the disk is full), seek, tell and
// get size 1017, close 1053.
#pragma once

#include <cstdint>

struct Stream;
struct FileIdentity;
struct FileState;

// Open flags.
enum FileOpenFlags : int {
    FILE_CREATE = 0x001,      // read-write; create, or truncate to 0 bytes
    FILE_READ = 0x002,        // an existing file, read only
    FILE_CREATE_NEW = 0x004,  // read-write; create, fail when it exists
    FILE_FATAL = 0x010,       // a failure to open raises code 2 after the message
    FILE_TEMPORARY = 0x020,   // delete at shut-down if still open (not with read)
    FILE_DENY_READ = 0x080,   // sharing mode; no effect on this host
    FILE_MODIFY = 0x100,      // an existing file, read-write, not truncated
    FILE_NUMBERED = 0x200,    // temporary files: try nuxtemp.$00 to .$99 first
    FILE_COMMIT = 0x400,      // flush to disk before closing
    FILE_REGULAR = 0x800,     // with FILE_READ: only a regular file (-4 otherwise), no wait on a FIFO
};

// Entries of the open-file table: opening one more file is an internal error.
inline constexpr int kOpenFileMax = 10;

// Opens `name` and stores the new stream in *out. Returns 0; on failure
// (without FILE_FATAL) -1 when the file or path does not exist, -2 when the
// file exists, -4 when FILE_REGULAR refused it, -3 otherwise, with the pending error set: read 1000 (exit code
// 6), create and create new 1001, modify 1089.
int file_open(Stream** out, const char* name, int flags);

// The -ha switch (ignore the read-only attribute): creating over a file that
// cannot be opened for writing deletes it and tries once more.
void file_set_ignore_readonly(bool on);
bool file_ignore_readonly();

// The name a file stream was opened with, or nullptr for other kinds.
const char* file_stream_name(Stream* stream);
// Services of file streams for writing archives safely. Each returns 0, or
// -1 with the cause in errno and no message (sync: 1016, exit code 5 when the
// disk is full or the quota is exceeded).
int file_stream_sync(Stream* stream);
// Allocates disk space for [offset, offset + length) ahead of writing
// (plat_file_reserve); the file grows to cover it. No message.
int file_stream_reserve(Stream* stream, int64_t offset, int64_t length);
// Renames the file over `target` (replacing it in one step); from then on
// the stream carries the new name and is no longer temporary.
int file_stream_rename(Stream* stream, const char* target);
// Closes a temporary file and deletes it now (no messages).
void file_stream_discard(Stream* stream);
// An exclusive lock without waiting (-1 with EWOULDBLOCK when held elsewhere).
int file_stream_lock(Stream* stream);
int file_stream_identity(Stream* stream, FileIdentity* identity);
int file_stream_state(Stream* stream, FileState* state);
int file_stream_mode(Stream* stream, uint32_t* mode);
int file_stream_set_mode(Stream* stream, uint32_t mode);
int file_stream_set_modified(Stream* stream, int64_t seconds, uint32_t nanoseconds);

// Number of entries of the open-file table in use.
int file_open_count();

// Module start (empties the table) and stop (closes every open file without
// messages and deletes those opened as temporary; a failed delete sets 1055).
int cmnstrm_init();
int cmnstrm_done();
