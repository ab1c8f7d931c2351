// File services of the host system for the file streams. Functions that fail
// return -1 and leave the cause in errno, for the caller's message.
#pragma once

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
int plat_file_close(int fd);

int plat_file_delete(const char* name);
// Gives the owner write permission (the read-only attribute cleared).
int plat_file_make_writable(const char* name);
// True when something exists under the name (a dangling link counts).
bool plat_path_exists(const char* name);
