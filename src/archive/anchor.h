// Anchor records: the self-checking 64-byte records that let a reader find
// structures inside a volume file without the archive header (the volume
// record at the start of every volume, recovery-record parts, version marks).
#pragma once

#include <cstdint>
#include <vector>

struct Stream;

inline constexpr int kAnchorSize = 64;
inline constexpr int kAnchorPayloadMax = 40;
inline constexpr int kAnchorScanLimit = 1024;  // records a scan returns at most
inline constexpr uint8_t kAnchorMagic[6] = {0x1A, 'N', 'u', 'x', 0x1B, 0x00};

enum AnchorType : uint8_t {
    ANCHOR_VOLUME = 0,    // volume record, at offset 0 of every volume file
    ANCHOR_VERSION = 1,   // lowest program version able to read the volume
    ANCHOR_RECOVERY = 2,  // before and after each recovery-record part
    ANCHOR_RESERVED = 3,
};

// Offsets inside a record.
enum AnchorOffset : int {
    ANCHOR_CHECK = 0,      // 4: CRC32 of the record (check zero) rotated left by 21
    ANCHOR_POSITION = 4,   // 4, signed: data position relative to the record (absolute once scanned)
    ANCHOR_LENGTH = 8,     // 4: length of the described data
    ANCHOR_TYPE = 12,      // 1
    ANCHOR_MAGIC_AT = 14,  // 6
    ANCHOR_FOUND_AT = 20,  // 4: 0 when written; the record's file position once scanned
    ANCHOR_PAYLOAD = 24,   // up to 40 bytes
};

// One record as found by a scan: data position made absolute, own file
// position at ANCHOR_FOUND_AT.
struct AnchorRecord {
    uint8_t bytes[kAnchorSize];
    int type() const { return bytes[ANCHOR_TYPE]; }
    int64_t data_position() const;  // absolute file position of the described data
    uint32_t data_length() const;
    uint32_t file_position() const;
    const uint8_t* payload() const { return bytes + ANCHOR_PAYLOAD; }
};

// Builds the 64 bytes of a record. A payload above 40 bytes is internal.
void anchor_make(uint8_t* record, int type, int32_t data_position, uint32_t data_length,
                 const void* payload, int payload_length);
// Writes one record at the stream's current position (write errors raise).
void write_anchor(Stream* stream, int type, int32_t data_position, uint32_t data_length,
                  const void* payload, int payload_length);
// True when the magic is in place and the check value matches.
bool anchor_is_valid(const uint8_t* record);
// Every record of a volume file, in file order (windows of 2,112 bytes every
// 2,048, records inside a found data range rejected, at most 1,024).
std::vector<AnchorRecord> scan_anchors(Stream* stream);

// The volume record (type 0) payload.
enum VolumeFlags : uint16_t {
    VOLUME_HEADER_OFFSET = 1,  // header_offset is valid
    VOLUME_LAST = 2,           // last volume; header_check is valid
    VOLUME_HEADER_BEGINS = 4,  // the archive header begins in this volume
};
inline constexpr int kVolumePayloadSize = 16;

struct VolumeRecord {
    uint32_t identifier = 0;
    uint16_t number = 0;
    uint16_t flags = 0;
    uint32_t header_offset = 0;  // within the data area
    uint32_t header_check = 0;   // CRC32 of the whole header stream
    uint32_t data_length = 0;    // the data area (anchor length field)
    int64_t data_position = 64;  // absolute file position of the data area
};

// Writes a volume record at the stream's current position.
void volume_record_write(Stream* stream, const VolumeRecord& record);
// The volume record of a volume file: the records are scanned in file order;
// a version record asking for more than 0x0101 is fatal (1034); the first
// volume record found is returned. False when there is none.
bool volume_record_find(Stream* stream, VolumeRecord* record);
