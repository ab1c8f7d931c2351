// The catalogue side of blocks: block information records, file entries and
// their records, the new block list "NBL", and the marks an update leaves
// on entries (flag 1 replaced or deleted in this run, flag 4 dropped, the
// replacement child 514).
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "fs/file_record.h"
#include "memory/record_db.h"

// "BIN" of a block; a missing or malformed record is 1032.
BlockInfo block_info_read(dbnode block);
void block_info_write(dbnode block, const BlockInfo& info);

// Entry `index` of a block; a missing entry or file record is 1032.
dbnode block_entry(dbnode block, uint32_t index);
// The 93-byte file record of an entry (1032 when it has none), and back.
void entry_record(dbnode entry, uint8_t* record);
void entry_set_record(dbnode entry, const uint8_t* record);
uint8_t entry_flags(dbnode entry);
// The replacement (child 514) of an entry, or 0.
dbnode entry_replacement(dbnode entry);
uint64_t record_size(const uint8_t* record);

// Block `target` of the new block list, created empty (the number must be new).
dbnode block_new_node(dbnode catalogue, uint32_t target);
// Moves `entry` (with everything under it) to child `index` of `block`,
// dropping its working field 513; returns the moved entry.
dbnode block_attach_entry(dbnode block, uint32_t index, dbnode entry);

// Announces every entry of the block that carries flag 1 on the progress
// line ("Deleting" or "Deleting previous copy of", by command), counts it
// in the deleted-files total and clears the flag.
void block_announce_deletions(dbnode block, uint32_t count);
// The deleted-files total of the run, and its reset.
uint32_t blocks_deleted_files();
void blocks_deleted_reset();

// A catalogue value that contradicts the block: 1032, unwinding code for
// damaged data.
[[noreturn]] void block_catalogue_damaged();

// True when damaged block data may be skipped: -jr in a command that only
// reads (e, x, t). A command that writes an archive never skips.
bool blocks_skip_damage();
// Reports skipped damage: "Damaged archive data encountered" (2139), exit
// code 3 at the end of the run, and forgets the caught error.
void blocks_note_skipped();
