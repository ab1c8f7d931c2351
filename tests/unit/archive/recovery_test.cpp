// Recovery records: their sizes, their bytes, and reading a volume through
// them with damaged pieces, moved data and damaged or crafted anchors.
#include "archive/recovery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ui/output_capture.h"
#include "archive/anchor.h"
#include "catalogue_fixture.h"
#include "fs/file_record.h"
#include "stream/stream.h"

namespace {

using namespace archive_test;

constexpr size_t kPiece = 1024;

// Protected bytes that differ from piece to piece and within each piece.
std::string image_of(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

std::string with_records(const std::string& image) {
    Stream* stream = stream_of(image);
    recovery_add(stream);
    std::string out = stream_bytes(stream);
    strm_close(stream, 0);
    return out;
}

// Overwrites protected piece `piece` (of `size` protected bytes starting at
// `offset`) with other bytes.
void damage(std::string* bytes, size_t piece, size_t size, size_t offset = 0) {
    const size_t at = offset + piece * kPiece;
    for (size_t i = at; i < at + kPiece && i < offset + size; ++i)
        (*bytes)[i] = static_cast<char>((*bytes)[i] ^ (0x5A + i));
}

struct Reading {
    bool protected_stream = false;
    int32_t size = 0;
    std::string bytes;
    std::string out;  // what was printed
};

// Opens `file` through the recovery records and reads `count` bytes from
// `from` (all when count is -1).
Reading read_through(const std::string& file, int32_t from = 0, int32_t count = -1) {
    Reading r;
    OutputCapture capture(OutputCapture::pipe_output);
    Stream* volume = stream_of(file);
    Stream* stream = recovery_open(volume);
    r.protected_stream = stream != volume;
    EXPECT_EQ(recovery_volume(stream), volume);
    strm_get_size(stream, &r.size, 0);
    if (count < 0) count = r.size - from;
    r.bytes.assign(static_cast<size_t>(count), '\0');
    strm_seek(stream, from, 0);
    if (count > 0) {
        const int32_t got = strm_read(stream, r.bytes.data(), count, 0);
        r.bytes.resize(static_cast<size_t>(got));
    }
    strm_close(stream, 0);
    // The lines printed; the console may end an open line first.
    for (const char c : capture.take())
        if (c != '\n' || (!r.out.empty() && r.out.back() != '\n')) r.out += c;
    return r;
}

std::string recovered_note(unsigned long first) {
    char text[96];
    snprintf(text, sizeof text, "Damaged archive section %08lxH-%08lxH recovered\n", first,
             first + 1023);
    return text;
}

// Anchor records of the three parts, in file order: A front, A back,
// parity front, parity back, B front, B back.
std::vector<AnchorRecord> part_anchors(const std::string& file) {
    Stream* stream = stream_of(file);
    std::vector<AnchorRecord> out;
    for (const AnchorRecord& r : scan_anchors(stream))
        if (r.type() == ANCHOR_RECOVERY) out.push_back(r);
    strm_close(stream, 0);
    return out;
}

// Rewrites a found recovery anchor with changed fields (a valid record).
struct Crafted {
    int64_t displacement_shift = 0;
    int64_t length = -1;  // L
    int kind = -1;
    int groups = -1;
    int64_t data_length = -1;
};

void rewrite(std::string* file, const AnchorRecord& r, const Crafted& c) {
    uint8_t payload[12];
    memcpy(payload, r.payload(), 12);
    const auto at = static_cast<int64_t>(r.file_position());
    record_put32(payload, 0,
                 static_cast<uint32_t>(static_cast<int32_t>(record_get32(payload, 0)) +
                                       c.displacement_shift));
    if (c.length >= 0) record_put32(payload, 4, static_cast<uint32_t>(c.length));
    if (c.kind >= 0) record_put16(payload, 8, static_cast<uint16_t>(c.kind));
    if (c.groups >= 0) record_put16(payload, 10, static_cast<uint16_t>(c.groups));
    const uint32_t data_length =
        c.data_length >= 0 ? static_cast<uint32_t>(c.data_length) : r.data_length();
    uint8_t record[kAnchorSize];
    anchor_make(record, ANCHOR_RECOVERY, static_cast<int32_t>(r.data_position() - at),
                data_length, payload, 12);
    file->replace(static_cast<size_t>(at), kAnchorSize, bytes_of(record, kAnchorSize));
}

class RecoveryTest : public CatalogueFixture {};

TEST_F(RecoveryTest, SizesOfTheRecords) {
    EXPECT_EQ(recovery_groups(250000), 3);
    EXPECT_EQ(recovery_overhead(250000), 8019);
    struct Case {
        int64_t size;
        int groups;
    } groups[] = {{1, 1}, {99999, 1}, {100000, 2}, {3099999, 31}, {3100000, 32}, {40000000, 32}};
    for (const Case& c : groups) EXPECT_EQ(recovery_groups(c.size), c.groups) << c.size;

    // The largest protected size whose total fits: worked out by hand from
    // n x 2,055 + 6 x pieces + 384.
    struct Fit {
        int32_t space;
        int32_t fit;
    } fits[] = {
        {258019, 250000},  // the 250,000-byte volume exactly
        {258018, 249999},
        {10000, 7513},     // 8 pieces: 2,055 + 48 + 384
        {3000, 555},       // 1 piece: 2,055 + 6 + 384
        {2446, 1},
    };
    for (const Fit& f : fits) {
        const int32_t s = recovery_fit(f.space);
        EXPECT_EQ(s, f.fit) << f.space;
        EXPECT_LE(s + recovery_overhead(s), f.space) << f.space;
    }
    // Across a range of sizes the answer always fits and wastes little.
    for (int32_t space = 2446; space < 5000000; space = space * 3 / 2 + 7) {
        const int32_t s = recovery_fit(space);
        EXPECT_LE(s + recovery_overhead(s), space) << space;
        EXPECT_GT(s + recovery_overhead(s), space - space / 50 - 2100) << space;
    }
    EXPECT_EXIT(recovery_fit(2445), ::testing::ExitedWithCode(10), "Wrong program flow");
}

// The appended parts, checked against the format computed here.
TEST_F(RecoveryTest, AppendedPartsFollowTheFormat) {
    const std::string image = image_of(2 * kPiece + 100, 7);  // three pieces, one group
    std::string file;
    {
        OutputCapture capture(OutputCapture::pipe_output);
        file = with_records(image);
        EXPECT_EQ(capture.take(), "Adding data recovery records..done\n");
    }
    ASSERT_EQ(file.size(), image.size() + static_cast<size_t>(recovery_overhead(image.size())));
    EXPECT_EQ(file.substr(0, image.size()), image);

    std::string padded = image + std::string(3 * kPiece - image.size(), '\0');
    std::string list_a, list_b, p(1024, '\x61'), q(1031, '\x61');
    for (size_t k = 0; k < 3; ++k) {
        const std::string piece = padded.substr(k * kPiece, kPiece);
        const uint32_t c = crc32_bitwise(0xFFFFFFFFu, piece.data(), kPiece) ^ 0xAABBCCDDu;
        std::string v;
        put32(&v, c & 0xFFFFFF);
        list_a += v.substr(0, 3);
        v.clear();
        put32(&v, c >> 8);
        list_b += v.substr(0, 3);
        const std::string long_piece = piece + std::string(7, '\0');
        for (size_t j = 0; j < 1024; ++j) p[j] = static_cast<char>(p[j] ^ piece[j]);
        for (size_t j = 0; j < 1031; ++j)
            q[j] = static_cast<char>(q[j] ^ long_piece[(j + k) % 1031]);
    }
    const std::string parts[3] = {list_a, p + q, list_b};
    const int kinds[3] = {0, 2, 1};

    const std::vector<AnchorRecord> anchors = part_anchors(file);
    ASSERT_EQ(anchors.size(), 6u);
    size_t at = image.size();
    for (int i = 0; i < 3; ++i) {
        const AnchorRecord& front = anchors[2 * i];
        const AnchorRecord& back = anchors[2 * i + 1];
        const size_t length = parts[i].size();
        EXPECT_EQ(front.file_position(), at);
        EXPECT_EQ(back.file_position(), at + 64 + length);
        for (const AnchorRecord* r : {&front, &back}) {
            EXPECT_EQ(r->data_position(), static_cast<int64_t>(at + 64));
            EXPECT_EQ(r->data_length(), length);
            EXPECT_EQ(static_cast<int32_t>(record_get32(r->payload(), 0)),
                      -static_cast<int32_t>(r->file_position()));
            EXPECT_EQ(record_get32(r->payload(), 4), image.size());
            EXPECT_EQ(record_get16(r->payload(), 8), kinds[i]);
            EXPECT_EQ(record_get16(r->payload(), 10), 1);
        }
        EXPECT_EQ(file.substr(at + 64, length), parts[i]) << "part " << i;
        at += 128 + length;
    }
    EXPECT_EQ(at, file.size());
}

TEST_F(RecoveryTest, IntactVolumeReadsAsItsProtectedBytes) {
    const std::string image = image_of(5000, 1);
    const Reading r = read_through(with_records(image));
    EXPECT_TRUE(r.protected_stream);
    EXPECT_EQ(r.size, 5000);
    EXPECT_EQ(r.bytes, image);
    EXPECT_EQ(r.out, "");
    // Reads are clipped to the protected bytes.
    const Reading tail = read_through(with_records(image), 4990, 100);
    EXPECT_EQ(tail.bytes, image.substr(4990));
}

// Damaged pieces of one group (all pieces share slot 0), and of a slot of a
// three-group volume.
TEST_F(RecoveryTest, DamagedPiecesAreRebuilt) {
    struct Case {
        const char* what;
        size_t size;
        std::vector<size_t> damaged;
        bool repaired;
    } cases[] = {
        {"first", 30000, {0}, true},
        {"middle", 30000, {14}, true},
        {"last, partly used", 30000, {29}, true},
        {"two neighbours", 30000, {3, 4}, true},
        {"first and last", 30000, {0, 29}, true},
        {"three", 30000, {3, 4, 20}, false},
        {"two of slot 2, three groups", 250000, {2, 5}, true},
        {"three groups, one each", 250000, {0, 4, 8}, true},
        {"three of slot 1", 250000, {1, 4, 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = image_of(c.size, 3);
        std::string file = with_records(image);
        for (size_t k : c.damaged) damage(&file, k, c.size);
        const Reading r = read_through(file);
        ASSERT_TRUE(r.protected_stream);
        if (c.repaired) {
            EXPECT_TRUE(r.bytes == image);
            std::string notes;
            for (size_t k : c.damaged) notes += recovered_note(k * kPiece);
            EXPECT_EQ(r.out, notes);
        } else {
            // Passed through as damaged, nothing reported.
            EXPECT_TRUE(r.bytes == file.substr(0, c.size));
            EXPECT_EQ(r.out, "");
        }
    }
}

// Rebuilding the second of two damaged pieces works whichever of the two is
// asked for: rounds one apart in both directions (d = 1 and d = 1,030).
TEST_F(RecoveryTest, TwoDamagedPiecesEitherWay) {
    const std::string image = image_of(40 * kPiece, 11);
    std::string file = with_records(image);
    damage(&file, 17, image.size());
    damage(&file, 18, image.size());
    for (size_t k : {17u, 18u}) {
        const Reading r = read_through(file, static_cast<int32_t>(k * kPiece), kPiece);
        EXPECT_TRUE(r.bytes == image.substr(k * kPiece, kPiece)) << k;
        EXPECT_EQ(r.out, recovered_note(k * kPiece));
    }
    // Far apart in the slot as well.
    std::string far = with_records(image);
    damage(&far, 1, image.size());
    damage(&far, 39, image.size());
    EXPECT_TRUE(read_through(far).bytes == image);
}

// Two damaged pieces of one slot in the same round leave P and Q without the
// difference that tells them apart: not rebuilt, passed on as they are. The
// smallest volume where that happens holds 32 groups times 1,031 rounds.
TEST_F(RecoveryTest, TwoDamagedPiecesOfTheSameRoundAreNotRebuilt) {
    const size_t groups = 32;
    const size_t pieces = groups * 1031 + 2 * groups;
    const std::string image = image_of(pieces * kPiece, 13);
    std::string file = with_records(image);
    const size_t first = 5;
    const size_t second = first + groups * 1031;  // same slot, same round
    damage(&file, first, image.size());
    damage(&file, second, image.size());
    for (size_t k : {first, second}) {
        const Reading r = read_through(file, static_cast<int32_t>(k * kPiece), kPiece);
        EXPECT_TRUE(r.bytes == file.substr(k * kPiece, kPiece)) << k;
        EXPECT_EQ(r.out, "") << k;
    }
    // One round further apart, the same two pieces come back.
    std::string apart = with_records(image);
    damage(&apart, first, image.size());
    damage(&apart, second + groups, image.size());
    const Reading r = read_through(apart, static_cast<int32_t>(first * kPiece), kPiece);
    EXPECT_TRUE(r.bytes == image.substr(first * kPiece, kPiece));
}

TEST_F(RecoveryTest, MovedDataIsFoundThroughTheDisplacement) {
    const std::string image = image_of(9000, 5);
    std::string file = std::string(333, 'x') + with_records(image);
    damage(&file, 4, image.size(), 333);
    const Reading r = read_through(file);
    ASSERT_TRUE(r.protected_stream);
    EXPECT_EQ(r.size, 9000);
    EXPECT_TRUE(r.bytes == image);
    EXPECT_EQ(r.out, recovered_note(333 + 4 * kPiece));
}

// A volume that stores another one with its records: only the records after
// the protected bytes count, also when the volume record is damaged.
TEST_F(RecoveryTest, RecordsInsideTheProtectedBytesAreNotUsed) {
    const std::string image = "head" + with_records(image_of(6000, 21)) + image_of(3000, 22);
    std::string file = with_records(image);
    damage(&file, 0, image.size());
    const Reading r = read_through(file);
    EXPECT_EQ(r.size, static_cast<int32_t>(image.size()));
    EXPECT_TRUE(r.bytes == image);
    EXPECT_EQ(r.out, recovered_note(0));
}

TEST_F(RecoveryTest, OneAnchorOfEachPartIsEnough) {
    const std::string image = image_of(9000, 9);
    const std::string intact = with_records(image);
    const std::vector<AnchorRecord> anchors = part_anchors(intact);
    ASSERT_EQ(anchors.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        std::string file = intact;
        file.replace(anchors[i].file_position(), 64, std::string(64, '\0'));
        damage(&file, 2, image.size());
        const Reading r = read_through(file);
        EXPECT_TRUE(r.protected_stream) << i;
        EXPECT_TRUE(r.bytes == image) << i;
    }
    // One check list is enough; the parity part is not optional.
    struct Gone {
        size_t first;
        bool protected_stream;
    } gone[] = {{0, true}, {4, true}, {2, false}};
    for (const Gone& g : gone) {
        std::string file = intact;
        for (size_t i = g.first; i < g.first + 2; ++i)
            file.replace(anchors[i].file_position(), 64, std::string(64, '\0'));
        damage(&file, 8, image.size());
        const Reading r = read_through(file);
        EXPECT_EQ(r.protected_stream, g.protected_stream) << g.first;
        EXPECT_EQ(r.bytes == image, g.protected_stream) << g.first;
    }
}

// Crafted or cut-off records never lead outside the file: the volume is read
// as it is.
TEST_F(RecoveryTest, UnusableRecordsLeaveThePlainStream) {
    const std::string image = image_of(9000, 13);
    const std::string intact = with_records(image);
    const std::vector<AnchorRecord> anchors = part_anchors(intact);
    ASSERT_EQ(anchors.size(), 6u);
    const int64_t size = static_cast<int64_t>(intact.size());
    struct Case {
        const char* what;
        size_t anchor;
        Crafted change;
    } cases[] = {
        {"no groups", 0, {.groups = 0}},
        {"groups not those of L", 2, {.groups = 2}},
        {"huge L", 0, {.length = 0x7FFFFFF0}},
        {"L of zero", 0, {.length = 0}},
        {"L disagrees between parts", 4, {.length = 8000}},
        {"parity length", 2, {.data_length = 2056}},
        {"list length", 5, {.data_length = 3 * 9 + 3}},
        {"unknown kind", 4, {.kind = 7}},
        {"displacement before the file", 5, {.displacement_shift = -1}},
        {"displacement past the file", 5, {.displacement_shift = size}},
        {"protected range past the end", 5, {.displacement_shift = size - 9000 + 1}},
        {"displacements disagree", 0, {.displacement_shift = 1}},
        {"huge L last", 5, {.length = 0x7FFFFFF0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = intact;
        rewrite(&file, anchors[c.anchor], c.change);
        damage(&file, 3, image.size());
        const Reading r = read_through(file);
        EXPECT_FALSE(r.protected_stream);
        EXPECT_EQ(r.size, static_cast<int32_t>(file.size()));
        EXPECT_TRUE(r.bytes == file);
    }
    // Cut off inside list B: list A and the parity still repair.
    std::string cut = intact.substr(0, intact.size() - 70);
    damage(&cut, 3, image.size());
    const Reading r = read_through(cut);
    EXPECT_TRUE(r.protected_stream);
    EXPECT_TRUE(r.bytes == image);
    // Cut off inside the parity: nothing to repair with.
    std::string short_parity = intact.substr(0, anchors[2].file_position() + 100);
    EXPECT_FALSE(read_through(short_parity).protected_stream);
}

}  // namespace
