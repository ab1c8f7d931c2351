// Reading directories into file nodes of the record database, and the host
// values every file record carries.
//
// Entries that are left out: "." and "..", symbolic links to directories (so
// a walk never loops), links that lead nowhere, FIFOs, sockets and devices. A
// symbolic link to a regular file stands for that file (its contents, size
// and times).
#pragma once

#include <cstdint>

#include "memory/record_db.h"
#include "platform/fs_info.h"

// Lists `directory` ("" for the current directory, else a path that may end
// with the separator) into a new temporary node, stored in *node in every
// case: children numbered 0, 1, 2, ... in the system's order, each with the
// file record (attribute 256) and its name (attribute 512, zero-terminated).
// Returns 0, or -1 with the pending error set: 1022 (exit code 6) when the
// directory cannot be opened, 1023 (exit code 2) when reading fails midway;
// entries read before a failure stay in the node.
int dir_read(const char* directory, dbnode* node);

// True for what a listing keeps: regular files (also through a link) and
// directories that are not reached through a link.
bool dir_entry_kept(const FsInfo& info);

// Fills a 93-byte file record from what the system reports about an entry
// called `name` (its last path component decides the hidden bit).
void dir_fill_record(const char* name, const FsInfo& info, uint8_t* record);

// The host values of every file record: system 5, the kernel's version
// (major x 256 + minor, asked once per run) and code page 65001.
void system_info(uint16_t* platform, uint16_t* version, uint16_t* code_page);

// File names are bytes here and need no code-page switch; the setting is only
// remembered. Returns whether it was "ANSI" before.
bool dir_file_apis(bool ansi);

// Module start (internal error when started twice) and stop.
int dir_init();
int dir_done();
