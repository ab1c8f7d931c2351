#include "commands/entries.h"

#include <cstring>

#include "archive/catalogue.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/text.h"

int entries_block_type(dbnode block) {
    uint8_t info[kBlockInfoSize];
    if (!catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, info, sizeof info)) {
        return 0;
    }
    return block_info_unpack(info).type;
}

uint32_t entries_block_count(dbnode block) {
    uint8_t info[kBlockInfoSize];
    if (!catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, info, sizeof info)) {
        return 0;
    }
    return block_info_unpack(info).count;
}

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
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = '?';
    }
    return shown;
}
