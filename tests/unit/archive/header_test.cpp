// The archive header: the event check, the order in which the catalogue is
// written, round trips of whole catalogues, and headers crafted or damaged by
// someone else, which must end in the damaged-header errors and nothing worse.
#include "archive/header.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "catalogue_fixture.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "runtime/errors.h"
#include "runtime/frame.h"

namespace {

using namespace archive_test;

// The length is given because the zero byte belongs to the name; built from the literal alone, the
// string would stop after three characters.
const std::string kAin("AIN\0", 4);

std::string code_bytes(uint16_t code) {
    std::string s;
    put16(&s, code);
    return s;
}

// An event stream written through the real encoder; only its content is
// chosen by the test. The event check is computed here from the events
// between BEGIN and the first CHECK.
class Script {
  public:
    // Records the event and keeps the counted bytes in step. The after-check flag is set before
    // the counting line, so CHECK itself stays out, as do BEGIN and END. The two lines below it
    // put BEGIN or CHECK back in for scripts that want a check computed by the wrong rule.
    Script& code(uint16_t c) {
        items_.push_back({true, c, {}});
        if (c == EVENT_CHECK) after_check_ = true;
        if (!after_check_ && c != EVENT_BEGIN && c != EVENT_END) counted_ += code_bytes(c);
        if (c == EVENT_BEGIN && count_begin_) counted_ += code_bytes(c);
        if (c == EVENT_CHECK && count_check_) counted_ += code_bytes(c);
        return *this;
    }
    // Data counts until the first CHECK, wherever it stands, even in places a reader must refuse.
    // The check of a malformed script therefore still matches its events.
    Script& data(const std::string& d) {
        items_.push_back({false, 0, d});
        if (!after_check_) counted_ += d;
        return *this;
    }
    // The name is appended as given, without adding its zero byte, so that malformed names can be
    // written too. An empty name gives a node with a key only, which is four bytes of data.
    Script& node(uint32_t key, const std::string& name = "") {
        std::string d;
        put32(&d, key);
        return code(EVENT_NODE).data(d + name);
    }
    // The number takes two bytes, enough for 4096, the first value beyond the accepted limit.
    Script& field(uint32_t number, const std::string& bytes) {
        std::string d;
        put16(&d, static_cast<uint16_t>(number));
        return code(EVENT_FIELD).data(d + bytes);
    }
    Script& up() { return code(EVENT_UP); }
    // The check value's bytes, cut or lengthened.
    Script& check_value(size_t length = 4) {
        // put32 gives four bytes. A length of 3 drops the last one, and a length of 5 adds one
        // byte 0x77 after them.
        std::string v;
        // Call this after CHECK was added: from then on the counted bytes stay as they are, so the
        // value written here equals the one encode appends at the end.
        put32(&v, computed());
        v.resize(length, '\x77');
        return data(v);
    }
    Script& check_and_end() { return code(EVENT_CHECK).check_value().code(EVENT_END); }
    // The flag is read when BEGIN is added, so it has to be set first. A script from begin()
    // already contains its BEGIN, which would stay uncounted.
    Script& counting_begin() {
        count_begin_ = true;
        return *this;
    }
    // Has to come before CHECK is added, for the same reason: codes already in the script are not
    // counted again.
    Script& counting_check() {
        count_check_ = true;
        return *this;
    }
    // Computed with the bitwise CRC over the collected bytes, independently of the EventCheck
    // class that this file also tests.
    uint32_t computed() const {
        return crc32_bitwise(0xFFFFFFFFu, counted_.data(), counted_.size());
    }

    // The header stream: the compressed events and four raw bytes (the
    // computed check unless given).
    std::string encode() const { return encode_with(computed()); }
    // Lets the four raw bytes disagree with the check inside the stream, which stays intact. That
    // separates a wrong trailing check from a wrong value after CHECK.
    std::string encode_with(uint32_t raw) const {
        std::string out;
        // The frame type is a setting that outlives this call, so the previous one is put back
        // after the encoder has closed. Otherwise it would carry over into whatever is encoded
        // next.
        const int previous = exen_frame_type_select(FRAME_TYPE_DIRECTORY);
        EXPECT_EQ(exen_encoder_open(true, ENGINE_METHOD_HEADER, 0, append, &out), 0);
        for (const Item& item : items_) {
            if (item.is_code) {
                // Empty data is not fed. A field with an empty value still feeds the two bytes of
                // its number, since field puts both into one data item.
                exen_encoder_event(item.code);
            } else if (!item.bytes.empty()) {
                exen_encoder_feed(item.bytes.data(), static_cast<uint32_t>(item.bytes.size()));
            }
        }
        exen_encoder_close();
        exen_frame_type_select(previous);
        // Must follow the close, which may still hand over compressed bytes; the raw check has to
        // be the last four bytes of the header.
        put32(&out, raw);
        return out;
    }

  private:
    struct Item {
        bool is_code;
        uint16_t code;
        std::string bytes;
    };
    // Static, so that it can be passed as a plain function; the string to extend arrives through
    // the context pointer.
    static void append(void* context, const uint8_t* bytes, uint32_t count, bool) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
    }

    std::vector<Item> items_;
    std::string counted_;
    bool after_check_ = false;
    bool count_begin_ = false;
    bool count_check_ = false;
};

Script begin() {
    Script s;
    s.code(EVENT_BEGIN);
    return s;
}

// What the decoder delivers for a header stream, one line per event with the
// data that followed it.
std::vector<std::string> decoded_events(const std::string& header, std::string* counted,
                                        std::string* check_bytes) {
    // Here codes and data run in parallel: data[i] holds all the bytes that arrived after event i
    // and before the next one.
    struct Sink {
        std::vector<std::string> lines;
        std::vector<uint16_t> codes;
        std::vector<std::string> data;
    } sink;
    // The decoder signals an event by a null byte pointer and data by a real one. Data ahead of
    // the first event has no entry to join and is dropped, since back() on an empty vector is
    // undefined.
    auto consume = [](void* context, const uint8_t* bytes, uint32_t count, uint16_t code) {
        auto* s = static_cast<Sink*>(context);
        if (bytes == nullptr) {
            s->codes.push_back(code);
            s->data.emplace_back();
        } else if (!s->data.empty()) {
            s->data.back().append(reinterpret_cast<const char*>(bytes), count);
        }
    };
    // The last four bytes are the raw check, which is not part of the compressed stream. The
    // header must be at least that long, or the subtraction would wrap round.
    const std::string stream = header.substr(0, header.size() - 4);
    const uint32_t first = static_cast<uint32_t>(std::min<size_t>(stream.size(), 4096));
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    EXPECT_EQ(exen_decoder_open(bytes, first, consume, &sink), 0);
    // Opening gets at most the first 4096 bytes, and feeding then starts again at the beginning of
    // the stream, with those bytes included.
    exen_decoder_feed(bytes, static_cast<uint32_t>(stream.size()));
    exen_decoder_close(false);

    bool after_check = false;
    for (size_t i = 0; i < sink.codes.size(); ++i) {
        const uint16_t c = sink.codes[i];
        const std::string& d = sink.data[i];
        if (c == EVENT_CHECK) {
            after_check = true;
            *check_bytes = d;
        }
        // The same counting rule as in Script, applied to what was really decoded, so that a test
        // can compute the expected check from the written header.
        if (!after_check && c != EVENT_BEGIN && c != EVENT_END) *counted += code_bytes(c) + d;
        std::string line;
        switch (c) {
            case EVENT_BEGIN:
                line = "BEGIN";
                break;
            case EVENT_END:
                line = "END";
                break;
            case EVENT_UP:
                line = "UP";
                break;
            case EVENT_CHECK:
                line = "CHECK (" + std::to_string(d.size()) + ")";
                break;
            case EVENT_NODE: {
                // The key is stored low byte first. Going through uint8_t keeps bytes above 0x7F
                // from being sign-extended, and the top byte is widened before the shift so that
                // it cannot run into the sign bit of an int. At least four bytes of data are
                // expected.
                const uint32_t key = static_cast<uint8_t>(d[0]) | static_cast<uint8_t>(d[1]) << 8 |
                                     static_cast<uint8_t>(d[2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(d[3])) << 24;
                line = "NODE " + std::to_string(key);
                // The name is printed with its zero byte, so the expected lines must contain that
                // byte as well.
                if (d.size() > 4) line += " " + d.substr(4);
                break;
            }
            case EVENT_FIELD: {
                // The two bytes of the number are left out of the size in the line: a field
                // holding 66 bytes arrives as 68 bytes of data and reads "FIELD 0 (66)".
                const int number = static_cast<uint8_t>(d[0]) | static_cast<uint8_t>(d[1]) << 8;
                line =
                    "FIELD " + std::to_string(number) + " (" + std::to_string(d.size() - 2) + ")";
                break;
            }
            default:
                line = "code " + std::to_string(c);
        }
        sink.lines.push_back(line);
    }
    return sink.lines;
}

// Bytes that depend only on the size and the seed. The sequence of std::mt19937 is fixed by the
// standard, so a failure can be repeated, and random bytes hardly compress.
std::string pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

std::string text_field(const std::string& text) {
    // Copies one byte more than the text; c_str() guarantees that this byte is the terminating
    // zero, which thus becomes part of the field.
    return std::string(text.c_str(), text.size() + 1);
}

// Helpers for whole round trips: build_catalogue fills a tree, add_working adds entries that must
// not be written, write turns the tree into bytes and read turns bytes into a fresh tree. Trees
// are compared through snapshots, because writing empties the one it is given.
class HeaderTest : public CatalogueFixture {
  protected:
    struct Outcome {
        int code = 0;
        int id = 0;
        int exit_code = 0;
    };

    // Reads `length` bytes of `header` into a fresh node; the snapshot of
    // what was read goes to *read when given and the reading succeeded.
    Outcome read(const std::string& header, int32_t length, Snapshot* read = nullptr) {
        // Without this, the id of an earlier failure could be taken for the outcome of this read.
        error_pending_clear();
        Stream* stream = stream_of(header);
        const dbnode target = dbex_new_temp(0);
        Outcome out;
        out.code = FRAME_GUARD([&] { header_read(stream, length, target); });
        // The id and exit code are fetched before the clean-up below, which makes further database
        // and stream calls.
        out.id = error_pending_id();
        out.exit_code = error_pending_exit_code();
        // Holds for failed reads as well: a decoder left open by an unwinding would disturb the
        // next header.
        EXPECT_FALSE(engine_decoder_is_open());
        // On failure *read stays as the caller passed it, so the outcome's code has to be checked
        // before the snapshot means anything.
        if (out.code == 0 && read != nullptr) *read = snapshot(target);
        db_delete(target);
        strm_close(stream, 0);
        return out;
    }
    Outcome read(const std::string& header, Snapshot* read_tree = nullptr) {
        return read(header, static_cast<int32_t>(header.size()), read_tree);
    }

    // Writes the catalogue under `node`; returns the header stream's bytes.
    static std::string write(dbnode node) {
        Stream* stream = header_write(node);
        // Starts at -1, so a tell that stores nothing cannot pass for position 0. The writer has
        // to return the stream rewound to its start.
        int32_t position = -1;
        strm_tell(stream, &position, 0);
        EXPECT_EQ(position, 0);
        const std::string bytes = stream_bytes(stream);
        strm_close(stream, 0);
        return bytes;
    }

    // A catalogue with every node and field kind of a finished archive.
    void build_catalogue(dbnode root, size_t entries_per_block) {
        const TimeRecord now = time_at(2024, 2, 29, 23, 59, 58, 9999999);
        // Creates the archive info and block nodes as well, which is why they are only looked up
        // below, while the chapters node has to be made.
        catalogue_create(root, now);
        const dbnode ain = catalogue_node(root, kNodeArchiveInfo);
        set_field(ain, FIELD_COMMENT, text_field("archive comment"));
        set_field(ain, FIELD_PROTECTION, pattern(kProtectionRecordSize, 1));
        set_field(ain, 262, "reserved");

        const dbnode cin = catalogue_node_make(root, kNodeChapters);
        for (uint32_t c = 1; c <= 2; ++c) {
            // Chapters are numbered from 1, blocks and entries from 0. Only the second chapter is
            // locked and has a comment, so nodes with and without the optional field both occur.
            ChapterInfo info;
            info.created = now;
            info.flags = c == 2 ? uint32_t{CHAPTER_LOCKED} : 0;
            uint8_t bytes[kChapterInfoSize];
            chapter_info_pack(info, bytes);
            const dbnode chapter = child(cin, c);
            set_field(chapter, FIELD_RECORD, bytes_of(bytes, sizeof bytes));
            if (c == 2) set_field(chapter, FIELD_COMMENT, text_field("second"));
        }

        const dbnode abl = catalogue_node(root, kNodeBlocks);
        uint32_t offset = 0;
        for (uint32_t b = 0; b < 3; ++b) {
            const dbnode block = child(abl, b);
            BlockInfo info;
            info.type = b == 1 ? BLOCK_VERSION : BLOCK_SOLID;
            // Each block starts where the one before ends: offsets 0, 1000 and 2001 with lengths
            // 1000, 1001 and 1002. The final offset, 3003, becomes the length of the first volume.
            info.offset = offset;
            info.length = 1000 + b;
            info.count = static_cast<uint32_t>(entries_per_block);
            offset += info.length;
            uint8_t bytes[kBlockInfoSize];
            block_info_pack(info, bytes);
            set_field(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD,
                      bytes_of(bytes, sizeof bytes));
            for (uint32_t e = 0; e < entries_per_block; ++e) {
                const dbnode entry = child(block, e);
                // The seed is different for every entry while a block has fewer than 1000 of them,
                // so a record that ends up at the wrong entry shows in the snapshot.
                set_field(entry, FIELD_FILE_RECORD, pattern(kFileRecordSize, b * 1000 + e));
                set_field(
                    entry, FIELD_PATH,
                    text_field("dir" + std::to_string(b) + "\\file" + std::to_string(e) + ".txt"));
                // Optional fields fall on different entries: short names on 1, 4, 7 and so on,
                // comments on 2, 6, 10 and so on. Entry 0 has neither and entry 10 has both, so
                // the combinations all occur once a block has 11 entries.
                if (e % 3 == 1) set_field(entry, FIELD_SHORT_NAME, text_field("FILE~1.TXT"));
                if (e % 4 == 2) set_field(entry, FIELD_COMMENT, text_field("entry comment"));
            }
        }
        const uint32_t lengths[] = {offset, 77};
        catalogue_set_volume_lengths(root, lengths, 2);
    }

    // The working entries an update adds, which are never written.
    void add_working(dbnode root) {
        // Takes a finished catalogue and adds a node under the root as well as fields and a child
        // node inside each file entry, so the writer has to leave things out at several depths.
        const dbnode nbl = catalogue_node_make(root, kNodeNewBlocks);
        set_field(child(nbl, 0), 0, "new block");
        const dbnode abl = catalogue_node(root, kNodeBlocks);
        for (dbnode block : children_of(abl)) {
            for (dbnode entry : children_of(block)) {
                // The block's info node is a sibling of the file entries and gets no working
                // fields.
                if (key_name(entry) == "BIN") continue;
                set_field(entry, FIELD_ORIGINAL_PATH, text_field("before"));
                set_field(entry, FIELD_SOURCE_DIR, text_field("/src/"));
                set_field(entry, FIELD_SOURCE_PATH, text_field("/src/a.txt"));
                set_field(entry, FIELD_SCANNED_NAME, text_field("a.txt"));
                const dbnode replacement = child(entry, kNodeReplacement);
                set_field(replacement, FIELD_FILE_RECORD, pattern(kFileRecordSize, 9));
                set_field(replacement, FIELD_PATH, text_field("replacement"));
            }
        }
    }
};

TEST_F(HeaderTest, EventCheckCountsCodesAndDataUpToCheck) {
    EventCheck check;
    check.event(EVENT_BEGIN);
    check.event(EVENT_NODE);
    // The data comes in two calls although it is counted as one run "abc": where it is cut must
    // not influence the check.
    check.data(reinterpret_cast<const uint8_t*>("ab"), 2);
    check.data(reinterpret_cast<const uint8_t*>("c"), 1);
    check.event(EVENT_UP);
    const std::string counted = code_bytes(EVENT_NODE) + "abc" + code_bytes(EVENT_UP);
    const uint32_t expected = crc32_bitwise(0xFFFFFFFFu, counted.data(), counted.size());
    EXPECT_EQ(check.computed(), expected);
    EXPECT_FALSE(check.captured());

    check.event(EVENT_CHECK);
    const uint8_t value[] = {0x01, 0x02, 0x03};
    check.data(value, 3);
    // Three of the four value bytes are not enough; the value counts as captured only when the
    // fourth has arrived.
    EXPECT_FALSE(check.captured());
    check.data(value, 1);
    check.event(EVENT_END);
    EXPECT_TRUE(check.captured());
    EXPECT_FALSE(check.overlong());
    // The bytes arrived as 01 02 03 and then 01 again, and are read low byte first, which gives
    // 0x01030201.
    EXPECT_EQ(check.captured_value(), 0x01030201u);
    // Neither CHECK, its value nor END has changed the computed check.
    EXPECT_EQ(check.computed(), expected);
    // A fifth byte makes the value overlong and takes back the captured state, so a caller that
    // asks only captured() does not accept it either.
    check.data(value, 1);
    EXPECT_TRUE(check.overlong());
    EXPECT_FALSE(check.captured());
    check.reset();
    EXPECT_EQ(check.computed(), 0xFFFFFFFFu);
}

// A new archive whose root entries were created as "ABL", "AIN", "CIN",
// "VIN": the writer always takes the first remaining entry, and removing it
// moves the last one into its place.
TEST_F(HeaderTest, NewArchiveIsWrittenInTableOrder) {
    catalogue_create(root_, time_at(2001, 2, 3, 4, 5, 6, 7));
    ChapterInfo chapter;
    uint8_t bytes[kChapterInfoSize];
    chapter_info_pack(chapter, bytes);
    set_field(child(catalogue_node_make(root_, kNodeChapters), 1), FIELD_RECORD,
              bytes_of(bytes, sizeof bytes));
    const uint32_t lengths[] = {0};
    catalogue_set_volume_lengths(root_, lengths, 1);
    // The expected order rests on this first entry. Taking ABL moves VIN to the front and leaves
    // VIN, AIN, CIN; taking VIN moves CIN there and leaves CIN, AIN. The nodes are thus written as
    // ABL, VIN, CIN, AIN.
    ASSERT_EQ(key_name(children_of(root_)[0]), "ABL");
    // Has to be taken before writing, which removes the nodes from the tree as it goes.
    const Snapshot before = snapshot(root_);

    const std::string header = write(root_);
    EXPECT_EQ(db_table_info(root_).entries, 0);
    std::string counted, check_bytes;
    const std::vector<std::string> events = decoded_events(header, &counted, &check_bytes);
    // BEGIN starts the coded events but is not coded itself.
    const std::vector<std::string> expected = {
        "NODE 0 " + std::string("ABL\0", 4),
        "UP",
        "NODE 0 " + std::string("VIN\0", 4),
        "NODE 0",
        "FIELD 0 (20)",
        "UP",
        "UP",
        "NODE 0 " + std::string("CIN\0", 4),
        "NODE 1",
        "FIELD 0 (44)",
        "UP",
        "UP",
        "NODE 0 " + kAin,
        "FIELD 0 (66)",
        "UP",
        "UP",
        "CHECK (4)",
        "END",
    };
    EXPECT_EQ(events, expected);

    // The check after CHECK and the four raw bytes are both the CRC of the
    // events between BEGIN and CHECK.
    std::string value;
    put32(&value, crc32_bitwise(0xFFFFFFFFu, counted.data(), counted.size()));
    EXPECT_EQ(check_bytes, value);
    EXPECT_EQ(header.substr(header.size() - 4), value);

    // Read back, the nodes keep the order in which they arrived.
    Stream* stream = stream_of(header);
    // The CRC covers the whole header with its four raw bytes. It also leaves the stream usable,
    // since the same stream is read right after it.
    EXPECT_EQ(header_crc(stream), crc32_bitwise(0xFFFFFFFFu, header.data(), header.size()));
    const dbnode target = fresh_node();
    header_read(stream, static_cast<int32_t>(header.size()), target);
    strm_close(stream, 0);
    std::vector<std::string> order;
    for (dbnode c : children_of(target)) order.push_back(key_name(c));
    EXPECT_EQ(order, (std::vector<std::string>{"ABL", "VIN", "CIN", "AIN"}));
    // Equal although the nodes were read back in another order than they were created in: a
    // snapshot does not depend on the order of children.
    EXPECT_EQ(snapshot(target), before);
}

TEST_F(HeaderTest, CataloguesSurviveTheRoundTripWithoutWorkingEntries) {
    // With 0 entries a block has only its info node, with 1 none of the optional fields occurs,
    // and 40 gives every combination of them.
    for (size_t entries : {size_t{0}, size_t{1}, size_t{40}}) {
        SCOPED_TRACE("entries per block " + std::to_string(entries));
        const dbnode root = fresh_node();
        build_catalogue(root, entries);
        // Taken before the working entries are added, so it describes what the header should
        // contain and not what the tree holds when it is written.
        const Snapshot expected = snapshot(root);
        add_working(root);
        // Makes sure that a snapshot does show the working entries. Without this, the equality at
        // the end would not prove that they were left out.
        ASSERT_NE(snapshot(root), expected);

        const std::string header = write(root);
        EXPECT_EQ(db_table_info(root).entries, 0) << "the tree is consumed";
        Snapshot got;
        const Outcome outcome = read(header, &got);
        ASSERT_EQ(outcome.code, 0) << outcome.id;
        EXPECT_EQ(got, expected) << describe(got) << "---\n" << describe(expected);
    }
}

TEST_F(HeaderTest, LongFieldsAndHeadersOfManyPieces) {
    // Incompressible fields of the largest size make a header far longer than
    // one read piece and one frame block.
    build_catalogue(root_, 2);
    const dbnode ain = catalogue_node(root_, kNodeArchiveInfo);
    set_field(ain, FIELD_COMMENT, pattern(kFieldMaxLength, 5));
    // Chapter 3 does not exist in the built catalogue, so this makes a node that has a comment but
    // no record. Another seed is used so that the two long fields do not repeat each other.
    set_field(child(catalogue_node(root_, kNodeChapters), 3), FIELD_COMMENT,
              pattern(kFieldMaxLength, 6));
    const Snapshot expected = snapshot(root_);
    const std::string header = write(root_);
    // Guards the purpose of the test: a header that came out shorter would no longer cross the
    // piece and block boundaries.
    ASSERT_GT(header.size(), 3u * 4096);
    Snapshot got;
    ASSERT_EQ(read(header, &got).code, 0);
    EXPECT_EQ(got, expected);

    Stream* stream = stream_of(header);
    EXPECT_EQ(header_crc(stream), crc32_bitwise(0xFFFFFFFFu, header.data(), header.size()));
    EXPECT_EQ(header_crc_length(stream, 1000), crc32_bitwise(0xFFFFFFFFu, header.data(), 1000));
    // No bytes at all leave the CRC at its start value. The three calls on one stream also show
    // that each begins at the start, wherever the one before stopped.
    EXPECT_EQ(header_crc_length(stream, 0), 0xFFFFFFFFu);
    strm_close(stream, 0);
}

TEST_F(HeaderTest, CraftedHeaders) {
    struct Case {
        const char* what;
        std::string header;
        int code;  // 0: read; else UNWIND_DAMAGED with `id`
        int id;
    };
    const std::string field66(kArchiveInfoSize, '\x11');
    // The two sides of the name limit, with the zero byte counted: 964 bytes are accepted as part
    // of "the limits" and 965 are refused.
    const std::string name964 = std::string(963, 'n') + '\0';
    const std::string name965 = std::string(964, 'n') + '\0';
    // Script computes its check from the malformed events too, so the structural cases carry a
    // matching check and have to fail with 1032 for their structure, not with 1027 for a mismatch.
    // In the accepted cases a child is identified by key and name together: AIN may occur under 0
    // and 1, but not twice under 0.
    const Case cases[] = {
        {"empty catalogue", begin().up().check_and_end().encode(), 0, 0},
        {"a named node with its field",
         begin().node(0, kAin).field(0, field66).up().up().check_and_end().encode(), 0, 0},
        {"the limits",
         begin()
             .node(0x7FFFFFFF, name964)
             .field(4095, "x")
             .field(7, std::string(kFieldMaxLength, 'f'))
             .up()
             .up()
             .check_and_end()
             .encode(),
         0, 0},
        {"one name under two numbers",
         begin().node(0, kAin).up().node(1, kAin).up().up().check_and_end().encode(), 0, 0},

        {"field number above 4095", begin().field(4096, "x").up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"key above 0x7FFFFFFF", begin().node(0x80000000u).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"name without its zero byte", begin().node(0, "AIN").up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"name with a zero byte inside",
         begin().node(0, std::string("A\0N\0", 4)).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"name too long", begin().node(0, name965).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"NODE of three bytes",
         begin().code(EVENT_NODE).data("abc").up().up().check_and_end().encode(), UNWIND_DAMAGED,
         1032},
        {"NODE without data", begin().code(EVENT_NODE).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"empty field", begin().field(3, "").up().check_and_end().encode(), UNWIND_DAMAGED, 1032},
        {"FIELD of one byte", begin().code(EVENT_FIELD).data("a").up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"FIELD without data", begin().code(EVENT_FIELD).up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"field too long",
         begin().field(1, std::string(kFieldMaxLength + 1, 'f')).up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"more UPs than NODEs", begin().node(1).up().up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"NODE after the root's UP", begin().up().node(1).up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"FIELD after the root's UP", begin().up().field(1, "x").check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"data right after BEGIN", begin().data("x").up().check_and_end().encode(), UNWIND_DAMAGED,
         1032},
        {"data after UP", begin().node(1).up().data("x").up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"data after the root's UP", begin().up().data("x").check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"duplicate named child",
         begin().node(0, kAin).up().node(0, kAin).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"duplicate numbered child",
         begin().node(5).up().node(5).up().up().check_and_end().encode(), UNWIND_DAMAGED, 1032},
        {"duplicate field", begin().field(2, "a").field(2, "bb").up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"foreign event code", begin().code(EVENT_INFO).up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"NEXT in the tree", begin().node(1).code(EVENT_NEXT).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"no CHECK", begin().up().code(EVENT_END).encode(), UNWIND_DAMAGED, 1032},
        {"two CHECKs",
         begin()
             .up()
             .code(EVENT_CHECK)
             .check_value()
             .code(EVENT_CHECK)
             .check_value()
             .code(EVENT_END)
             .encode(),
         UNWIND_DAMAGED, 1032},
        {"five bytes after CHECK",
         begin().up().code(EVENT_CHECK).check_value(5).code(EVENT_END).encode(), UNWIND_DAMAGED,
         1032},
        {"three bytes after CHECK",
         begin().up().code(EVENT_CHECK).check_value(3).code(EVENT_END).encode(), UNWIND_DAMAGED,
         1032},
        // The engine itself needs END to finish its stream.
        {"no END", begin().up().code(EVENT_CHECK).check_value().encode(), UNWIND_DAMAGED, 1020},
        {"CHECK before the root's UP", begin().node(1).up().check_and_end().encode(),
         UNWIND_DAMAGED, 1032},
        {"END before the root's UP", begin().node(1).up().code(EVENT_END).encode(), UNWIND_DAMAGED,
         1032},
        {"nothing but BEGIN and END", begin().code(EVENT_END).encode(), UNWIND_DAMAGED, 1032},

        {"raw check differs", begin().up().check_and_end().encode_with(0x12345678), UNWIND_DAMAGED,
         1027},
        {"check after CHECK differs",
         [] {
             Script s = begin().up().code(EVENT_CHECK);
             // Only the value inside the stream is wrong; encode still appends the right check as
             // the raw bytes. It is the counterpart of the case before, where just the raw bytes
             // differ.
             s.data("\x01\x02\x03\x04").code(EVENT_END);
             return s.encode();
         }(),
         UNWIND_DAMAGED, 1027},
        {"check counting BEGIN",
         Script().counting_begin().code(EVENT_BEGIN).node(1).up().up().check_and_end().encode(),
         UNWIND_DAMAGED, 1027},
        {"check counting CHECK",
         [] {
             Script s = begin().node(1).up().up();
             // Set after the nodes but before CHECK, so the code of CHECK enters the sum. The
             // value inside and the raw bytes then agree with each other, and only the reader's
             // own computation can find the difference.
             s.counting_check();
             return s.check_and_end().encode();
         }(),
         UNWIND_DAMAGED, 1027},

        {"not an engine stream", std::string("not a header at all"), UNWIND_DAMAGED, 1020},
        {"only the four raw bytes", std::string("\x01\x02\x03\x04", 4), UNWIND_DAMAGED, 1020},
        {"shorter than its check", std::string("\x01\x02\x03", 3), UNWIND_DAMAGED, 1064},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = read(c.header);
        EXPECT_EQ(outcome.code, c.code) << error_pending(true);
        if (c.code != 0) {
            EXPECT_EQ(outcome.id, c.id);
            if (c.id != 1020) {
                // A check mismatch carries exit code 3, while 1032 and 1064 carry -1. For 1020 the
                // exit code is deliberately not compared.
                EXPECT_EQ(outcome.exit_code, c.id == 1027 ? 3 : -1);
            }
        }
    }

    // A length beyond the stream's end.
    const std::string header = begin().up().check_and_end().encode();
    // The header itself is valid; only the length passed in claims ten bytes more than the stream
    // holds, which must be reported and not read past.
    const Outcome beyond = read(header, static_cast<int32_t>(header.size() + 10));
    EXPECT_EQ(beyond.code, UNWIND_DAMAGED);
    EXPECT_EQ(beyond.id, 1064);
}

TEST_F(HeaderTest, DamagedHeaderStreamsFailSafely) {
    build_catalogue(root_, 6);
    const Snapshot expected = snapshot(root_);
    const std::string header = write(root_);
    const uint32_t good_crc = crc32_bitwise(0xFFFFFFFFu, header.data(), header.size());
    // Which id comes up depends on where the damage hits, so any of these four is accepted, but
    // nothing outside them.
    const std::set<int> damage_ids = {1020, 1027, 1032, 1064};

    int failed = 0, runs = 0;
    for (size_t i = 0; i < header.size(); ++i) {
        // Two kinds of damage for every byte: 0x01 flips the lowest bit and 0xFF flips all eight.
        for (uint8_t mask : {0x01, 0xFF}) {
            std::string damaged = header;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            Stream* stream = stream_of(damaged);
            // A CRC always notices a change confined to one byte, so the whole-header CRC must
            // differ here even where the read below still succeeds.
            ASSERT_NE(header_crc(stream), good_crc) << "byte " << i;
            strm_close(stream, 0);

            Snapshot got;
            const Outcome outcome = read(damaged, &got);
            ++runs;
            if (outcome.code == 0) {
                // Only bits the decoder never looks at: the catalogue is intact.
                ASSERT_EQ(got, expected) << "byte " << i;
                continue;
            }
            ++failed;
            ASSERT_EQ(outcome.code, UNWIND_DAMAGED) << "byte " << i << ": " << error_pending(true);
            ASSERT_TRUE(damage_ids.count(outcome.id)) << "byte " << i << ": " << outcome.id;
            // Damage in the last four bytes leaves the compressed stream untouched, so decoding
            // succeeds and only the comparison with the raw check can fail.
            if (i >= header.size() - 4) {
                EXPECT_EQ(outcome.id, 1027) << "byte " << i;
            }
        }
    }
    // Keeps the tolerated successes rare: with a header of 1000 bytes there are 2000 runs, and
    // more than 1800 of them must fail.
    EXPECT_GT(failed, runs * 9 / 10);

    // Cut short anywhere.
    for (size_t length = 0; length < header.size(); length += 7) {
        // Lengths go up from 0 in steps of 7, so the empty header is included. Unlike a flipped
        // byte, a cut is never tolerated: each one must end in a damage error.
        const Outcome outcome = read(header.substr(0, length));
        ASSERT_EQ(outcome.code, UNWIND_DAMAGED) << "length " << length;
        ASSERT_TRUE(damage_ids.count(outcome.id)) << "length " << length;
    }
}

}  // namespace
