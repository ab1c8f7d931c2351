// Operations on single files and directories, with the program's messages.
// Failures set the pending error (where a message is named) and return a
// negative value; none of them unwinds, except file_get_record on an
// ambiguous name.
#pragma once

#include <cstdint>

#include "fs/file_time.h"

// Creates one directory: 0, -1 when its parent does not exist, -2 otherwise.
int dir_make(const char* path);
// Removes an empty directory: 0, or -1 with 1054.
int dir_remove(const char* path);
// Deletes a file: 0, or -1 with 1055. With -ha a failed delete is retried
// after giving the owner write permission.
int file_delete(const char* name);
// Renames or moves within one file system, never over an existing name: 0,
// or with 1061 -2 when access is denied or the target exists, -1 otherwise.
int file_rename(const char* old_name, const char* new_name);
// 1 when something exists under the name (a dangling link too), else 0.
int file_exists(const char* name);
// 1 when the name leads to a directory, else 0.
int dir_exists(const char* name);
// There is no archive flag on this system: always -1 ("failed").
int file_set_archive_bit(const char* name, bool on);

// Fills the 93-byte file record of one file or directory, as a directory
// listing would. A name that does not exist but holds wildcards is matched
// against its directory's entries. Returns 0, or -1 when nothing (that a
// listing keeps) matches; more than one match stops the command with 1084.
int file_get_record(const char* name, uint8_t* record);
// The last-write time of a file: 0, or -1.
int file_get_mtime(const char* name, TimeRecord* time);
// Sets only the last-write time: 0, or -1.
int file_set_mtime(const char* name, const TimeRecord& time);

// Restores an extracted file's or directory's times (files only: access and
// modification) and permission bits from its record. Stored permission bits
// are applied without setuid, setgid or sticky; without them a file gets 0444
// (read-only) or 0644 and a directory 0755, less the umask. For a directory
// whose bits would change, `ask` asks the user first (query 2517). Failures
// are silent.
void file_restore(const char* name, const uint8_t* record, bool ask);
// How file_restore asks: the yes/no query of message `id` about `name`, 1 for
// yes. The queries module (ui/query) installs it when it starts; asking
// without it is an internal error.
using FileQuestion = int (*)(int id, const char* name);
void file_ops_set_question(FileQuestion question);
// The permission bits file_restore gives (for a directory, before keeping an
// inherited setgid bit).
uint32_t file_restore_mode(const uint8_t* record);
