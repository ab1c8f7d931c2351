// Walking the file entries of an archive's catalogue, and what the commands
// show of them: the native form of a stored path, and names made safe for
// the terminal.
#pragma once

#include <cstdint>

#include "archive/block_catalogue.h"
#include "memory/record_db.h"

// Calls `visit(block, entry, type)` for every file entry of every block whose
// type lies in first_type..last_type, blocks in number order and entries in
// entry order. Entries and blocks are looked up by number, so the visitor
// may change entries (not add or remove blocks).
template <class Visit>
void entries_walk(dbnode catalogue, int first_type, int last_type, Visit&& visit);

// The type of a block ("BIN" field 0), 0 when it has none.
int entries_block_type(dbnode block);
// The number of entries of a block, from its "BIN" record.
uint32_t entries_block_count(dbnode block);
// Both at once: the "BIN" record, or type 0 with no entries when it has none.
BlockInfo entries_block_info(dbnode block);
// The blocks of the catalogue, by number; 0 past the last.
dbnode entries_block(dbnode catalogue, uint32_t number);

// Sets the entry flags of the file record (entry_record, entry_flags and
// the other record helpers are in archive/block_catalogue.h).
void entry_set_flags(dbnode entry, uint8_t flags);

// The stored path (field 257, "\" separators) as it is, and in the native
// form ("/" separators); strings of the current scope.
char* entry_stored_path(dbnode entry);
char* entry_native_path(dbnode entry);
// A name from an archive as it may be shown: control bytes become "?".
char* name_for_display(const char* name);

template <class Visit>
void entries_walk(dbnode catalogue, int first_type, int last_type, Visit&& visit) {
    for (uint32_t b = 0;; ++b) {
        const dbnode block = entries_block(catalogue, b);
        if (block == 0) return;
        const BlockInfo info = entries_block_info(block);
        const int type = info.type;
        if (type < first_type || type > last_type) continue;
        const uint32_t count = info.count;
        for (uint32_t e = 0; e < count; ++e) {
            const dbnode entry = db_find(block, e, nullptr, 0);
            if (entry != 0) visit(block, entry, type);
        }
    }
}
