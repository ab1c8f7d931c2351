/*
 * Reads and updates the catalogue's records of blocks and entries, and converts stored paths for
 * disk and terminal. entries_walk asks entries_block for numbers 0, 1 and so on until it returns
 * 0. For each block found it takes type and count from a single entries_block_info call.
 */
#include "commands/entries.h"

#include <cstring>

#include "archive/catalogue.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/text.h"

// Without a "BIN" record a block counts as type 0 with no entries, so that
// walks pass over it.
BlockInfo entries_block_info(dbnode block) {
    uint8_t info[kBlockInfoSize];
    if (!catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, info, sizeof info)) {
        BlockInfo empty;
        empty.type = 0;
        return empty;
    }
    return block_info_unpack(info);
}

int entries_block_type(dbnode block) { return entries_block_info(block).type; }

uint32_t entries_block_count(dbnode block) { return entries_block_info(block).count; }

dbnode entries_block(dbnode catalogue, uint32_t number) {
    const dbnode blocks = catalogue_node(catalogue, kNodeBlocks);
    return blocks != 0 ? db_find(blocks, number, nullptr, 0) : 0;
}

void entry_set_flags(dbnode entry, uint8_t flags) {
    uint8_t record[kFileRecordSize];
    entry_record(entry, record);
    record[FREC_FLAGS] = flags;
    entry_set_record(entry, record);
}

char* entry_stored_path(dbnode entry) {
    char* path = dbex_attr_string(entry, FIELD_PATH);
    // A missing path becomes an empty string, so entry_native_path can walk the result without a
    // null test.
    return path != nullptr ? path : text_dup("");
}

char* entry_native_path(dbnode entry) {
    char* path = entry_stored_path(entry);
    for (char* p = path; *p; ++p) {
        if (*p == '\\') *p = kPathSeparator;
    }
    return path;
}

char* name_for_display(const char* name) {
    char* shown = text_dup(name);
    for (char* p = shown; *p; ++p) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, count
        // as below 0x20 and be replaced.
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
    }
    return shown;
}
