// Recovery records: three parts appended to a completed volume file (check
// list A, the parity slots, check list B), each between two anchor records,
// and the reader that checks every 1 KiB piece and rebuilds damaged ones.
#include "archive/recovery.h"

#include <cstring>
#include <vector>

#include "archive/anchor.h"
#include "fs/file_record.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "stream/stream.h"
#include "ui/notify.h"

namespace {

constexpr int kMsgAddingRecords = 2128;
constexpr int kMsgDone = 2129;

// 1031 is 1024 plus 7 and is prime, so stepping round it by any distance from 1 to 1030 visits
// every index. The rebuild of two damaged pieces depends on this.
constexpr int32_t kRound = 1031;  // Q length and the number of rounds
constexpr uint32_t kCheckMask = 0xAABBCCDDu;
constexpr uint8_t kStart = 0x61;  // starting value of P and Q bytes
constexpr int kPayloadSize = 12;

// The values are written to the file and also index the part tables in recovery_open, so they must
// stay 0 to 2.
enum PartKind : uint16_t { PART_LIST_A = 0, PART_LIST_B = 1, PART_PARITY = 2 };

// Rounds up: 2048 bytes make two pieces and 2049 make three.
int64_t piece_count(int64_t protected_size) {
    return (protected_size + kRecoveryPiece - 1) / kRecoveryPiece;
}

// Covers exactly 1024 bytes, so a short last piece must be padded with zeros in the same way when
// written and when checked.
uint32_t piece_code(const uint8_t* piece) {
    return crc32_update(0xFFFFFFFFu, piece, kRecoveryPiece) ^ kCheckMask;
}

void put24(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
}

uint32_t get24(const uint8_t* at) {
    return at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16;
}

// Q[j] ^= piece[(j + round) mod 1031] for every j; the piece is 1,031 bytes.
void fold_rotated(uint8_t* q, const uint8_t* piece, int32_t round) {
    for (int32_t j = 0; j < kRound; ++j) q[j] ^= piece[(j + round) % kRound];
}

// Writes an anchor, the part and a second anchor. Each anchor gives the distance to the data from
// its own place, ahead of it or behind it, so one surviving anchor is enough to find the part.
void write_part(Stream* volume, uint16_t kind, int32_t protected_size, int32_t groups,
                const std::vector<uint8_t>& part) {
    const auto length = static_cast<int32_t>(part.size());
    uint8_t payload[kPayloadSize];
    int32_t at = 0;
    strm_tell(volume, &at, 0);
    // Stores the anchor's position negated, so a reader can tell how far the volume was shifted.
    // An anchor written at 5000 but found at 5300 means that 300 bytes stand in front.
    record_put32(payload, 0, static_cast<uint32_t>(-at));
    record_put32(payload, 4, static_cast<uint32_t>(protected_size));
    record_put16(payload, 8, kind);
    record_put16(payload, 10, static_cast<uint16_t>(groups));
    write_anchor(volume, ANCHOR_RECOVERY, kAnchorSize, static_cast<uint32_t>(length), payload,
                 kPayloadSize);
    strm_write(volume, part.data(), length, STRM_EXACT);
    // The second anchor has its own position, so the payload must be updated before it is written.
    strm_tell(volume, &at, 0);
    record_put32(payload, 0, static_cast<uint32_t>(-at));
    write_anchor(volume, ANCHOR_RECOVERY, -length, static_cast<uint32_t>(length), payload,
                 kPayloadSize);
}

// The stream over the protected bytes of a volume file.
class ProtectedStream final : public Stream {
  public:
    ProtectedStream(Stream* volume, int64_t displacement, int32_t length, int32_t groups)
        : volume_(volume), displacement_(displacement), length_(length), groups_(groups),
          pieces_(static_cast<int32_t>(piece_count(length))) {}

    std::vector<uint8_t> list_a, list_b, parity;

    int32_t op_read(void* buffer, int32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int32_t done = 0;
        // Serves at most one piece per round. A read of 100 bytes at position 1000 takes 24 from
        // piece 0 and 76 from piece 1. At the end the count comes back short, or 0.
        while (done < count && position_ < length_) {
            const int32_t k = position_ / kRecoveryPiece;
            load(k);
            const int32_t within = position_ % kRecoveryPiece;
            int32_t n = kRecoveryPiece - within;
            if (n > count - done) n = count - done;
            if (n > length_ - position_) n = length_ - position_;
            memcpy(out + done, cache_ + within, static_cast<size_t>(n));
            done += n;
            position_ += n;
        }
        return done;
    }
    int32_t op_seek(int32_t position) override {
        // Positions past the end are accepted; reading there returns 0 bytes.
        if (position < 0) return -1;
        position_ = position;
        return 0;
    }
    int32_t op_tell(int32_t* position) override {
        *position = position_;
        return 0;
    }
    int32_t op_get_size(int32_t* size) override {
        *size = length_;
        return 0;
    }
    int32_t op_close() override {
        return strm_close(volume_, STRM_TOLERATE);
    }

    Stream* volume() const { return volume_; }

  private:
    // Piece k as it stands in the file, zero-padded to 1,031 bytes.
    void read_raw(int32_t k, uint8_t* piece) {
        memset(piece, 0, kRound);
        const int64_t offset = int64_t{k} * kRecoveryPiece;
        const int64_t left = length_ - offset;
        const auto count = static_cast<int32_t>(left < kRecoveryPiece ? left : kRecoveryPiece);
        strm_seek(volume_, static_cast<int32_t>(displacement_ + offset), 0);
        strm_read(volume_, piece, count, STRM_EXACT);
    }

    // Code 0x12345678 is kept as 0x345678 in list A and 0x123456 in list B. One match is enough,
    // so damage to one list does not condemn a sound piece.
    bool good(int32_t k, const uint8_t* piece) const {
        const uint32_t code = piece_code(piece);
        const size_t at = size_t{3} * static_cast<size_t>(k);
        if (!list_a.empty() && get24(list_a.data() + at) == (code & 0xFFFFFFu)) return true;
        return !list_b.empty() && get24(list_b.data() + at) == code >> 8;
    }

    // Pieces of one slot get successive rounds. With 11 groups, piece 25 is in slot 3 with round
    // 2.
    int32_t round_of(int32_t k) const { return (k / groups_) % kRound; }

    // A rebuilt piece must be zero past the protected bytes and in the seven
    // bytes that pad it to 1,031, and must match its check value.
    bool acceptable(int32_t k, const uint8_t* piece) const {
        const int64_t used = length_ - int64_t{k} * kRecoveryPiece;
        const int32_t from = used < kRecoveryPiece ? static_cast<int32_t>(used) : kRecoveryPiece;
        for (int32_t j = from; j < kRound; ++j) {
            if (piece[j] != 0) return false;
        }
        return good(k, piece);
    }

    // Rebuilds damaged piece k into `piece` from its slot; false when it
    // cannot be rebuilt.
    bool rebuild(int32_t k, uint8_t* piece) {
        const int32_t slot = k % groups_;
        // Stored P has 1024 bytes, so the seven padding bytes stay zero, as the check of the
        // result requires.
        uint8_t p[kRound] = {};
        uint8_t q[kRound];
        const uint8_t* stored = parity.data() + size_t{kRecoverySlotBytes} * slot;
        for (int32_t j = 0; j < kRecoveryPiece; ++j) p[j] = stored[j] ^ kStart;
        for (int32_t j = 0; j < kRound; ++j) q[j] = stored[kRecoveryPiece + j] ^ kStart;
        int32_t other = -1;
        uint8_t member[kRound];
        for (int32_t i = slot; i < pieces_; i += groups_) {
            if (i == k) continue;
            read_raw(i, member);
            if (!good(i, member)) {
                if (other >= 0) return false;  // a third damaged piece
                other = i;
                continue;
            }
            for (int32_t j = 0; j < kRecoveryPiece; ++j) p[j] ^= member[j];
            fold_rotated(q, member, round_of(i));
        }
        if (other < 0) {
            memcpy(piece, p, kRound);
            return acceptable(k, piece);
        }
        const int32_t h = round_of(k);
        const int32_t g = round_of(other);
        // Equal rotations would make Q repeat what P says, leaving nothing to separate the two
        // pieces with.
        if (h == g) return false;
        // Rounds 2 and 5 give d = 1028. The unwinding then starts at index 1030 - 1028 = 2, whose
        // partner is the known zero at 1030.
        const int32_t d = (h - g + kRound) % kRound;
        // p[j] ^ q[j - g] leaves X[j] ^ X[j + d]; X[1,030] is zero padding,
        // so stepping back by d from there unwinds the whole piece.
        for (int32_t j = 0; j < kRound; ++j) piece[j] = p[j] ^ q[(j - g + kRound) % kRound];
        int32_t position = kRound - 1;
        uint8_t running = 0;
        for (int32_t step = 0; step < kRound; ++step) {
            position = (position - d + kRound) % kRound;
            running ^= piece[position];
            piece[position] = running;
        }
        return acceptable(k, piece);
    }

    // Keeps one piece, so that small reads do not repeat the check or a rebuild, which reads the
    // whole slot. A piece that cannot be rebuilt is handed on as the file holds it.
    void load(int32_t k) {
        if (k == cached_) return;
        uint8_t piece[kRound];
        read_raw(k, piece);
        if (!good(k, piece)) {
            uint8_t rebuilt[kRound];
            if (rebuild(k, rebuilt)) {
                memcpy(piece, rebuilt, kRound);
                const int64_t from = displacement_ + int64_t{k} * kRecoveryPiece;
                note_recovered_section(static_cast<unsigned long>(from),
                                       static_cast<unsigned long>(from + kRecoveryPiece - 1));
            }
        }
        memcpy(cache_, piece, kRecoveryPiece);
        cached_ = k;
    }

    Stream* volume_;
    int64_t displacement_;
    int32_t length_;
    int32_t groups_;
    int32_t pieces_;
    int32_t position_ = 0;
    // Starts at -1 because 0 is a valid piece number.
    int32_t cached_ = -1;
    uint8_t cache_[kRecoveryPiece] = {};
};

struct PartFields {
    int64_t displacement;
    int64_t length;
    int kind;
    int groups;
};

// The position found plus the negated position written gives the start of the protected bytes in
// this file.
PartFields fields_of(const AnchorRecord& record) {
    const uint8_t* payload = record.payload();
    const auto minus_position = static_cast<int32_t>(record_get32(payload, 0));
    return {int64_t{record.file_position()} + minus_position, record_get32(payload, 4),
            record_get16(payload, 8), record_get16(payload, 10)};
}

}  // namespace

// One slot for each started 100,000 bytes, up to 32: 99,999 bytes give 1, 250,000 give 3, and
// 3,100,000 or more give 32. recovery_open compares the stored count with this, so changing the
// formula makes existing records unusable.
int32_t recovery_groups(int64_t protected_size) {
    const int64_t hundreds = protected_size / 100000;
    return hundreds <= 30 ? static_cast<int32_t>(hundreds + 1) : 32;
}

// Each piece costs three bytes in each of two lists, and three parts have two anchors each. For
// 250,000 bytes that is 3 slots, 6 * 245 bytes and 6 anchors.
int64_t recovery_overhead(int64_t protected_size) {
    return int64_t{recovery_groups(protected_size)} * kRecoverySlotBytes +
           6 * piece_count(protected_size) + 6 * kAnchorSize;
}

// Finds a protected size that fits into size together with its records, coming down from above. An
// excess of 5000 takes off 50 bytes, and one below 200 takes off a single byte. A size too small
// for any records fails the check.
int32_t recovery_fit(int32_t size) {
    int64_t s = size;
    for (;;) {
        NUX_CHECK(s > 0);
        const int64_t total = s + recovery_overhead(s);
        if (total <= size) return static_cast<int32_t>(s);
        const int64_t step = (total - size) / 100;
        s -= step > 1 ? step : 1;
    }
}

// Expects a finished, non-empty volume: bytes changed later would no longer match their checks.
void recovery_add(Stream* volume) {
    msg_print(kMsgAddingRecords);
    int32_t length = 0;
    strm_get_size(volume, &length, 0);
    NUX_CHECK(length > 0);
    const int32_t groups = recovery_groups(length);
    const auto pieces = static_cast<int32_t>(piece_count(length));
    std::vector<uint8_t> list_a(size_t{3} * static_cast<size_t>(pieces));
    std::vector<uint8_t> list_b(list_a.size());
    std::vector<uint8_t> parity(size_t{kRecoverySlotBytes} * static_cast<size_t>(groups), kStart);
    uint8_t piece[kRound];
    strm_seek(volume, 0, 0);
    for (int32_t k = 0; k < pieces; ++k) {
        memset(piece, 0, kRound);
        const int32_t left = length - k * kRecoveryPiece;
        strm_read(volume, piece, left < kRecoveryPiece ? left : kRecoveryPiece, STRM_EXACT);
        const uint32_t code = piece_code(piece);
        put24(list_a.data() + size_t{3} * k, code & 0xFFFFFFu);
        put24(list_b.data() + size_t{3} * k, code >> 8);
        // Neighbouring pieces go to different slots. With 3 groups, pieces 4, 5 and 6 go to slots
        // 1, 2 and 0, so a run of damage is spread out, and each slot can rebuild up to two
        // pieces.
        uint8_t* slot = parity.data() + size_t{kRecoverySlotBytes} * (k % groups);
        for (int32_t j = 0; j < kRecoveryPiece; ++j) slot[j] ^= piece[j];
        fold_rotated(slot + kRecoveryPiece, piece, (k / groups) % kRound);
    }
    strm_seek(volume, length, 0);
    // The parity stands between the two lists, so one damaged stretch has to cross all of it to
    // hit both.
    write_part(volume, PART_LIST_A, length, groups, list_a);
    write_part(volume, PART_PARITY, length, groups, parity);
    write_part(volume, PART_LIST_B, length, groups, list_b);
    msg_print(kMsgDone);
}

// Returns the volume itself when no usable records are found, and otherwise a wrapper that owns
// it. Callers must go on with the returned stream.
Stream* recovery_open(Stream* volume) {
    const std::vector<AnchorRecord> found = scan_anchors(volume);
    int32_t size = 0;
    strm_get_size(volume, &size, 0);
    // The records are appended after the protected bytes: the last one found
    // describes them, and records inside the protected range (an archive
    // stored in this one) are not this volume's.
    const AnchorRecord* last = nullptr;
    for (const AnchorRecord& record : found)
        if (record.type() == ANCHOR_RECOVERY) last = &record;
    if (last == nullptr) return volume;
    const PartFields base = fields_of(*last);
    // These tests also protect later steps: the length fits an int32_t because it lies within the
    // file, and the group count is between 1 and 32, so it can be divided by.
    if (base.length <= 0 || base.displacement < 0 || base.displacement + base.length > size ||
        base.groups != recovery_groups(base.length))
        return volume;
    const AnchorRecord* parts[3] = {};
    for (const AnchorRecord& record : found) {
        if (record.type() != ANCHOR_RECOVERY ||
            record.file_position() < base.displacement + base.length)
            continue;
        const PartFields f = fields_of(record);
        // The kind must be checked before it is used as an index into parts.
        if (f.displacement != base.displacement || f.length != base.length ||
            f.groups != base.groups || f.kind > PART_PARITY)
            return volume;
        const int64_t expected = f.kind == PART_PARITY
                                     ? int64_t{kRecoverySlotBytes} * f.groups
                                     : 3 * piece_count(f.length);
        if (record.data_length() != expected) return volume;
        // A part cut off by the end of the file is missing.
        const int64_t start = record.data_position();
        if (start < base.displacement + base.length || start + expected > size) continue;
        // Both anchors of a part describe the same data, so the first usable one is taken.
        if (parts[f.kind] == nullptr) parts[f.kind] = &record;
    }
    // Parity is useless without a list to tell which pieces are damaged, but one list will do.
    if (parts[PART_PARITY] == nullptr ||
        (parts[PART_LIST_A] == nullptr && parts[PART_LIST_B] == nullptr))
        return volume;

    auto* stream = strm_new<ProtectedStream>(StreamHeap::general, volume, base.displacement,
                                             static_cast<int32_t>(base.length),
                                             static_cast<int32_t>(base.groups));
    // The order must follow the values of PartKind.
    std::vector<uint8_t>* targets[3] = {&stream->list_a, &stream->list_b, &stream->parity};
    for (int kind = 0; kind < 3; ++kind) {
        if (parts[kind] == nullptr) continue;
        std::vector<uint8_t>& target = *targets[kind];
        target.resize(parts[kind]->data_length());
        strm_seek(volume, static_cast<int32_t>(parts[kind]->data_position()), 0);
        strm_read(volume, target.data(), static_cast<int32_t>(target.size()), STRM_EXACT);
    }
    return stream;
}

// Gives access to the file beneath the wrapper; a stream of another kind is returned unchanged.
Stream* recovery_volume(Stream* stream) {
    auto* protected_stream = dynamic_cast<ProtectedStream*>(stream);
    return protected_stream != nullptr ? protected_stream->volume() : stream;
}
