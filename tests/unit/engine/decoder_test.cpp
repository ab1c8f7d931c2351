// The decoder on hand-made streams: every coded-symbol kind, the length-table
// items, histories, the window store, delivery, and damaged input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "bit_writer.h"
#include "decode_harness.h"
#include "engine/symbol_decoder.h"

namespace {

constexpr uint16_t kNoDictionary = 1;
constexpr uint16_t kNoHistories = 2;

TEST_F(DecoderTest, EmptyStreamDecodesToNothing) {
    EngineStream s(kNoDictionary);
    const std::vector<uint8_t> bytes = s.finish();
    ASSERT_EQ(bytes.size(), 11u);
    for (size_t piece : {size_t{1}, SIZE_MAX}) {
        DecodeOptions o;
        o.piece = piece;
        const DecodeResult r = decode(bytes, o);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_EQ(r.got.trace, "");
        EXPECT_EQ(r.consumed, 11u);
    }
}

TEST_F(DecoderTest, HeaderChecks) {
    struct Case {
        std::vector<uint8_t> header;
        int result;
    };
    const Case cases[] = {
        {{0x10, 0x10, 33, 0, 1, 0, 0, 0, 0}, -2},          // 9 bytes
        {{0x10, 0x11, 33, 0, 1, 0, 0, 0, 0, 0}, -3},       // format level above 0x10
        {{0x10, 0x10, 0x01, 0x40, 1, 0, 0, 0, 0, 0}, -3},  // window value 0x4001
        {{0x10, 0x0F, 0x00, 0x40, 3, 0, 0, 0, 0, 0}, 0},   // window value 0x4000
        {{0x10, 0x10, 0x00, 0x00, 1, 0, 0, 0, 0, 0}, 0},   // window value 0
    };
    for (const Case& c : cases) {
        Received got;
        const int result = dec_open(c.header.data(), static_cast<uint32_t>(c.header.size()),
                                    nullptr, receive, &got);
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            // The header's window decides the window the decoder takes.
            EXPECT_EQ(win_memory_units(), win_units_for(c.header[2] | c.header[3] << 8));
            dec_close(true);
        }
        EXPECT_FALSE(dec_is_open());
    }
    EXPECT_EQ(win_units_for(0x4000), 8192u + 10u);
    EXPECT_EQ(win_units_for(33), 16u + 10u);
}

TEST_F(DecoderTest, LiteralKinds) {
    EngineStream s(kNoDictionary);
    for (uint32_t symbol : {0x68u, 0x69u, 0x00u, 0xFFu, 0x104u, 0x107u, 0x878u, 0x921u, 0x0E01u,
                            0x2000u, 0xFFFFu, 0x0A01u})
        s.literal(symbol);
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    std::string expected = std::string("hi") + '\0' + '\xff' + "\r\n{0107}xxxxxx" +
                           std::string(32, '!') + "{0e01}{2000}{ffff}{0a01}";
    EXPECT_EQ(r.got.trace, expected);
}

TEST_F(DecoderTest, CopiesAndDistances) {
    EngineStream s(kNoDictionary);
    for (char c : std::string("0123456789")) s.literal(c);
    s.copy(2, 10);   // "01"
    s.literal('A');  // D2 becomes the last explicit distance (10)
    s.copy_d2(3);    // "345"
    s.copy(2, 7);    // "90"; D2 = 10, D1 = 7
    s.copy_d2(2);    // distance 10: "89"; then D2 = 7, D1 = 10
    s.copy_d2(2);    // distance 7: "34"; then D2 = 10, D1 = 7
    s.copy_d2(1);    // length class 0, distance 10: "A"
    s.literal('-');
    s.literal('z');
    s.copy(5, 1);  // repeats the last symbol five times
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace,
              "0123456789"
              "01"
              "A"
              "345"
              "90"
              "89"
              "34"
              "A"
              "-z"
              "zzzzz");
}

TEST_F(DecoderTest, LongCopiesAndEveryLengthClass) {
    EngineStream s(kNoDictionary);
    s.literal('x');
    s.literal('y');
    std::string expected = "xy";
    // Lengths in every class, up to one copy of 32767 symbols.
    for (uint32_t n : {2u, 8u, 9u, 10u, 11u, 14u, 15u, 22u, 23u, 38u, 39u, 70u, 71u, 134u, 135u,
                       1000u, 32767u}) {
        s.copy(n, 2);
        for (uint32_t i = 0; i < n; ++i) expected += expected[expected.size() - 2];
    }
    s.item(287, {{300, 15}});  // a D2 copy with its length in 15 bits
    for (uint32_t i = 0; i < 300; ++i) expected += expected[expected.size() - 2];
    s.item(286, {{5, 15}});  // class 14 as a D2 copy
    for (uint32_t i = 0; i < 5; ++i) expected += expected[expected.size() - 2];
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace.size(), expected.size());
    EXPECT_TRUE(r.got.trace == expected);
}

TEST_F(DecoderTest, WordHistory) {
    EngineStream s(kNoDictionary);
    s.literal(0x0E01);
    s.literal('a');
    s.literal(0x0E02);
    s.word_ref(2);  // 0E01: the newest entry is 0E02
    s.copy(3, 3);   // 'a' 0E02 0E01 enter the history again
    s.word_ref(1);  // 0E01
    s.word_ref(5);  // 0E01 0E02 0E01 0E01 | 0E02
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, "{0e01}a{0e02}{0e01}a{0e02}{0e01}{0e01}{0e02}");
}

TEST_F(DecoderTest, MatchHistory) {
    EngineStream s(kNoDictionary);
    for (char c : std::string("abcd")) s.literal(c);
    s.copy(4, 4);  // entry: 4 symbols at position 4
    s.literal('x');
    s.copy(2, 1);  // two plain symbols: no entry
    s.match_ref(1);
    s.literal(0x0E01);
    s.literal('q');
    s.copy(2, 2);  // two symbols, one above 0107: an entry
    s.match_ref(1);
    s.match_ref(4);  // the first entry again; a reference adds an entry of its own
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace,
              "abcd"
              "abcd"
              "x"
              "xx"
              "abcd"
              "{0e01}q"
              "{0e01}q"
              "{0e01}q"
              "abcd");
}

TEST_F(DecoderTest, SingleUsedSymbol) {
    // One used symbol 'A': length 1 for it, 2 for symbols 0 and 1.
    EngineStream s(kNoDictionary);
    for (int i = 0; i < 3; ++i) s.literal('A');
    s.block();
    // A block using only symbol 0 (two leaves, 0 and 1, one bit each).
    s.literal(0);
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, std::string("AAA") + '\0');
}

TEST_F(DecoderTest, EveryLengthTableItem) {
    // Lengths that do not form a complete code: the code comes from the tree
    // built from them, not from the lengths alone.
    std::map<int, int> lengths = {{'a', 2},  {'b', 7},  {'c', 7},  {'d', 7},  {'e', 8},  {'f', 9},
                                  {'g', 10}, {'h', 11}, {'i', 12}, {'j', 19}, {'k', 19}, {'l', 19},
                                  {'m', 19}, {'n', 19}, {'o', 19}, {'r', 3}};
    const std::vector<std::pair<uint64_t, int>> table = {
        {0, 3},                               // 0: length 0
        {6, 3}, {0, 12},                      // repeat nothing
        {6, 3}, {96, 12},                     // 1..96: previous length (0)
        {7, 3}, {2, 4},                       // 'a': 2
        {7, 3}, {7, 4},                       // 'b': 7
        {5, 3}, {0, 2},                       // 'c' 'd': previous (7)
        {1, 3}, {2, 3},   {3, 3},    {4, 3},  // 'e'..'h': 8..11
        {7, 3}, {8, 4},                       // 'i': 12
        {7, 3}, {15, 4},                      // 'j': 19
        {5, 3}, {3, 2},                       // 'k'..'o': previous (19)
        {5, 3}, {0, 2},                       // 'p' 'q': previous after a repeat (0)
        {7, 3}, {3, 4},                       // 'r': 3
        {0, 3}, {6, 3},   {652, 12},          // 115..767: 0
    };
    EngineStream s(kNoDictionary);
    const std::string text = "abcdefghijklmnor";
    for (char c : text) s.item(c);
    for (char c : text) s.item(c);
    s.write_block(lengths, table);
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, text + text);
}

// A stream with a block whose table is given as raw items.
std::vector<uint8_t> table_stream(const std::vector<std::pair<uint64_t, int>>& table) {
    EngineStream s(kNoDictionary);
    s.item('a');
    s.write_block({{'a', 1}, {'b', 1}}, table);
    return s.finish();
}

TEST_F(DecoderTest, InvalidLengthTables) {
    const std::vector<std::vector<std::pair<uint64_t, int>>> tables = {
        {{7, 3}, {0, 4}},             // m = 0
        {{5, 3}, {0, 2}},             // repeat as the first item
        {{6, 3}, {5, 12}},            // long repeat as the first item
        {{0, 3}, {6, 3}, {767, 12}},  // no symbol used
        {{0, 3}, {6, 3}, {768, 12}},  // repeat past 767
        {{0, 3}, {6, 3}, {765, 12}, {7, 3}, {1, 4}, {5, 3}, {0, 2}},  // 767 + 2 > 768
    };
    for (const auto& table : tables) EXPECT_DAMAGED(decode(table_stream(table)));

    // Repeats as the first item are refused even where they would fit.
    std::vector<std::pair<uint64_t, int>> valid = EngineStream::table_items({{'a', 1}, {'b', 1}});
    ASSERT_EQ(decode(table_stream(valid)).unwind, 0);
    ASSERT_EQ(valid[2], (std::pair<uint64_t, int>{96, 12}));  // 0, then 96 more zeros
    std::vector<std::pair<uint64_t, int>> long_first = valid;
    long_first.erase(long_first.begin(), long_first.begin() + 2);
    long_first[0] = {6, 3};
    long_first.insert(long_first.begin() + 1, {97, 12});
    EXPECT_DAMAGED(decode(table_stream(long_first)));
    std::vector<std::pair<uint64_t, int>> short_first = valid;
    short_first[2] = {91, 12};
    short_first.insert(short_first.begin(), {{5, 3}, {3, 2}});
    EXPECT_DAMAGED(decode(table_stream(short_first)));
}

TEST_F(DecoderTest, ReadsAcrossBlocksAndSplitInput) {
    EngineStream s(kNoDictionary);
    std::string expected;
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 200; ++i) {
            s.literal('a' + (i * 7 + b) % 26);
            expected += static_cast<char>('a' + (i * 7 + b) % 26);
        }
        s.copy(100, 150);
        expected += expected.substr(expected.size() - 150, 100);
        s.block();
    }
    const std::vector<uint8_t> bytes = s.finish();
    for (size_t piece : {size_t{1}, size_t{3}, size_t{17}, size_t{1000}}) {
        DecodeOptions o;
        o.piece = piece;
        const DecodeResult r = decode(bytes, o);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_EQ(r.got.trace, expected) << "piece " << piece;
        EXPECT_EQ(r.consumed, bytes.size());
    }
}

TEST_F(DecoderTest, DeliversRunsOfAtMost4096BeforeEachEvent) {
    EngineStream s(kNoDictionary);
    s.literal('a');
    s.copy(9999, 1);
    s.literal(0x0E04);
    s.literal('b');
    s.block();
    const DecodeResult r = decode(s.finish());
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, std::string(10000, 'a') + "{0e04}b");
    EXPECT_EQ(r.got.runs, (std::vector<uint32_t>{4096, 4096, 1808, 1}));
}

TEST_F(DecoderTest, NothingAfterEnd) {
    {
        // Symbols after END are not delivered; bytes after the end byte are ignored.
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.literal(0x0A00);
        s.literal('b');
        s.block();
        std::vector<uint8_t> bytes = s.finish();
        bytes.push_back(0x55);
        const DecodeResult r = decode(bytes);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_EQ(r.got.trace, "a{0a00}");
    }
    {
        // END delivered with a full gather of symbols: the rest of the input
        // is not decoded at all.
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.copy(2046, 1);
        s.literal(0x0A00);
        s.copy(0x7FFF, 0x3FFFFFFF);
        s.block();
        std::vector<uint8_t> bytes = s.finish();
        bytes.resize(bytes.size() - 1);
        const DecodeResult r = decode(bytes);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_EQ(r.got.trace, std::string(2047, 'a') + "{0a00}");
    }
}

TEST_F(DecoderTest, PrimerFillsWindowAndWordHistory) {
    EngineStream s(kNoDictionary);
    s.copy(5, 12);  // "hello" from the primer
    s.word_ref(1);  // the primer's event code
    s.copy(5, 12);  // "world"
    s.block();
    DecodeOptions o;
    const std::string primer = "hello world";
    o.primer.assign(primer.begin(), primer.end());
    o.primer_events = {0x0E04};
    const DecodeResult r = decode(s.finish(), o);
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, "hello{0e04}world");
}

// A primer of pseudo-random bytes with copies from far back.
std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(7);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST_F(DecoderTest, WindowStoreHoldsOlderUnits) {
    // Window value 40: 30 units of 2048 symbols, of which the ring keeps 10.
    const std::vector<uint8_t> primer = noise(70000);
    const uint32_t reach = 29 * 2048;
    EngineStream s(kNoDictionary, 40);
    s.copy(3000, 45000);  // from the store, across unit boundaries
    s.copy(100, reach);   // the farthest a copy reaches
    s.copy(5000, 4000);   // from the ring
    s.copy(50, 20481);    // from the unit the ring has just given to new symbols
    s.block();
    const std::vector<uint8_t> bytes = s.finish();

    std::string expected(primer.begin() + 25000, primer.begin() + 28000);
    std::string all(primer.begin(), primer.end());
    all += expected;
    expected += all.substr(all.size() - reach, 100);
    all = all + all.substr(all.size() - reach, 100);
    for (int i = 0; i < 5000; ++i) all += all[all.size() - 4000];
    expected += all.substr(all.size() - 5000);
    expected += all.substr(all.size() - 20481, 50);

    for (bool no_stream : {false, true}) {
        win_debug_limits(10, no_stream);
        DecodeOptions o;
        o.primer = primer;
        const DecodeResult r = decode(bytes, o);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_EQ(win_memory_units(), 10u);
        EXPECT_TRUE(r.got.trace == expected) << "store without memory stream: " << no_stream;
    }
    win_debug_limits(10, false);
    DecodeOptions o;
    o.primer = primer;
    EngineStream far(kNoDictionary, 40);
    far.copy(2, reach + 1);
    far.block();
    EXPECT_DAMAGED(decode(far.finish(), o));
}

TEST_F(DecoderTest, WindowStoreKind) {
    const uint8_t header[10] = {0x10, 0x10, 40, 0, 1, 0, 0, 0, 0, 0};
    Received got;
    struct Case {
        uint32_t limit;
        bool no_stream;
        WinStore kind;
    };
    for (Case c : {Case{0, false, WIN_STORE_NONE}, Case{10, false, WIN_STORE_MEMORY},
                   Case{12, true, WIN_STORE_VIRTUAL}}) {
        win_debug_limits(c.limit, c.no_stream);
        ASSERT_EQ(dec_open(header, 10, nullptr, receive, &got), 0);
        EXPECT_EQ(win_store_kind(), c.kind);
        EXPECT_EQ(win_memory_units(), c.limit == 0 ? 30u : c.limit);
        dec_close(true);
    }
}

TEST_F(DecoderTest, HistoriesOffRejectsReferences) {
    for (bool match : {false, true}) {
        EngineStream s(kNoDictionary | kNoHistories);
        s.literal(0x0E01);
        s.literal('a');
        s.copy(2, 2);
        if (match)
            s.match_ref(1);
        else
            s.word_ref(1);
        s.block();
        EXPECT_DAMAGED(decode(s.finish()));
    }
}

TEST_F(DecoderTest, WordCodesWithDictionary) {
    const std::vector<uint8_t> dict = test_dictionary();
    EngineStream s(0);
    for (uint32_t symbol : {0x2000u, 0x100u, 0x2000u, 0x101u, 0x2000u, 0x102u, 0x2000u, 0x21u,
                            0x2001u, 0x2008u, 0x2009u, 0x100u, 0x2003u})
        s.literal(symbol);
    s.block();
    DecodeOptions o;
    o.dictionary = dict.data();
    const DecodeResult r = decode(s.finish(), o);
    EXPECT_EQ(r.unwind, 0);
    // The last word ends the data and gets its space.
    EXPECT_EQ(r.got.trace, "wordWORDWordword !wording world theworded ");
}

TEST_F(DecoderTest, WordCodeWaitsForItsModifierAcrossGathers) {
    const std::vector<uint8_t> dict = test_dictionary();
    EngineStream s(0);
    s.literal('.');
    s.copy(2046, 1);    // symbols 0..2046
    s.literal(0x2008);  // the last symbol of the first 2048
    s.literal(0x102);
    s.block();
    DecodeOptions o;
    o.dictionary = dict.data();
    const DecodeResult r = decode(s.finish(), o);
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, std::string(2047, '.') + "World");
}

TEST_F(DecoderTest, BracketsInStream) {
    const std::vector<uint8_t> dict = test_dictionary();
    EngineStream s(0);
    for (uint32_t symbol : {0xB00u, uint32_t{'h'}, 0x2009u, 0x100u, 0xB00u, 0xB01u, 0x34u, 0x12u,
                            0xFFu, 0xFFu, 0xB01u})
        s.literal(symbol);
    s.block();
    DecodeOptions o;
    o.dictionary = dict.data();
    const DecodeResult r = decode(s.finish(), o);
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, std::string("h\0t\0h\0e\0", 8) + "\x34\x12\xff\xff");
}

TEST_F(DecoderTest, DamagedStreams) {
    const std::vector<uint8_t> dict = test_dictionary();
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        bool dictionary;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, EngineStream& s, bool dictionary = false) {
        s.block();
        cases.push_back({what, s.finish(), dictionary});
    };
    {
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.literal('b');
        s.copy(3, 3);
        add("distance before the start", s);
    }
    {
        // Far enough back to be read from the ring's previous lap, which the
        // ring's first lap does not have yet.
        EngineStream s(kNoDictionary);
        for (int i = 0; i < 100; ++i) s.literal('a');
        s.copy(3, 5000);
        add("far distance before the start", s);
    }
    {
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.copy_d2(2);
        add("second distance before any copy", s);
    }
    {
        EngineStream s(kNoDictionary);
        s.literal(0x0E01);
        s.word_ref(2);
        add("empty word-history entry", s);
    }
    {
        EngineStream s(kNoDictionary);
        for (int i = 0; i < 4113; ++i) s.literal(0x0E01);
        s.word_ref(4113);
        add("word history index beyond the ring", s);
    }
    {
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.copy(4, 1);
        s.match_ref(2);
        add("empty match-history entry", s);
    }
    {
        EngineStream s(0);
        s.literal(0x2011);
        s.literal(0x100);
        add("unknown word code", s, true);
    }
    {
        EngineStream s(0);
        s.literal(0xB00);
        s.literal('a');
        add("unclosed 16-bit text", s, true);
    }
    {
        EngineStream s(kNoDictionary);
        s.literal(0xB01);
        s.literal('a');
        s.copy(2100, 1);
        s.literal(0xB01);
        add("stereo table longer than a gather", s);
    }
    {
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.block();
        s.out.byte(0x02);
        cases.push_back({"block byte 2", s.out.bytes, false});
    }
    {
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.block();
        cases.push_back({"no end byte", s.out.bytes, false});
    }
    {
        EngineStream s(kNoDictionary);
        s.out.byte(0x01);
        for (auto [v, n] : EngineStream::table_items({{'a', 1}, {'b', 1}})) s.out.put(v, n);
        s.out.put(0, 16);
        cases.push_back({"block of 0 items", s.finish(), false});
    }
    {
        EngineStream s(kNoDictionary);
        s.literal('a');
        s.block();
        std::vector<uint8_t> bytes = s.finish();
        bytes.resize(bytes.size() - 2);
        cases.push_back({"truncated", bytes, false});
        cases.push_back(
            {"header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeOptions o;
        if (c.dictionary) o.dictionary = dict.data();
        EXPECT_DAMAGED(decode(c.stream, o));
    }
}

// A stream using every item kind, for the damage sweeps.
std::vector<uint8_t> rich_stream() {
    EngineStream s(kNoDictionary);
    for (char c : std::string("the quick brown fox")) s.literal(c);
    s.literal(0x0E01);
    s.copy(6, 16);
    s.literal(0x1234);
    s.copy_d2(4);
    s.word_ref(1);
    s.match_ref(1);
    s.copy(300, 7);
    s.block();
    for (char c : std::string("jumps")) s.literal(c);
    s.item(287, {{40, 15}});
    s.block();
    return s.finish();
}

TEST_F(DecoderTest, EveryTruncationIsDamaged) {
    const std::vector<uint8_t> whole = rich_stream();
    ASSERT_EQ(decode(whole).unwind, 0);
    for (size_t n = 10; n < whole.size(); ++n)
        EXPECT_DAMAGED(decode(std::vector<uint8_t>(whole.begin(), whole.begin() + n)));
}

TEST_F(DecoderTest, BitFlipsNeverCrash) {
    const std::vector<uint8_t> whole = rich_stream();
    int damaged = 0;
    for (size_t bit = 10 * 8; bit < whole.size() * 8; ++bit) {
        std::vector<uint8_t> flipped = whole;
        flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        const DecodeResult r = decode(flipped);
        if (r.unwind != 0) {
            EXPECT_DAMAGED(r);
            ++damaged;
        }
    }
    EXPECT_GT(damaged, 0);
}

// What a stream of items produces, worked out plainly, to compare the decoder
// with on random streams.
struct ItemModel {
    bool histories;
    uint64_t reach;
    std::vector<uint16_t> window;  // every symbol produced, the primer's first
    std::vector<uint16_t> words;
    std::vector<std::pair<uint32_t, uint32_t>> matches;  // position, length
    uint32_t d1 = 0, d2 = 0;

    uint64_t max_distance() const { return std::min<uint64_t>(window.size(), reach); }
    void produce(uint16_t symbol) {
        window.push_back(symbol);
        if (histories && symbol >= 0x108) words.push_back(symbol);
    }
    void copy_from(uint32_t distance, uint32_t length) {
        const auto position = static_cast<uint32_t>(window.size());
        bool word = false;
        for (uint32_t i = 0; i < length; ++i) {
            const uint16_t symbol = window[window.size() - distance];
            word = word || symbol >= 0x108;
            produce(symbol);
        }
        if (histories && (length > 3 || (length >= 2 && word)))
            matches.push_back({position, length});
    }
};

TEST_F(DecoderTest, RandomStreamsMatchAModel) {
    struct Run {
        uint32_t seed;
        uint16_t flags;
        uint16_t window_value;
        uint32_t ring_units;  // 0: the whole window in memory
        bool no_stream;
        size_t primer;
    };
    // Window value 40: 30 units, of which the ring may keep only some; 300:
    // 160 units, for distances of more than 16 bits.
    for (const Run& run :
         {Run{1, kNoDictionary, 40, 0, false, 70000}, Run{2, kNoDictionary, 40, 10, false, 70000},
          Run{3, kNoDictionary | kNoHistories, 40, 10, true, 70000},
          Run{4, kNoDictionary, 40, 12, true, 70000},
          Run{5, kNoDictionary, 300, 0, false, 200000}}) {
        SCOPED_TRACE(run.seed);
        std::mt19937 rng(run.seed);
        auto below = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
        EngineStream s(run.flags, run.window_value);
        const uint64_t reach = (win_units_for(run.window_value) - 1) * uint64_t{2048};
        ItemModel m{(run.flags & kNoHistories) == 0, reach, {}, {}, {}};
        const std::vector<uint8_t> primer = noise(run.primer);
        for (uint8_t b : primer) m.produce(b);
        const size_t primer_symbols = m.window.size();

        for (int item = 0; item < 25000; ++item) {
            const uint32_t kind = below(100);
            if (kind < 45) {
                // Bytes, line ends, runs, event codes and word codes (without a
                // dictionary events too); never END or a bracket.
                static const uint32_t kRanges[][2] = {{0, 0x100},     {0x104, 0x105},
                                                      {0x800, 0xA00}, {0xE00, 0xE80},
                                                      {0x100, 0x103}, {0x2000, 0x10000}};
                const auto& r = kRanges[below(10) < 5 ? 0 : 1 + below(5)];
                const auto symbol = static_cast<uint16_t>(r[0] + below(r[1] - r[0]));
                s.literal(symbol);
                m.produce(symbol);
                m.d2 = m.d1;
            } else if (kind < 75) {
                const uint32_t near = below(10);
                const auto distance =
                    static_cast<uint32_t>(1 + (near < 6   ? below(16)
                                               : near < 9 ? below(4096)
                                                          : below(m.max_distance())));
                const uint32_t size = below(50);
                const auto length = static_cast<uint32_t>(size < 30   ? 2 + below(7)
                                                          : size < 45 ? 9 + below(200)
                                                          : size < 49 ? 200 + below(3000)
                                                                      : below(2));
                if (distance > m.max_distance()) continue;
                s.copy(length, distance);
                m.copy_from(distance, length);
                m.d2 = m.d1;
                m.d1 = distance;
            } else if (kind < 85) {
                if (m.d2 == 0) continue;
                const auto length = static_cast<uint32_t>(1 + below(below(4) == 0 ? 300 : 8));
                s.copy_d2(length);
                const uint32_t distance = m.d2;
                m.copy_from(distance, length);
                m.d2 = m.d1;
                m.d1 = distance;
            } else if (kind < 93) {
                if (m.words.empty()) continue;
                const auto index =
                    static_cast<uint32_t>(1 + below(std::min<size_t>(m.words.size(), 4112)));
                s.word_ref(index);
                m.produce(m.words[m.words.size() - index]);
                m.d2 = m.d1;
            } else {
                if (m.matches.empty()) continue;
                const auto index =
                    static_cast<uint32_t>(1 + below(std::min<size_t>(m.matches.size(), 4112)));
                const auto [position, length] = m.matches[m.matches.size() - index];
                if (m.window.size() - position > m.max_distance()) continue;
                s.match_ref(index);
                m.copy_from(static_cast<uint32_t>(m.window.size() - position), length);
                m.d2 = m.d1;
            }
            if (below(2500) == 0) below(2) == 0 ? s.block() : s.skewed_block();
        }
        s.skewed_block();
        const std::vector<uint8_t> bytes = s.finish();

        // What the produced symbols stand for, by the symbol decoder alone.
        Received expected;
        sd_open(nullptr, receive, &expected);
        sd_decode(m.window.data() + primer_symbols,
                  static_cast<uint32_t>(m.window.size() - primer_symbols), true);
        sd_close();

        for (size_t piece : {SIZE_MAX, size_t{1 + below(3000)}, size_t{7}}) {
            win_debug_limits(run.ring_units, run.no_stream);
            DecodeOptions o;
            o.primer = primer;
            o.piece = piece;
            const DecodeResult r = decode(bytes, o);
            EXPECT_EQ(r.unwind, 0) << "piece " << piece;
            EXPECT_TRUE(r.got.trace == expected.trace) << "piece " << piece;
        }
    }
}

// Copied symbols enter the word history from 0108 on and 0107 does not, in
// short copies and long ones, overlapping or not; a copy of 2 or 3 symbols
// enters the match history only when one of them enters the word history.
// Word and match references after the copy show both histories.
TEST_F(DecoderTest, CopiesAtTheWordHistoryBoundary) {
    struct Case {
        uint32_t length;
        uint32_t distance;
        uint32_t shift;  // phase of the pattern, so that the cases copy other neighbours
    };
    const Case cases[] = {{2, 2, 0},   {2, 3, 1},  {3, 5, 3},   {5, 5, 0},   {8, 3, 2},
                          {16, 16, 0}, {16, 9, 4}, {17, 17, 0}, {40, 12, 1}, {40, 3, 6}};
    // With a run of five symbols from 0107 on, so that some group of four
    // copied at once holds 0107 among symbols that enter.
    const uint16_t kPattern[] = {0x107, 'a', 0x108, 0x107, 0x2000, 0x108, 0x107, 'b', 0x100, 'c'};
    constexpr uint32_t kPatternSize = sizeof kPattern / sizeof kPattern[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " distance " << c.distance);
        EngineStream s(kNoDictionary);
        ItemModel m{true, (win_units_for(33) - 1) * uint64_t{2048}, {}, {}, {}};
        auto literal = [&](uint16_t symbol) {
            s.literal(symbol);
            m.produce(symbol);
        };
        auto copy = [&](uint32_t length, uint32_t distance) {
            s.copy(length, distance);
            m.copy_from(distance, length);
        };
        // A first entry for each history, then the symbols to copy.
        literal(0x2001);
        for (uint32_t i = 0; i < 4; ++i) literal('x');
        copy(4, 4);
        for (uint32_t i = 0; i < 48; ++i) literal(kPattern[(c.shift + i) % kPatternSize]);
        copy(c.length, c.distance);
        for (uint32_t index = 1; index <= 6; ++index) {
            s.word_ref(index);
            m.produce(m.words[m.words.size() - index]);
        }
        const auto [position, length] = m.matches.back();
        s.match_ref(1);
        m.copy_from(static_cast<uint32_t>(m.window.size() - position), length);
        s.block();

        Received expected;
        sd_open(nullptr, receive, &expected);
        sd_decode(m.window.data(), static_cast<uint32_t>(m.window.size()), true);
        sd_close();
        const DecodeResult r = decode(s.finish());
        EXPECT_EQ(r.unwind, 0);
        EXPECT_EQ(r.got.trace, expected.trace);
    }
}

// Decoding speed on a stream of literals and copies, reported, not checked
// (run with --gtest_also_run_disabled_tests).
TEST_F(DecoderTest, DISABLED_Speed) {
    std::mt19937 rng(1);
    EngineStream s(kNoDictionary, 1024);
    uint64_t produced = 0;
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < 20000; ++i) {
            if (produced < 64 || rng() % 3 == 0) {
                s.literal('a' + rng() % 26);
                ++produced;
            } else {
                const uint32_t n = 3 + rng() % 20;
                s.copy(n, 1 + rng() % std::min<uint64_t>(produced, 60000));
                produced += n;
            }
        }
        s.block();
    }
    const std::vector<uint8_t> bytes = s.finish();
    // The consumer only counts, so the time is the decoder's.
    uint64_t received = 0;
    auto count = [](void* context, const uint8_t*, uint32_t n, uint16_t) {
        *static_cast<uint64_t*>(context) += n;
    };
    ASSERT_EQ(dec_open(bytes.data(), 10, nullptr, count, &received), 0);
    const auto start = std::chrono::steady_clock::now();
    dec_feed(bytes.data(), static_cast<uint32_t>(bytes.size()));
    dec_close(false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(received, produced);
    printf("decoded %zu bytes into %llu bytes: %.1f MB/s of output\n", bytes.size(),
           static_cast<unsigned long long>(produced), produced / seconds / 1e6);
}

}  // namespace
