// Anchor records: their bytes, their check, finding them in a volume file,
// and the volume record.
#include "archive/anchor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue_fixture.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "stream/stream.h"

namespace {

using namespace archive_test;

// Searched for in the standard error of the exiting process by the death test below.
const char kInternal[] = "Wrong program flow detected";

// Holds a zero byte, so it is copied with its explicit length of 6 and not as a string.
const uint8_t kMagic[6] = {0x1A, 'N', 'u', 'x', 0x1B, 0x00};

// The stored check of 64 record bytes, from the test's own CRC.
uint32_t expected_check(std::string record) {
    // The check cannot cover itself, so its four bytes count as zero. The record is passed by
    // value, which leaves the caller's bytes alone.
    for (int i = 0; i < 4; ++i) record[static_cast<size_t>(i)] = 0;
    const uint32_t c = crc32_bitwise(0xFFFFFFFFu, record.data(), record.size());
    // Rotates the CRC left by 21 bits, the same as right by 11: a CRC of 1 would be stored as
    // 0x00200000.
    return c << 21 | c >> 11;
}

// A record laid out by hand: every field at its offset, the check last.
std::string hand_record(uint8_t type, int32_t position, uint32_t length,
                        const std::string& payload) {
    // Offsets: check 0, position 4, length 8, type 12, magic 14, payload 24. Bytes 13 and 20 to 23
    // stay zero, as does the payload area after a short payload. A payload may have at most 64 -
    // 24 = 40 bytes; a longer one would make the string grow past 64.
    std::string r(64, '\0');
    std::string head;
    put32(&head, static_cast<uint32_t>(position));
    put32(&head, length);
    r.replace(4, 8, head);
    r[12] = static_cast<char>(type);
    r.replace(14, 6, reinterpret_cast<const char*>(kMagic), 6);
    r.replace(24, payload.size(), payload);
    std::string check;
    // Must come after all other fields are in place, because the check covers them.
    put32(&check, expected_check(r));
    r.replace(0, 4, check);
    return r;
}

// The same record from the code under test, as a string that can be compared with hand_record or
// placed in an image.
std::string made(int type, int32_t position, uint32_t length, const std::string& payload) {
    uint8_t record[kAnchorSize];
    anchor_make(record, type, position, length, payload.data(), static_cast<int>(payload.size()));
    return bytes_of(record, kAnchorSize);
}

// A volume image: `size` filler bytes with records placed at given positions.
struct Image {
    std::string bytes;
    explicit Image(size_t size) : bytes(size, '\x5A') {}
    // Overwrites in place, so the image keeps its size as long as the record ends within it. A
    // later placement wins where two overlap.
    void place(size_t at, const std::string& record) { bytes.replace(at, record.size(), record); }
};

// Scans run on in-memory images. The stream is closed before the records are looked at, so they
// must carry their own bytes.
class AnchorTest : public CatalogueFixture {
  protected:
    std::vector<AnchorRecord> scan(const std::string& bytes) {
        Stream* stream = stream_of(bytes);
        std::vector<AnchorRecord> found = scan_anchors(stream);
        strm_close(stream, 0);
        return found;
    }
    // Reduces a scan to file positions in the order found, so that one comparison checks missing,
    // extra and misordered records.
    static std::vector<uint32_t> positions(const std::vector<AnchorRecord>& found) {
        std::vector<uint32_t> out;
        for (const AnchorRecord& r : found) out.push_back(r.file_position());
        return out;
    }
};

TEST_F(AnchorTest, RecordBytesAreTheDocumentedLayout) {
    const std::string payload = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C";
    const std::string expected = hand_record(2, -1000, 1000, payload);
    // Spot checks of the hand layout itself, so that both cannot be wrong alike.
    EXPECT_EQ(bytes_of(reinterpret_cast<const uint8_t*>(expected.data()) + 4, 4),
              std::string("\x18\xFC\xFF\xFF", 4));
    EXPECT_EQ(made(2, -1000, 1000, payload), expected);

    // write_anchor puts the same bytes at the stream's position.
    Stream* stream = vstrm_open();
    // Ten bytes come first to show that the record goes to the current position and that its
    // relative position field is not adjusted.
    strm_write(stream, "0123456789", 10, STRM_EXACT);
    write_anchor(stream, 2, -1000, 1000, payload.data(), static_cast<int>(payload.size()));
    EXPECT_EQ(stream_bytes(stream), "0123456789" + expected);
    strm_close(stream, 0);

    // A 40-byte payload fills the record to its end; no payload leaves zeros.
    const std::string full(40, '\xEE');
    EXPECT_EQ(made(3, 0, 0, full), hand_record(3, 0, 0, full));
    EXPECT_EQ(made(1, 64, 7, ""), hand_record(1, 64, 7, ""));
}

TEST_F(AnchorTest, OversizedPayloadIsInternal) {
    uint8_t record[kAnchorSize];
    // One byte more than the 40 that fit. The call ends the process with code 10, so it runs in a
    // death test's child.
    const std::string payload(41, 'x');
    EXPECT_EXIT(anchor_make(record, 2, 0, 0, payload.data(), 41), ::testing::ExitedWithCode(10),
                kInternal);
}

TEST_F(AnchorTest, EveryChangedByteInvalidatesARecord) {
    const std::string record = made(0, 64, 12345, "0123456789ABCDEF");
    // Asserted first, as the rejections below would prove nothing if the unchanged record were
    // invalid too.
    ASSERT_TRUE(anchor_is_valid(reinterpret_cast<const uint8_t*>(record.data())));
    for (size_t i = 0; i < record.size(); ++i) {
        // Flips the lowest and the highest bit of each byte, 128 variants in all. They include the
        // zero bytes at 13 and 20 to 23, so the check has to cover these as well.
        for (uint8_t mask : {0x01, 0x80}) {
            std::string changed = record;
            changed[i] = static_cast<char>(changed[i] ^ mask);
            EXPECT_FALSE(anchor_is_valid(reinterpret_cast<const uint8_t*>(changed.data())))
                << "byte " << i << " mask " << int{mask};
        }
    }
    // A matching check does not make up for another magic.
    std::string other = hand_record(0, 64, 12345, "0123456789ABCDEF");
    // Changes the second magic byte; the check is then computed anew, leaving the magic as the
    // only reason to reject the record.
    other[15] = 'M';
    std::string check;
    put32(&check, expected_check(other));
    other.replace(0, 4, check);
    EXPECT_FALSE(anchor_is_valid(reinterpret_cast<const uint8_t*>(other.data())));
}

TEST_F(AnchorTest, VolumeRecordBytes) {
    VolumeRecord v;
    v.identifier = 0x12345678;
    v.number = 3;
    // The three flags together must give the 7 expected in the payload below.
    v.flags = VOLUME_HEADER_OFFSET | VOLUME_LAST | VOLUME_HEADER_BEGINS;
    v.header_offset = 0x100;
    v.header_check = 0xDEADBEEF;
    v.data_length = 5000;
    Stream* stream = vstrm_open();
    volume_record_write(stream, v);
    const std::string written = stream_bytes(stream);
    strm_close(stream, 0);

    std::string payload;
    put32(&payload, 0x12345678);
    put16(&payload, 3);
    put16(&payload, 7);
    put32(&payload, 0x100);
    put32(&payload, 0xDEADBEEF);
    // The data length goes into the record's own length field, not the payload. Position 64 is
    // relative to the record and points just past it, where the data starts.
    EXPECT_EQ(written, hand_record(0, 64, 5000, payload));
}

TEST_F(AnchorTest, ScanFindsRecordsWithAbsolutePositions) {
    // A volume record over 3000 data bytes, then a recovery part enclosed by
    // two records: one describing the data after it, one the data before it.
    Image image(64 + 3000 + 64 + 500 + 64);
    image.place(0, made(0, 64, 3000, "volume"));
    image.place(3064, made(2, 64, 500, "before"));
    image.place(3628, made(2, -500, 500, "after"));
    const std::vector<AnchorRecord> found = scan(image.bytes);
    ASSERT_EQ(positions(found), (std::vector<uint32_t>{0, 3064, 3628}));
    EXPECT_EQ(found[0].type(), 0);
    EXPECT_EQ(found[0].data_position(), 64);
    EXPECT_EQ(found[0].data_length(), 3000u);
    // Both records describe the same data: 3064 + 64 and 3628 - 500 are 3128.
    EXPECT_EQ(found[1].data_position(), 3128);
    EXPECT_EQ(found[2].data_position(), 3128);
    // The zero padding after the short payload ends the C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found[2].payload())), "after");
    // Only the position fields differ from the stored record.
    std::string stored = image.bytes.substr(3628, 64);
    std::string got = bytes_of(found[2].bytes, kAnchorSize);
    EXPECT_EQ(got.substr(0, 4), stored.substr(0, 4));
    EXPECT_EQ(got.substr(8, 12), stored.substr(8, 12));
    EXPECT_EQ(got.substr(24), stored.substr(24));
}

TEST_F(AnchorTest, ScanSkipsDamagedRecordsAndRecordsInsideFoundData) {
    Image image(20000);
    // Its data covers 64 to 10063, so 10064 is the first place after it where a record can be
    // found.
    image.place(0, made(0, 64, 10000, ""));
    image.place(500, made(3, 0, 0, "inside the data, first window"));
    image.place(7000, made(3, 0, 0, "inside the data, a skipped window"));
    image.place(10040, made(3, 0, 0, "overlapping the end of the data"));
    image.place(10064, made(3, 0, 0, "right after the data"));
    std::string bad_check = made(3, 0, 0, "bad check");
    // One flipped bit in the stored check, with the magic intact.
    bad_check[0] ^= 1;
    image.place(12000, bad_check);
    std::string bad_magic = hand_record(3, 0, 0, "bad magic");
    bad_magic[17] = 'X';
    image.place(13000, bad_magic);
    // Shows that the scan goes on after damaged records instead of stopping at the first.
    image.place(14000, made(3, 0, 0, "good"));
    EXPECT_EQ(positions(scan(image.bytes)), (std::vector<uint32_t>{0, 10064, 14000}));
}

TEST_F(AnchorTest, ScanWindowBoundaries) {
    // Straddling 2048, crossing the end of the first window, exactly at 2048
    // (tested by the second window only), and filling the last 64 bytes.
    Image image(2048 * 3 + 64);
    // The three records lie back to back: 1990 + 64 = 2054 and 2054 + 64 = 2118. With no data to
    // skip, each search must resume right behind the record just found.
    image.place(1990, made(3, 0, 0, "a"));
    image.place(2054, made(3, 0, 0, "b"));
    image.place(2118, made(3, 0, 0, "c"));
    Image exact(4096 + 64);
    exact.place(2048, made(3, 0, 0, "d"));
    // Occupies 4096 to 4159, the very end of the file.
    exact.place(4096, made(3, 0, 0, "e"));
    EXPECT_EQ(positions(scan(image.bytes)), (std::vector<uint32_t>{1990, 2054, 2118}));
    EXPECT_EQ(positions(scan(exact.bytes)), (std::vector<uint32_t>{2048, 4096}));
    // A file shorter than a record has none; a file of exactly one has it.
    EXPECT_TRUE(scan(made(3, 0, 0, "").substr(0, 63)).empty());
    EXPECT_EQ(positions(scan(made(3, 0, 0, ""))), (std::vector<uint32_t>{0}));
}

TEST_F(AnchorTest, ScanStopsAfter1024Records) {
    Image image(1100 * 64);
    // With zero data length, no record hides the next, so all 1100 could be found and only the
    // limit stops the scan. The last one kept has index 1023.
    for (size_t i = 0; i < 1100; ++i) image.place(i * 64, made(3, 0, 0, std::to_string(i)));
    const std::vector<AnchorRecord> found = scan(image.bytes);
    ASSERT_EQ(found.size(), 1024u);
    EXPECT_EQ(found.front().file_position(), 0u);
    EXPECT_EQ(found.back().file_position(), 1023u * 64);
}

// Adds builders for the payloads of volume records (identifier, number, flags, header offset,
// header check) and version records, for tests of the search itself.
class VolumeRecordTest : public AnchorTest {
  protected:
    static std::string payload(uint32_t id, uint16_t number, uint16_t flags, uint32_t offset,
                               uint32_t check) {
        std::string p;
        put32(&p, id);
        put16(&p, number);
        put16(&p, flags);
        put32(&p, offset);
        put32(&p, check);
        return p;
    }
    static std::string version(uint16_t needed) {
        std::string p;
        put16(&p, needed);
        return p;
    }
    // Runs volume_record_find; the unwinding code, or 0 with *found set.
    int find(const std::string& bytes, VolumeRecord* record, bool* found) {
        Stream* stream = stream_of(bytes);
        // Catching the unwinding here lets the stream be closed on failure too. In that case the
        // assignment is never reached and *found keeps its old value.
        const int code = FRAME_GUARD([&] { *found = volume_record_find(stream, record); });
        strm_close(stream, 0);
        return code;
    }
};

TEST_F(VolumeRecordTest, FindsTheFirstVolumeRecord) {
    Image image(64 + 1000 + 64);
    image.place(0, made(0, 64, 1000, payload(0xCAFEF00D, 4, 3, 600, 0x11223344)));
    // After the data area: a version record the search never reaches.
    image.place(1064, made(1, 0, 0, version(0x0200)));
    VolumeRecord record;
    bool found = false;
    ASSERT_EQ(find(image.bytes, &record, &found), 0) << error_pending(true);
    ASSERT_TRUE(found);
    EXPECT_EQ(record.identifier, 0xCAFEF00Du);
    EXPECT_EQ(record.number, 4);
    EXPECT_EQ(record.flags, 3);
    EXPECT_EQ(record.header_offset, 600u);
    EXPECT_EQ(record.header_check, 0x11223344u);
    EXPECT_EQ(record.data_length, 1000u);
    EXPECT_EQ(record.data_position, 64);

    // Written and found again.
    Stream* stream = vstrm_open();
    volume_record_write(stream, record);
    // The 1000 bytes the record announces must exist, since data running past the file's end
    // counts as damage. The search succeeds although the stream is now positioned at its end.
    strm_write(stream, std::string(1000, 'x').data(), 1000, STRM_EXACT);
    VolumeRecord again;
    EXPECT_TRUE(volume_record_find(stream, &again));
    strm_close(stream, 0);
    EXPECT_EQ(again.identifier, record.identifier);
    EXPECT_EQ(again.header_check, record.header_check);
}

TEST_F(VolumeRecordTest, VersionRecordsBeforeIt) {
    struct Case {
        uint16_t needed;
        int code;
        const char* text;
    };
    // 1.01 is the highest version accepted here. The high byte is the major version, printed in
    // hexadecimal, and the low byte gets two digits: 0x1A05 reads 1a.05.
    const Case cases[] = {
        {0x0101, 0, nullptr},
        {0x0050, 0, nullptr},
        {0x0102, UNWIND_ERROR, "Necessary program version 1.02 or higher"},
        {0x1A05, UNWIND_ERROR, "Necessary program version 1a.05 or higher"},
    };
    for (const Case& c : cases) {
        // Clears the error of the previous case, so that the id and text below belong to this one.
        error_pending_clear();
        Image image(64 + 64 + 100);
        image.place(0, made(1, 0, 0, version(c.needed)));
        image.place(64, made(0, 64, 100, payload(1, 0, 7, 0, 0)));
        VolumeRecord record;
        bool found = false;
        EXPECT_EQ(find(image.bytes, &record, &found), c.code) << std::hex << c.needed;
        if (c.code == 0) {
            EXPECT_TRUE(found);
            // The volume record is at 64, after the version record, and its data 64 bytes further
            // on.
            EXPECT_EQ(record.data_position, 128);
        } else {
            EXPECT_EQ(error_pending_id(), 1034);
            EXPECT_STREQ(error_pending(false), c.text);
        }
    }
}

TEST_F(VolumeRecordTest, NoneOrDamaged) {
    VolumeRecord record;
    // Starts as true so that the search has to set it to false.
    bool found = true;
    Image plain(5000);
    plain.place(100, made(2, 64, 50, "recovery part only"));
    EXPECT_EQ(find(plain.bytes, &record, &found), 0);
    EXPECT_FALSE(found);

    struct Case {
        const char* what;
        std::string first;
        size_t size;
    };
    // Each case breaks one rule in a file of 64 + 1000 = 1064 bytes. The first needs 64 + 1001 =
    // 1065 bytes; the last has its data position at the record itself.
    const Case cases[] = {
        {"data beyond the file", made(0, 64, 1001, payload(1, 0, 7, 0, 0)), 1064},
        {"header offset beyond the data", made(0, 64, 1000, payload(1, 0, 7, 1001, 0)), 1064},
        {"volume number above 990", made(0, 64, 1000, payload(1, 991, 7, 0, 0)), 1064},
        {"data not after the record", made(0, 0, 1000, payload(1, 0, 7, 0, 0)), 1064},
    };
    for (const Case& c : cases) {
        error_pending_clear();
        Image image(c.size);
        image.place(0, c.first);
        EXPECT_EQ(find(image.bytes, &record, &found), UNWIND_DAMAGED) << c.what;
        // Here 1064 is an error number; that it equals the file size has no meaning.
        EXPECT_EQ(error_pending_id(), 1064) << c.what;
    }
    // The limits themselves are accepted.
    Image edge(1064);
    // Volume number 990, a header offset equal to the data length, and data ending exactly at the
    // file's end.
    edge.place(0, made(0, 64, 1000, payload(1, 990, 7, 1000, 0)));
    EXPECT_EQ(find(edge.bytes, &record, &found), 0);
    EXPECT_TRUE(found);
}

}  // namespace
