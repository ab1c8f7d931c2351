// The 93-byte file record that describes one file or directory (attribute 256
// of a file node), and the 11-byte time record used in it and everywhere else
// a date is stored. All numbers are little-endian.
#pragma once

#include <cstdint>

inline constexpr int kFileRecordSize = 93;
inline constexpr int kTimeRecordSize = 11;

// Offsets in the file record.
enum FileRecordOffset : int {
    FREC_CREATED = 0,         // time record
    FREC_MODIFIED = 11,       // time record
    FREC_ACCESSED = 22,       // time record
    FREC_ATTRIBUTES = 33,     // 4 bytes, FileAttribute bits
    FREC_SIZE_LOW = 37,       // 4 bytes (0 for a directory)
    FREC_SIZE_HIGH = 41,      // 4 bytes
    FREC_EXTRA = 45,          // 4 bytes: extra stream bytes, an estimate for progress
    FREC_CHECK = 49,          // 4 bytes: the entry's event check
    FREC_HOST = 53,           // 2 bytes: host system
    FREC_HOST_VERSION = 55,   // 2 bytes: major x 256 + minor
    FREC_CODE_PAGE = 57,      // 2 bytes
    FREC_PACKED = 59,         // 4 bytes: version blocks: length of the entry's compressed part
    FREC_FLAGS = 63,          // 1 byte, EntryFlag bits
    FREC_SPARE = 65,          // 4 bytes: 0 in archives we write; compared by -js
    FREC_FIRST_CHAPTER = 69,  // 4 bytes: first chapter the entry exists in
    FREC_LAST_CHAPTER = 73,   // 4 bytes: last chapter the entry exists in
    FREC_PERMISSIONS = 77,    // 4 bytes: kPermissionsPresent | mode bits, or 0
};

// Entry flags (FREC_FLAGS). 1 and 2 are working marks of an update, never
// left in a finished archive.
enum EntryFlag : uint8_t {
    ENTRY_MARK = 1,     // archive entry: replaced or deleted in this run; scanned file: skipped
    ENTRY_MATCHED = 2,  // scanned file: matched to an archive entry
    ENTRY_DROPPED = 4,  // in no chapter any more: left out when its block is rewritten
};

// Attribute bits.
enum FileAttribute : uint32_t {
    FATTR_ARCHIVE = 1,
    FATTR_HIDDEN = 2,
    FATTR_SYSTEM = 4,
    FATTR_READ_ONLY = 8,
    FATTR_DIRECTORY = 16,
};

inline constexpr uint32_t kExtraStreamBytes = 1024;
inline constexpr uint16_t kHostUnix = 5;
inline constexpr uint16_t kCodePageUtf8 = 65001;
// Set in the permissions field when it holds the owner/group/other bits.
inline constexpr uint32_t kPermissionsPresent = 0x80000000u;

inline uint32_t record_get32(const uint8_t* record, int offset) {
    const uint8_t* p = record + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t record_get16(const uint8_t* record, int offset) {
    return static_cast<uint16_t>(record[offset] | record[offset + 1] << 8);
}
inline void record_put32(uint8_t* record, int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void record_put16(uint8_t* record, int offset, uint16_t value) {
    record[offset] = static_cast<uint8_t>(value);
    record[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A local date and time with 100-ns ticks within the second: every time of a
// file record, of the catalogue and of the date switches.
struct TimeRecord {
    uint16_t year = 0;
    uint8_t month = 0;  // 1..12
    uint8_t day = 0;    // 1..31
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t ticks = 0;  // 100-ns units below the second, 0 to 9,999,999
    bool operator==(const TimeRecord&) const = default;
};

// The 11 stored bytes of a time record: year (2 bytes), month, day, hour,
// minute, second, ticks (4 bytes).
inline void time_pack(const TimeRecord& time, uint8_t* bytes) {
    record_put16(bytes, 0, time.year);
    bytes[2] = time.month;
    bytes[3] = time.day;
    bytes[4] = time.hour;
    bytes[5] = time.minute;
    bytes[6] = time.second;
    record_put32(bytes, 7, time.ticks);
}
inline TimeRecord time_unpack(const uint8_t* bytes) {
    TimeRecord time;
    time.year = record_get16(bytes, 0);
    time.month = bytes[2];
    time.day = bytes[3];
    time.hour = bytes[4];
    time.minute = bytes[5];
    time.second = bytes[6];
    time.ticks = record_get32(bytes, 7);
    return time;
}
