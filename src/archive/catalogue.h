// The archive catalogue: node names, field numbers and the fixed records of
// the catalogue tree (archive, chapter, block and volume information), the
// boundary between stored paths ("\" separators) and native paths, and the
// structural check of a catalogue read from an archive.
#pragma once

#include <cstdint>

#include "fs/file_time.h"
#include "memory/record_db.h"

// Names of the named nodes (number 0, the three letters and their zero byte).
inline constexpr char kNodeArchiveInfo[] = "AIN";
inline constexpr char kNodeChapters[] = "CIN";
inline constexpr char kNodeBlocks[] = "ABL";
inline constexpr char kNodeBlockInfo[] = "BIN";
inline constexpr char kNodeVolumes[] = "VIN";
inline constexpr char kNodeNewBlocks[] = "NBL";  // working: never written

enum CatalogueField : int {
    FIELD_RECORD = 0,          // the node's fixed record
    FIELD_FILE_RECORD = 256,   // 93-byte file record
    FIELD_PATH = 257,          // stored path, zero-terminated, "\" separators
    FIELD_SHORT_NAME = 258,    // 8.3 name, zero-terminated
    FIELD_COMMENT = 259,
    FIELD_PROTECTION = 260,    // 64-byte protection record ("AIN")
    FIELD_ORIGINAL_PATH = 261, // working: stored path before -ho translation
    FIELD_SOURCE_DIR = 512,    // working
    FIELD_SOURCE_PATH = 513,   // working
    FIELD_SCANNED_NAME = 515,  // working
};
inline constexpr uint32_t kNodeReplacement = 514;  // working child of a file entry

inline constexpr int kArchiveInfoSize = 66;
inline constexpr int kChapterInfoSize = 44;
inline constexpr int kBlockInfoSize = 36;
inline constexpr int kVolumeInfoSize = 20;
inline constexpr int kProtectionRecordSize = 64;
inline constexpr int kFieldMaxLength = 16388;  // longest field a writer may store
inline constexpr int kNodeNameMax = 1536;      // longest node name in a header
inline constexpr int kStoredPathMax = 383;     // characters of a stored path

inline constexpr uint16_t kVersionUsed = 0x0102;     // this program's version
inline constexpr uint16_t kVersionReadable = 0x0101; // newest version it reads
inline constexpr uint16_t kVersionNewArchive = 0x0050;
inline constexpr uint16_t kVersionHidden = 0x0101;

enum ArchiveFlags : uint32_t {
    ARCHIVE_LOCKED = 1,
    ARCHIVE_AUTO_LOCK = 2,
    ARCHIVE_RECOVERY = 4,
    ARCHIVE_RESERVED = 8,
    ARCHIVE_HIDDEN = 0x10,
    ARCHIVE_PROTECTED = 0x20,      // listing only: field 260 exists
    ARCHIVE_AUTHENTICATES = 0x40,  // read only
};

struct ArchiveInfo {
    TimeRecord created;
    TimeRecord modified;
    uint16_t version_list = kVersionNewArchive;
    uint16_t version_extract = kVersionNewArchive;
    uint16_t version_update = kVersionNewArchive;
    uint16_t version_used = kVersionUsed;
    uint32_t flags = 0;
};

enum ChapterFlags : uint32_t { CHAPTER_LOCKED = 1 };

struct ChapterInfo {
    TimeRecord created;
    TimeRecord modified;
    uint32_t flags = 0;
    uint8_t selected = 0;  // working mark of the running command
};

enum BlockType : uint16_t { BLOCK_SOLID = 1, BLOCK_VERSION = 2 };

struct BlockInfo {
    uint16_t type = BLOCK_SOLID;
    uint32_t offset = 0;  // in the logical archive stream
    uint32_t length = 0;  // compressed bytes
    uint32_t count = 0;   // file entries
};

// Records to and from their stored bytes (unused bytes zero).
void archive_info_pack(const ArchiveInfo& info, uint8_t* bytes);
ArchiveInfo archive_info_unpack(const uint8_t* bytes);
void chapter_info_pack(const ChapterInfo& info, uint8_t* bytes);
ChapterInfo chapter_info_unpack(const uint8_t* bytes);
void block_info_pack(const BlockInfo& info, uint8_t* bytes);
BlockInfo block_info_unpack(const uint8_t* bytes);

// The named child of `parent` (0 when missing), or the child made when missing.
dbnode catalogue_node(dbnode parent, const char* name);
dbnode catalogue_node_make(dbnode parent, const char* name);

// Reads field `field` of `node` into `bytes`, which must be exactly `size`
// long; false when the field is missing or has another length.
bool catalogue_record_get(dbnode node, int field, uint8_t* bytes, int size);

// "AIN" field 0 of the catalogue, and back. The getter of a catalogue that
// passed catalogue_check cannot fail.
ArchiveInfo catalogue_archive_info(dbnode root);
void catalogue_set_archive_info(dbnode root, const ArchiveInfo& info);

// A new catalogue under `root` (empty): "ABL" and "AIN" with created =
// modified = `now`, the versions of a new archive, flags 0.
void catalogue_create(dbnode root, const TimeRecord& now);

// The volume lengths of "VIN" in number order; *count receives how many
// children there are. False when "VIN" is missing, has a gap or a record
// of the wrong length. At most `max` lengths are stored.
bool catalogue_volume_lengths(dbnode root, uint32_t* lengths, int max, int* count);
// Replaces "VIN" by one child per volume with these lengths.
void catalogue_set_volume_lengths(dbnode root, const uint32_t* lengths, int count);

// Removes the working entries (root "NBL"; file-entry child 514 and fields
// 261, 512, 513, 515) before the header is written.
void catalogue_remove_working(dbnode root);

// The structural check of a catalogue read from an archive: required nodes
// ("AIN" with its record, "ABL", "VIN"), every fixed record of its length,
// blocks numbered 0.. without gaps, each with "BIN", the entry count of
// "BIN" equal to its numbered entries 0..count-1, each entry with a 93-byte
// file record and a zero-terminated path of at most kStoredPathMax
// characters, every block range inside `logical_size`. A failure sets 1032
// and raises UNWIND_DAMAGED.
void catalogue_check(dbnode root, uint64_t logical_size);

// Stored path ("\" separators) from a native relative path, in the current
// scope.
char* stored_path_from_native(const char* native);
// Native path from a stored path: nullptr (nothing set) when a component
// fails name_valid_component (absolute, "..", empty, control bytes, ...).
char* stored_path_to_native(const char* stored);
