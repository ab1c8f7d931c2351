// The archive catalogue: fixed records, named nodes, working entries, the
// structural check of a catalogue read from an archive, and stored paths.
#include "archive/catalogue.h"

#include <cstring>

#include "archive/volumes.h"
#include "fs/file_record.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/text.h"

namespace {

// Converts between catalogue structures and their fixed byte layouts, and finds or makes the named
// nodes that hold them. Readers accept a record only at its exact size, so the unpackers can use
// fixed offsets without further checks. The structural check walks a catalogue from the root
// records down to each file entry and raises damaged data at the first contradiction, which lets
// later code treat a missing root record as an internal error. The path functions at the end
// translate separators, and validate on the way back to native form.
constexpr int kMsgHeaderFormat = 1032;
constexpr char kStoredSeparator = '\\';
constexpr uint16_t kBlockVersion = 0x0102;  // stored at block-record offset 2

// Archive information record.
enum ArchiveInfoOffset : int {
    // Each packed time takes 11 bytes, so the two times fill 0 to 21. Four 16-bit versions follow
    // at 22 to 29, then the 32-bit flags at 30.
    AIN_CREATED = 0,
    AIN_MODIFIED = 11,
    AIN_VERSION_LIST = 22,
    AIN_VERSION_EXTRACT = 24,
    AIN_VERSION_UPDATE = 26,
    AIN_VERSION_USED = 28,
    AIN_FLAGS = 30,
};
// Chapter record.
enum ChapterInfoOffset : int {
    CIN_CREATED = 0,
    CIN_MODIFIED = 11,
    CIN_FLAGS = 22,
    CIN_SELECTED = 26,
};
// Block information record.
enum BlockInfoOffset : int {
    BIN_TYPE = 0,
    BIN_VERSION = 2,
    // The offset is stored as 32 bits, so bytes 8 to 11 before the length belong to no field:
    // packing leaves them zero and unpacking ignores them.
    BIN_OFFSET = 4,
    BIN_LENGTH = 12,
    BIN_COUNT = 16,
};

[[noreturn]] void damaged() {
    error_set(0, -1, kMsgHeaderFormat);
    frame_raise(UNWIND_DAMAGED);
}

// Numeric key and key length of a node.
void key_of(dbnode node, uint32_t* number, int* key_length) {
    db_info(node, number, nullptr, key_length, nullptr, nullptr);
}

// Deletes every entry of `node`, children and fields.
void clear_node(dbnode node) {
    for (;;) {
        // The walk restarts after every removal, so it never continues from an entry that was just
        // deleted. Each pass removes one entry, and the loop ends when a fresh walk finds none.
        db_iter_start(node);
        dbnode child = 0;
        int number = 0;
        // A zero result means the entry is a field, identified by its number; otherwise it is a
        // child node, or the end of the list when the child is 0.
        if (db_iter_next_entry(node, &child, &number) == 0) {
            db_set_attr(node, number, nullptr, 0);
        } else if (child != 0) {
            db_delete(child);
        } else {
            return;
        }
    }
}

// True when the numbered children of `node` are exactly 0 .. n-1; *count
// receives n. With `named_allowed` false a child with key bytes fails too.
bool numbered_without_gaps(dbnode node, bool named_allowed, uint32_t* count) {
    // Keys are unique, so n numbered keys all below n are exactly 0 .. n-1.
    uint32_t numbered = 0;
    uint32_t highest = 0;
    bool named = false;
    db_iter_start(node);
    while (dbnode child = db_iter_next(node)) {
        uint32_t key = 0;
        int key_length = 0;
        key_of(child, &key, &key_length);
        if (key_length != 0) {
            named = true;
        } else {
            ++numbered;
            if (key > highest) highest = key;
        }
    }
    *count = numbered;
    // Keys 0, 1 and 3 give a count of 3 and a highest key of 3, so the gap is caught because 3 is
    // not below 3. A node without numbered children passes with count 0.
    return (named_allowed || !named) && (numbered == 0 || highest < numbered);
}

// A zero-terminated text field of 2 .. max_length + 1 bytes without an
// inner zero byte.
bool text_field_ok(dbnode node, int field, int max_length) {
    char text[kPathMax + 1];
    NUX_CHECK(max_length < static_cast<int>(sizeof text));
    // Goes in as the buffer's capacity and comes back as the stored length, terminator included.
    int length = static_cast<int>(sizeof text);
    if (db_get_attr(node, field, text, &length) != 0) return false;
    // The length is bounded before it is used as an index. A five-letter name is stored as 6
    // bytes: the sixth must be zero and the first five must not contain one. An empty text has
    // length 1 and fails.
    return length >= 2 && length <= max_length + 1 && text[length - 1] == 0 &&
           memchr(text, 0, length - 1) == nullptr;
}

}  // namespace

void archive_info_pack(const ArchiveInfo& info, uint8_t* bytes) {
    // Zeroing first gives bytes that no field covers a fixed value instead of leftover memory.
    memset(bytes, 0, kArchiveInfoSize);
    time_pack(info.created, bytes + AIN_CREATED);
    time_pack(info.modified, bytes + AIN_MODIFIED);
    record_put16(bytes, AIN_VERSION_LIST, info.version_list);
    record_put16(bytes, AIN_VERSION_EXTRACT, info.version_extract);
    record_put16(bytes, AIN_VERSION_UPDATE, info.version_update);
    record_put16(bytes, AIN_VERSION_USED, info.version_used);
    record_put32(bytes, AIN_FLAGS, info.flags);
}

ArchiveInfo archive_info_unpack(const uint8_t* bytes) {
    ArchiveInfo info;
    info.created = time_unpack(bytes + AIN_CREATED);
    info.modified = time_unpack(bytes + AIN_MODIFIED);
    info.version_list = record_get16(bytes, AIN_VERSION_LIST);
    info.version_extract = record_get16(bytes, AIN_VERSION_EXTRACT);
    info.version_update = record_get16(bytes, AIN_VERSION_UPDATE);
    info.version_used = record_get16(bytes, AIN_VERSION_USED);
    info.flags = record_get32(bytes, AIN_FLAGS);
    return info;
}

void chapter_info_pack(const ChapterInfo& info, uint8_t* bytes) {
    memset(bytes, 0, kChapterInfoSize);
    time_pack(info.created, bytes + CIN_CREATED);
    time_pack(info.modified, bytes + CIN_MODIFIED);
    record_put32(bytes, CIN_FLAGS, info.flags);
    bytes[CIN_SELECTED] = info.selected;
}

ChapterInfo chapter_info_unpack(const uint8_t* bytes) {
    ChapterInfo info;
    info.created = time_unpack(bytes + CIN_CREATED);
    info.modified = time_unpack(bytes + CIN_MODIFIED);
    info.flags = record_get32(bytes, CIN_FLAGS);
    info.selected = bytes[CIN_SELECTED];
    return info;
}

void block_info_pack(const BlockInfo& info, uint8_t* bytes) {
    memset(bytes, 0, kBlockInfoSize);
    record_put16(bytes, BIN_TYPE, info.type);
    record_put16(bytes, BIN_VERSION, kBlockVersion);
    record_put32(bytes, BIN_OFFSET, info.offset);
    record_put32(bytes, BIN_LENGTH, info.length);
    record_put32(bytes, BIN_COUNT, info.count);
}

// The version number that packing writes at offset 2 is not carried into the structure, so callers
// cannot see it.
BlockInfo block_info_unpack(const uint8_t* bytes) {
    BlockInfo info;
    info.type = record_get16(bytes, BIN_TYPE);
    info.offset = record_get32(bytes, BIN_OFFSET);
    info.length = record_get32(bytes, BIN_LENGTH);
    info.count = record_get32(bytes, BIN_COUNT);
    return info;
}

dbnode catalogue_node(dbnode parent, const char* name) {
    return db_find(parent, 0, name, -1);
}

dbnode catalogue_node_make(dbnode parent, const char* name) {
    dbnode node = 0;
    // The result is ignored because callers also use this for nodes that may already exist; they
    // need the handle either way.
    db_add(parent, 0, name, -1, &node);
    return node;
}

bool catalogue_record_get(dbnode node, int field, uint8_t* bytes, int size) {
    int length = size;
    // Both a failed read and a length other than the requested one give false, and the buffer must
    // not be used then.
    return db_get_attr(node, field, bytes, &length) == 0 && length == size;
}

ArchiveInfo catalogue_archive_info(dbnode root) {
    const dbnode ain = catalogue_node(root, kNodeArchiveInfo);
    uint8_t bytes[kArchiveInfoSize];
    // Absence is an internal error here, because the structural check already reports it as damage
    // for a catalogue read from an archive.
    if (ain == 0 || !catalogue_record_get(ain, FIELD_RECORD, bytes, kArchiveInfoSize))
        NUX_INTERNAL();
    return archive_info_unpack(bytes);
}

void catalogue_set_archive_info(dbnode root, const ArchiveInfo& info) {
    uint8_t bytes[kArchiveInfoSize];
    archive_info_pack(info, bytes);
    db_set_attr(catalogue_node_make(root, kNodeArchiveInfo), FIELD_RECORD, bytes, kArchiveInfoSize);
}

void catalogue_create(dbnode root, const TimeRecord& now) {
    // The block list is made even though it is empty, since the structural check refuses a
    // catalogue without one.
    catalogue_node_make(root, kNodeBlocks);
    ArchiveInfo info;
    info.created = now;
    info.modified = now;
    catalogue_set_archive_info(root, info);
}

// The outputs count only when this returns true: a bad record found late leaves the count and some
// lengths already set.
bool catalogue_volume_lengths(dbnode root, uint32_t* lengths, int max, int* count) {
    *count = 0;
    const dbnode vin = catalogue_node(root, kNodeVolumes);
    if (vin == 0) return false;
    uint32_t volumes = 0;
    if (!numbered_without_gaps(vin, false, &volumes)) return false;
    // Numbers start at 0, so this many children reach exactly the highest permitted volume number.
    if (volumes > static_cast<uint32_t>(kVolumeMaxNumber) + 1) return false;
    *count = static_cast<int>(volumes);
    for (uint32_t i = 0; i < volumes; ++i) {
        const dbnode child = db_find(vin, i, nullptr, 0);
        uint8_t bytes[kVolumeInfoSize];
        if (!catalogue_record_get(child, FIELD_RECORD, bytes, kVolumeInfoSize)) return false;
        // The maximum limits what is stored, not what is checked. With a maximum of 0 the array
        // may be null, as in the structural check, and every record is still read.
        if (static_cast<int>(i) < max) lengths[i] = record_get32(bytes, 0);
    }
    return true;
}

void catalogue_set_volume_lengths(dbnode root, const uint32_t* lengths, int count) {
    const dbnode vin = catalogue_node_make(root, kNodeVolumes);
    // Without this, going from five volumes to three would leave children 3 and 4 behind, and
    // readers would still count five.
    clear_node(vin);
    for (int i = 0; i < count; ++i) {
        dbnode child = 0;
        db_add(vin, static_cast<uint32_t>(i), nullptr, 0, &child);
        uint8_t bytes[kVolumeInfoSize] = {};
        record_put32(bytes, 0, lengths[i]);
        db_set_attr(child, FIELD_RECORD, bytes, kVolumeInfoSize);
    }
}

void catalogue_remove_working(dbnode root) {
    static constexpr int kWorkingFields[] = {FIELD_ORIGINAL_PATH, FIELD_SOURCE_DIR,
                                             FIELD_SOURCE_PATH, FIELD_SCANNED_NAME};
    // Removed before the block list is looked up, so it goes even when that list is absent.
    if (const dbnode nbl = catalogue_node(root, kNodeNewBlocks)) db_delete(nbl);
    const dbnode abl = catalogue_node(root, kNodeBlocks);
    if (abl == 0) return;
    db_iter_start(abl);
    while (dbnode block = db_iter_next(abl)) {
        db_iter_start(block);
        while (dbnode entry = db_iter_next(block)) {
            int key_length = 0;
            key_of(entry, nullptr, &key_length);
            if (key_length != 0) continue;  // "BIN"
            // Removals happen below the entry, not among the block's own children, so the walk
            // over the block is not disturbed.
            if (const dbnode replacement = db_find(entry, kNodeReplacement, nullptr, 0))
                db_delete(replacement);
            for (int field : kWorkingFields) db_set_attr(entry, field, nullptr, 0);
        }
    }
}

void catalogue_check(dbnode root, uint64_t logical_size) {
    const dbnode ain = catalogue_node(root, kNodeArchiveInfo);
    const dbnode abl = catalogue_node(root, kNodeBlocks);
    // One buffer serves every record kind checked below, so none of their sizes may exceed that of
    // a file record.
    uint8_t record[kFileRecordSize];
    if (ain == 0 || abl == 0 || !catalogue_record_get(ain, FIELD_RECORD, record, kArchiveInfoSize))
        damaged();
    int volumes = 0;
    if (!catalogue_volume_lengths(root, nullptr, 0, &volumes)) damaged();

    // Chapters are optional, but once the node exists each child needs a full chapter record.
    if (const dbnode cin = catalogue_node(root, kNodeChapters)) {
        db_iter_start(cin);
        while (dbnode chapter = db_iter_next(cin))
            if (!catalogue_record_get(chapter, FIELD_RECORD, record, kChapterInfoSize)) damaged();
    }

    uint32_t blocks = 0;
    if (!numbered_without_gaps(abl, false, &blocks)) damaged();
    db_iter_start(abl);
    while (dbnode block = db_iter_next(abl)) {
        const dbnode bin = catalogue_node(block, kNodeBlockInfo);
        if (bin == 0 || !catalogue_record_get(bin, FIELD_RECORD, record, kBlockInfoSize)) damaged();
        const BlockInfo info = block_info_unpack(record);
        // The sum is made in 64 bits. In 32 bits, offset 4294967295 with length 2 would wrap to 1
        // and pass the limit.
        if (uint64_t{info.offset} + info.length > logical_size) damaged();
        uint32_t entries = 0;
        // Named children are allowed here because the block information is itself one. A recorded
        // count of 3 requires exactly the entries 0, 1 and 2, which lets later code fetch entries
        // by index up to the count.
        if (!numbered_without_gaps(block, true, &entries) || entries != info.count) damaged();
        db_iter_start(block);
        while (dbnode entry = db_iter_next(block)) {
            int key_length = 0;
            key_of(entry, nullptr, &key_length);
            if (key_length != 0) continue;  // "BIN" and other named children
            if (!catalogue_record_get(entry, FIELD_FILE_RECORD, record, kFileRecordSize) ||
                !text_field_ok(entry, FIELD_PATH, kStoredPathMax))
                damaged();
        }
    }
}

char* stored_path_from_native(const char* native) {
    char* stored = text_dup(native);
    // One character replaces another, so the copy keeps its length and can be edited in place.
    for (char* p = stored; *p; ++p)
        if (*p == kPathSeparator) *p = kStoredSeparator;
    return stored;
}

char* stored_path_to_native(const char* stored) {
    const size_t length = text_length(stored);
    // Besides refusing empty paths, this bounds the component buffer: no part is longer than the
    // whole path, so a part and its terminator fit.
    if (length == 0 || length >= kPathMax) return nullptr;
    char component[kPathMax];
    for (const char* part = stored;;) {
        // Every part is tested, including the empty one after a trailing separator.
        const char* end = strchr(part, kStoredSeparator);
        const size_t n = end != nullptr ? static_cast<size_t>(end - part) : strlen(part);
        memcpy(component, part, n);
        component[n] = 0;
        if (!name_valid_component(component)) return nullptr;
        if (end == nullptr) break;
        part = end + 1;
    }
    // The copy is made only after all parts have passed, so a refused path allocates nothing here.
    char* native = text_dup(stored);
    for (char* p = native; *p; ++p)
        if (*p == kStoredSeparator) *p = kPathSeparator;
    return native;
}
