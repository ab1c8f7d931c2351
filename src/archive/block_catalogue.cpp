// Blocks and file entries in the catalogue.
#include "archive/block_catalogue.h"

#include "archive/content.h"
#include "cli/options.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/scope.h"
#include "ui/notify.h"

namespace {

// Catalogue access for blocks: block information and file entries live in database nodes, and
// these functions move their fixed-size records in and out. The readers of block information and
// entries turn a record that is absent or has the wrong length into one damaged-data error, which
// unwinds rather than returning. The deletion announcer works on the same entries, using a flag
// bit inside the file record as its to-do mark and adding to a run-wide total that lasts until it
// is reset. The last two functions decide whether damage may be passed over and record that it
// was.
constexpr int kMsgHeaderFormat = 1032;
constexpr int kExitSkipped = 3;

uint32_t g_deleted = 0;

}  // namespace

void block_catalogue_damaged() {
    error_set(0, -1, kMsgHeaderFormat);
    frame_raise(UNWIND_DAMAGED);
}

BlockInfo block_info_read(dbnode block) {
    uint8_t bytes[kBlockInfoSize];
    if (!catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes,
                              kBlockInfoSize)) {
        block_catalogue_damaged();
    }
    return block_info_unpack(bytes);
}

void block_info_write(dbnode block, const BlockInfo& info) {
    uint8_t bytes[kBlockInfoSize];
    block_info_pack(info, bytes);
    db_set_attr(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD, bytes, kBlockInfoSize);
}

dbnode block_entry(dbnode block, uint32_t index) {
    // An index above the largest numeric key never reaches the lookup; it counts as a missing
    // entry and ends in the same error.
    const dbnode entry = index <= kDbMaxNumericKey ? db_find(block, index, nullptr, 0) : 0;
    if (entry == 0) block_catalogue_damaged();
    return entry;
}

void entry_record(dbnode entry, uint8_t* record) {
    if (!catalogue_record_get(entry, FIELD_FILE_RECORD, record, kFileRecordSize))
        block_catalogue_damaged();
}

void entry_set_record(dbnode entry, const uint8_t* record) {
    db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
}

uint8_t entry_flags(dbnode entry) {
    uint8_t record[kFileRecordSize];
    entry_record(entry, record);
    return record[FREC_FLAGS];
}

dbnode entry_replacement(dbnode entry) {
    return db_find(entry, kNodeReplacement, nullptr, 0);
}

uint64_t record_size(const uint8_t* record) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Low 5 and high 1 give 4294967301.
    return record_get32(record, FREC_SIZE_LOW) |
           static_cast<uint64_t>(record_get32(record, FREC_SIZE_HIGH)) << 32;
}

dbnode block_new_node(dbnode catalogue, uint32_t target) {
    dbnode block = 0;
    // A nonzero result means the block could not be added as new, which is a program error here,
    // not archive damage.
    if (db_add(catalogue_node_make(catalogue, kNodeNewBlocks), target, nullptr, 0, &block) != 0)
        NUX_INTERNAL();
    return block;
}

dbnode block_attach_entry(dbnode block, uint32_t index, dbnode entry) {
    db_set_attr(entry, FIELD_SOURCE_PATH, nullptr, 0);
    return dbex_rename(block, index, nullptr, 0, entry);
}

void block_announce_deletions(dbnode block, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const dbnode entry = block_entry(block, i);
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        if ((record[FREC_FLAGS] & ENTRY_MARK) == 0) continue;
        ScopeGuard scope;
        const char* stored = dbex_attr_string(entry, FIELD_PATH);
        note_deleting(content_shown_name(stored != nullptr ? stored : ""),
                      static_cast<long>(record_get32(record, FREC_FIRST_CHAPTER)),
                      static_cast<long>(record_get32(record, FREC_LAST_CHAPTER)));
        ++g_deleted;
        // Clearing just this bit and storing the record keeps a second call from announcing or
        // counting the entry again.
        record[FREC_FLAGS] = static_cast<uint8_t>(record[FREC_FLAGS] & ~ENTRY_MARK);
        entry_set_record(entry, record);
    }
}

uint32_t blocks_deleted_files() {
    return g_deleted;
}

void blocks_deleted_reset() {
    g_deleted = 0;
}

bool blocks_skip_damage() {
    if (!switch_settings().recover) return false;
    const int command = command_code();
    return command == CMD_EXTRACT || command == CMD_EXTRACT_PATHS || command == CMD_TEST;
}

void blocks_note_skipped() {
    error_pending_clear();
    note_damaged_data();
    exit_warning_set(kExitSkipped);
}
