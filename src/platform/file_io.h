// File services of the host system for the file streams. Functions that fail
// return -1 and leave the cause in errno, for the caller's message.
#pragma once

#include <cstddef>
#include <cstdint>

// What a failure meant, from errno.
enum class FileFault { none, not_found, exists, access_denied, disk_full, other };
FileFault plat_file_fault(int error_number);

// Opening; each returns a descriptor or -1. Read refuses directories (EISDIR).
int plat_file_open_read(const char* name);
int plat_file_open_create(const char* name, bool exclusive);  // read-write, 0666 less umask
int plat_file_open_modify(const char* name);

// Transfers at an absolute position, retried until complete: the bytes moved
// (fewer only at the end of the file for reads), or -1. Pipes and terminals,
// which have no positions, are read and written in sequence.
int32_t plat_file_read_at(int fd, void* buffer, int32_t count, int64_t position);
int32_t plat_file_write_at(int fd, const void* buffer, int32_t count, int64_t position);

int plat_file_size(int fd, int64_t* size);
int plat_file_truncate(int fd, int64_t size);
int plat_file_sync(int fd);
// Allocates disk blocks for [offset, offset + length) so that later writes
// there cannot fail for want of space; the file grows to cover the range.
// Returns 0, or -1 with the cause in errno. A file system that cannot
// allocate ahead counts as success (writes then allocate as they go).
int plat_file_reserve(int fd, int64_t offset, int64_t length);
int plat_file_close(int fd);

int plat_file_delete(const char* name);
// Gives the owner write permission (the read-only attribute cleared).
int plat_file_make_writable(const char* name);
// True when something exists under the name (a dangling link counts).
bool plat_path_exists(const char* name);

// Opens an existing file for reading only when it is a regular file: the
// open does not wait on a FIFO or device. -1 with errno; ENODEV when the name
// leads to something other than a regular file.
int plat_file_open_read_regular(const char* name);

// Device and inode: two names are the same file when both agree.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
int plat_file_identity(int fd, FileIdentity* identity);
// Size and modification time through the descriptor: a file read while
// someone changes it shows a difference between two calls.
struct FileState {
    int64_t size = 0;
    int64_t modified_seconds = 0;
    uint32_t modified_nanoseconds = 0;
    bool operator==(const FileState&) const = default;
};
int plat_file_state(int fd, FileState* state);
// The identity of what the name leads to (links followed).
int plat_name_identity(const char* name, FileIdentity* identity);

// An exclusive lock without waiting: 0, or -1 (EWOULDBLOCK when another
// process holds it). Released when the descriptor is closed.
int plat_file_lock(int fd);
// Permission bits and modification time through the descriptor.
int plat_file_set_mode(int fd, uint32_t mode);
int plat_file_mode(int fd, uint32_t* mode);
int plat_file_set_modified(int fd, int64_t seconds, uint32_t nanoseconds);
// Renames `from` over `to`, replacing an existing file in one step.
int plat_rename_replace(const char* from, const char* to);
// Flushes the directory that holds `name` (after a rename into it).
int plat_dir_sync_of(const char* name);
// The name a chain of symbolic links at `name` leads to (relative link texts
// taken from the link's directory), in `buffer`. A name that is not a link,
// or does not exist, is copied as it is. -1 when it does not fit or the chain
// is longer than 40 links.
int plat_resolve_links(const char* name, char* buffer, size_t size);
