// The source files of a changing command after the new archive is placed:
// deleted for m and -d, or their archive attribute set or reset for -b; and
// the -l list file of the scanned files or file arguments.
#pragma once

#include <cstdint>

// Forgets the queue (a new command).
void sources_reset();
// Queues a source that this run stored (or matched and found not newer),
// with the file record it had when it was scanned.
void sources_queue(const char* path, const uint8_t* record);
long sources_count();
// m and -d: asks 2530 with -d (unless -jyd), deletes the queued files that
// are unchanged since they were scanned, then the directories in passes.
// A file that could not be deleted makes the run end with exit code 1.
void sources_delete();
// -b0 / -b1 on every queued source.
void sources_archive_bits(bool set);
void sources_free();

// -l: opens the list file, asking before it replaces an existing one;
// nullptr when there is none to write. Each line ends with CRLF.
struct Stream* list_file_open();
void list_file_line(struct Stream* list, const char* text);
void list_file_close(struct Stream* list);
// -l for commands without a scan: one line per file argument.
void list_file_write_arguments();
