// Anchor records: building, checking and finding them in a volume file, and
// the volume record carried by the first one.
#include "archive/anchor.h"

#include <cstring>

#include "archive/catalogue.h"
#include "archive/volumes.h"
#include "fs/file_record.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"
#include "stream/stream.h"

namespace {

constexpr int32_t kWindowStep = 2048;
// A record that starts at 2047, the last position a full window tests, ends at 2111 and so still
// fits into the 2,112 bytes read.
constexpr int32_t kWindowSize = kWindowStep + kAnchorSize;  // neighbours overlap by one record
constexpr int kCheckRotation = 21;

constexpr int kMsgVersionNeeded = 1034;
constexpr int kMsgHeaderDamaged = 1064;

// Works on a copy because the check field has to count as zero while the caller's record stays
// untouched. Making and checking both go through here, so they cannot drift apart.
uint32_t anchor_check(const uint8_t* record) {
    uint8_t copy[kAnchorSize];
    memcpy(copy, record, kAnchorSize);
    record_put32(copy, ANCHOR_CHECK, 0);
    const uint32_t c = crc32_update(0xFFFFFFFFu, copy, kAnchorSize);
    return c << kCheckRotation | c >> (32 - kCheckRotation);
}

// The data range [start, end) a found record describes.
struct Range {
    int64_t start;
    int64_t end;
};

// The sum is formed in 64 bits, so a position near the 32-bit limit plus a large length does not
// wrap. A length of 0 gives an empty range.
Range range_of(const AnchorRecord& record) {
    const int64_t start = record.data_position();
    return {start, start + record.data_length()};
}

// The whole span must lie in the data of a single record; two neighbouring ranges are not joined.
bool inside_any(const std::vector<AnchorRecord>& found, int64_t start, int64_t end) {
    for (const AnchorRecord& r : found) {
        const Range range = range_of(r);
        if (range.start <= start && end <= range.end) return true;
    }
    return false;
}

// Ranges are half-open and empty ones are passed over. With data at 64 to 1064, a record at 1063
// overlaps and one at 1064 does not.
bool overlaps_any(const std::vector<AnchorRecord>& found, int64_t start, int64_t end) {
    for (const AnchorRecord& r : found) {
        const Range range = range_of(r);
        if (range.start < range.end && start < range.end && range.start < end) return true;
    }
    return false;
}

[[noreturn]] void volume_record_damaged() {
    error_set(0, -1, kMsgHeaderDamaged);
    frame_raise(UNWIND_DAMAGED);
}

}  // namespace

// The stored field is signed: the cast through int32_t makes 0xFFFFFFC0 read as -64, which is data
// that begins before the record.
int64_t AnchorRecord::data_position() const {
    return static_cast<int32_t>(record_get32(bytes, ANCHOR_POSITION));
}

uint32_t AnchorRecord::data_length() const {
    return record_get32(bytes, ANCHOR_LENGTH);
}

uint32_t AnchorRecord::file_position() const {
    return record_get32(bytes, ANCHOR_FOUND_AT);
}

void anchor_make(uint8_t* record, int type, int32_t data_position, uint32_t data_length,
                 const void* payload, int payload_length) {
    NUX_CHECK(payload_length >= 0 && payload_length <= kAnchorPayloadMax);
    NUX_CHECK(type >= 0 && type <= 0xFF);
    NUX_CHECK(payload_length == 0 || payload != nullptr);
    // Clearing first leaves the unused payload bytes and the found-at field zero, so equal
    // arguments give equal records.
    memset(record, 0, kAnchorSize);
    record_put32(record, ANCHOR_POSITION, static_cast<uint32_t>(data_position));
    record_put32(record, ANCHOR_LENGTH, data_length);
    record[ANCHOR_TYPE] = static_cast<uint8_t>(type);
    memcpy(record + ANCHOR_MAGIC_AT, kAnchorMagic, sizeof kAnchorMagic);
    // The payload pointer may be null when the length is 0, and memcpy must not be given a null
    // pointer.
    if (payload_length > 0) memcpy(record + ANCHOR_PAYLOAD, payload, payload_length);
    // Has to be the last write, because the check covers all the other bytes of the record.
    record_put32(record, ANCHOR_CHECK, anchor_check(record));
}

void write_anchor(Stream* stream, int type, int32_t data_position, uint32_t data_length,
                  const void* payload, int payload_length) {
    uint8_t record[kAnchorSize];
    anchor_make(record, type, data_position, data_length, payload, payload_length);
    strm_write(stream, record, kAnchorSize, STRM_EXACT);
}

bool anchor_is_valid(const uint8_t* record) {
    if (memcmp(record + ANCHOR_MAGIC_AT, kAnchorMagic, sizeof kAnchorMagic) != 0) return false;
    return record_get32(record, ANCHOR_CHECK) == anchor_check(record);
}

// Reads the file window by window and tests each byte position that may start a record. Data of
// records already accepted is passed over, so bytes in it that look like a record, say from a
// stored volume file, are not reported.
std::vector<AnchorRecord> scan_anchors(Stream* stream) {
    std::vector<AnchorRecord> found;
    int32_t size = 0;
    strm_get_size(stream, &size, 0);
    uint8_t window[kWindowSize];
    // The offset has 64 bits because the step past the last window of a file near 2 GB would
    // overflow an int32_t.
    for (int64_t offset = 0; offset < size; offset += kWindowStep) {
        const int32_t length =
            static_cast<int32_t>(size - offset < kWindowSize ? size - offset : kWindowSize);
        // The tail needs no test of its own. In a file of 2,100 bytes the first window tests up to
        // 2036, the last place where a record fits, and the second would hold only 52 bytes.
        if (length < kAnchorSize) break;
        // Saves the read: any candidate in this window would be turned down by overlaps_any below.
        if (inside_any(found, offset, offset + length)) continue;
        strm_seek(stream, static_cast<int32_t>(offset), 0);
        strm_read(stream, window, length, STRM_EXACT);
        // Positions from kWindowStep on belong to the next window, which
        // tests them; the last window tests up to its end.
        int32_t last = length - kAnchorSize;
        if (last >= kWindowStep) last = kWindowStep - 1;
        for (int32_t at = 0; at <= last; ++at) {
            const uint8_t* candidate = window + at;
            // One byte is compared first, so the full magic and the CRC are worked out for few
            // positions.
            if (candidate[ANCHOR_MAGIC_AT] != kAnchorMagic[0] || !anchor_is_valid(candidate))
                continue;
            const int64_t position = offset + at;
            if (overlaps_any(found, position, position + kAnchorSize)) continue;
            AnchorRecord record;
            memcpy(record.bytes, candidate, kAnchorSize);
            const int64_t relative = static_cast<int32_t>(record_get32(candidate, ANCHOR_POSITION));
            // Turns the relative position into an absolute one: a record at 4096 with 64 stored
            // gets 4160, with -512 it gets 3584. The check value is not renewed, so
            // anchor_is_valid is meant for records as read from the file, not for these results.
            record_put32(record.bytes, ANCHOR_POSITION, static_cast<uint32_t>(position + relative));
            record_put32(record.bytes, ANCHOR_FOUND_AT, static_cast<uint32_t>(position));
            found.push_back(record);
            if (static_cast<int>(found.size()) == kAnchorScanLimit) return found;
        }
    }
    return found;
}

void volume_record_write(Stream* stream, const VolumeRecord& record) {
    uint8_t payload[kVolumePayloadSize];
    record_put32(payload, 0, record.identifier);
    record_put16(payload, 4, record.number);
    record_put16(payload, 6, record.flags);
    record_put32(payload, 8, record.header_offset);
    record_put32(payload, 12, record.header_check);
    // The relative position is kAnchorSize because the data area starts right behind the record;
    // volume_record_find insists on the same distance.
    write_anchor(stream, ANCHOR_VOLUME, kAnchorSize, record.data_length, payload,
                 kVolumePayloadSize);
}

// Fills the caller's record only after all the checks have passed; on false or a raised error it
// is left as it was.
bool volume_record_find(Stream* stream, VolumeRecord* record) {
    const std::vector<AnchorRecord> found = scan_anchors(stream);
    for (const AnchorRecord& anchor : found) {
        if (anchor.type() == ANCHOR_VERSION) {
            const uint16_t needed = record_get16(anchor.payload(), 0);
            if (needed > kVersionReadable) {
                // The version holds the major number in the high byte and the minor in the low
                // one, so 0x0102 is reported as 1 and 2.
                error_set(0, -1, kMsgVersionNeeded, needed >> 8, needed & 0xFF);
                frame_raise(UNWIND_ERROR);
            }
            continue;
        }
        if (anchor.type() != ANCHOR_VOLUME) continue;
        // The data area follows the record inside the file; the header offset
        // lies inside the data area.
        int32_t size = 0;
        strm_get_size(stream, &size, 0);
        const uint8_t* payload = anchor.payload();
        VolumeRecord out;
        out.identifier = record_get32(payload, 0);
        out.number = record_get16(payload, 4);
        out.flags = record_get16(payload, 6);
        out.header_offset = record_get32(payload, 8);
        out.header_check = record_get32(payload, 12);
        out.data_length = anchor.data_length();
        out.data_position = anchor.data_position();
        // The sums are 64-bit, so a huge length cannot wrap past the size test. A record at 0 with
        // 1,000 bytes of data must give position 64 and needs a file of at least 1,064 bytes; a
        // longer file is accepted. The header offset counts only when its flag is set, and may
        // equal the data length.
        if (out.data_position != int64_t{anchor.file_position()} + kAnchorSize ||
            out.data_position + out.data_length > size || out.number > kVolumeMaxNumber ||
            ((out.flags & VOLUME_HEADER_OFFSET) != 0 && out.header_offset > out.data_length))
            volume_record_damaged();
        *record = out;
        return true;
    }
    return false;
}
