// The encoder's symbol layer: bytes to symbols without and with the word
// dictionary (runs, line ends, words and their modifiers, 16-bit text and
// stereo sample tables), chunking, round trips through the decoder's symbol
// layer, and the fast word transform against a plain one.
#include "engine/symbol_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "cli/resource.h"
#include "decode_harness.h"
#include "engine/dictionary.h"
#include "engine/symbol_decoder.h"
#include "engine/word_transform.h"
#include "word_reference.h"

namespace {

using Symbols = std::vector<uint16_t>;

void collect(void* context, const uint16_t* symbols, uint32_t count) {
    EXPECT_GT(count, 0u);
    auto* out = static_cast<Symbols*>(context);
    out->insert(out->end(), symbols, symbols + count);
}

// Symbols of `bytes` through the layer, fed in pieces of `piece` bytes and
// flushed at the end.
Symbols layer(const uint8_t* dict, const std::string& bytes, size_t piece = SIZE_MAX) {
    Symbols out;
    EXPECT_EQ(sym_open(dict, collect, &out), 0);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        sym_feed(bytes.data() + at, static_cast<uint32_t>(n));
    }
    sym_flush();
    sym_close();
    return out;
}

// The same bytes chunk by chunk through symbol_layer_chunk.
Symbols by_chunks(const uint8_t* dict, const std::string& bytes) {
    Symbols out;
    for (size_t at = 0; at < bytes.size(); at += kSymChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kSymChunk, bytes.size() - at));
        uint16_t symbols[kSymChunk];
        const uint32_t count = symbol_layer_chunk(
            dict, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n, symbols, n);
        EXPECT_LE(count, n);
        out.insert(out.end(), symbols, symbols + count);
    }
    return out;
}

// Bytes back from symbols through the decoder's symbol layer; "<damaged>"
// when it refuses them.
std::string decoded(const uint8_t* dict, const Symbols& symbols) {
    Received got;
    sd_open(dict, receive, &got);
    auto body = [&] { sd_decode(symbols.data(), static_cast<uint32_t>(symbols.size()), true); };
    const int code = FRAME_GUARD(body);
    sd_close();
    if (code != 0) {
        error_pending_clear();
        return "<damaged>";
    }
    return got.trace;
}

Symbols as_symbols(const std::string& bytes) {
    return Symbols(reinterpret_cast<const uint8_t*>(bytes.data()),
                   reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size());
}

Symbols operator+(Symbols a, const Symbols& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each character followed by a zero byte.
std::string utf16(const std::string& text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
}

std::string digits(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>('0' + i % 10);
    return out;
}

bool has_symbol(const Symbols& symbols, uint16_t low, uint16_t high) {
    for (uint16_t s : symbols)
        if (s >= low && s <= high) return true;
    return false;
}

bool has_bracket(const Symbols& symbols) {
    return has_symbol(symbols, SYM_TEXT16, SYM_STEREO);
}

// Records of two little-endian 16-bit values.
std::string records(const std::vector<std::pair<uint16_t, uint16_t>>& values) {
    std::string out;
    for (auto [a, b] : values) {
        out += static_cast<char>(a & 0xFF);
        out += static_cast<char>(a >> 8);
        out += static_cast<char>(b & 0xFF);
        out += static_cast<char>(b >> 8);
    }
    return out;
}

// A slowly changing stereo sine around 6000: both values stay between 5000
// and 7000, so no byte of a record is a letter, a line end or part of a run.
std::vector<std::pair<uint16_t, uint16_t>> stereo_sine(int n, int phase = 0) {
    std::vector<std::pair<uint16_t, uint16_t>> v;
    for (int k = 0; k < n; ++k) {
        const double t = (k + phase) / 20.0;
        v.push_back({static_cast<uint16_t>(std::lround(6000 + 1000 * std::sin(t))),
                     static_cast<uint16_t>(std::lround(6000 + 900 * std::cos(t)))});
    }
    return v;
}

class SymbolLayerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        start_modules_once();
        built_ = new std::vector<uint8_t>(kDictBytes);
        ASSERT_EQ(res_section(built_->data(), 1, true, static_cast<int32_t>(kDictBytes)),
                  static_cast<int32_t>(kDictBytes));
        small_ = new std::vector<uint8_t>(test_dictionary());
    }
    static void TearDownTestSuite() {
        delete built_;
        delete small_;
    }
    // The program's own dictionary ("the" 0x2000, "and" 0x206A).
    static const uint8_t* built() { return built_->data(); }
    // The small test dictionary: "word" 0x2000..0x2007 (with suffixes),
    // "world" 0x2008 (no suffixes), "the" 0x2009..0x2010.
    static const uint8_t* small() { return small_->data(); }

    static std::vector<uint8_t>* built_;
    static std::vector<uint8_t>* small_;
};
std::vector<uint8_t>* SymbolLayerTest::built_ = nullptr;
std::vector<uint8_t>* SymbolLayerTest::small_ = nullptr;

TEST_F(SymbolLayerTest, WithoutDictionaryEveryByteIsItsSymbol) {
    std::mt19937 random(7);
    std::string bytes =
        "the the\r\n" + std::string(40, 'x') + utf16(digits(300)) + records(stereo_sine(200));
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(random());
    for (size_t piece : {size_t{1}, size_t{1000}, SIZE_MAX}) {
        EXPECT_EQ(layer(nullptr, bytes, piece), as_symbols(bytes)) << piece;
    }
    EXPECT_EQ(by_chunks(nullptr, bytes), as_symbols(bytes));
}

TEST_F(SymbolLayerTest, RunsAndLineEnds) {
    const struct {
        std::string bytes;
        Symbols symbols;
    } cases[] = {
        {"", {}},
        {"a", {'a'}},
        {"=====", {'=', '=', '=', '=', '='}},
        {"xxxxxx", {0x878}},
        {"xxxxxxx", {0x878, 'x'}},
        {std::string(31, '-'), {0x82D, 0x82D, 0x82D, 0x82D, 0x82D, '-'}},
        {std::string(32, 'b'), {0x962}},
        {std::string(33, '\0'), {0x900, 0}},
        {std::string(38, 'z'), {0x97A, 0x87A}},
        {std::string(70, 'q'), {0x971, 0x971, 0x871}},
        // Zeros are runs, neither 16-bit text nor a sample table.
        {std::string(200, '\0'), {0x900, 0x900, 0x900, 0x900, 0x900, 0x900, 0x800, 0, 0}},
        {"\r\n", {0x104}},
        {"\r\r\n\n\r", {0x0D, 0x104, 0x0A, 0x0D}},
        {"9\r\n\r\n", {'9', 0x104, 0x104}},
        {"\r\n\r", {0x104, 0x0D}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layer(built(), c.bytes), c.symbols) << c.bytes;
    }
}

TEST_F(SymbolLayerTest, WordsCaseModesAndSuffixes) {
    const struct {
        std::string bytes;
        Symbols symbols;
    } cases[] = {
        // A lower-case word takes the space after it; at the end of the
        // range, or before anything else, it gets "no space".
        {"word and", {0x2000, 'a', 'n', 'd'}},
        {"word", {0x2000, 0x100}},
        {"worded!", {0x2003, 0x100, '!'}},
        {"the\r\n", {0x2009, 0x100, 0x104}},
        // Capitals and a capital first letter never take the space.
        {"Word.", {0x2000, 0x102, '.'}},
        {"The end", {0x2009, 0x102, ' ', 'e', 'n', 'd'}},
        {"WORD ", {0x2000, 0x101, ' '}},
        {"WORDING", {0x2001, 0x101}},
        // Suffixes, in code order.
        {"wording it", {0x2001, 'i', 't'}},
        {"worders", {0x2002, 0x100}},
        {"worder ", {0x2004}},
        {"wordes ", {0x2005}},
        {"wordeXX", {0x2006, 0x100, 'X', 'X'}},
        {"words and", {0x2007, 'a', 'n', 'd'}},
        // A suffix is looked for only when three bytes follow the word.
        {"wordy", {0x2000, 0x100, 'y'}},
        {"words ", {0x2000, 0x100, 's', ' '}},
        {"Thes", {0x2009, 0x102, 's'}},
        // "world" takes no suffix.
        {"worlds ", {0x2008, 0x100, 's', ' '}},
        // A word found inside a longer one; mixed case that folds to nothing.
        {"sword the end", {'s', 0x2000, 0x2009, 'e', 'n', 'd'}},
        {"wOrd", {'w', 'O', 'r', 'd'}},
        // Too short for the word test.
        {"wo", {'w', 'o'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layer(small(), c.bytes), c.symbols) << c.bytes;
        EXPECT_EQ(decoded(small(), c.symbols), c.bytes) << c.bytes;
    }
    // The program's dictionary: one symbol per word with its space.
    EXPECT_EQ(layer(built(), "the and the"), (Symbols{0x2000, 0x206A, 0x2000, 0x100}));
}

TEST_F(SymbolLayerTest, SixteenBitTextRegions) {
    const Symbols xs40 = {0x978, 0x878, 'x', 'x'};            // 40 'x'
    const Symbols xs60 = {0x978, 0x878, 0x878, 0x878, 0x878,  // 60 'x'
                          'x',   'x',   'x',   'x'};
    // 64 bytes of 16-bit text between plain bytes: bracketed exactly, and the
    // text inside goes through the word transform ("the " is one symbol).
    const std::string text = "the sea is a sea, a sea is a sea";
    const Symbols inside = Symbols{0x2009} + as_symbols(text.substr(4));
    const std::string bytes64 = std::string(40, 'x') + utf16(text) + std::string(60, 'x');
    EXPECT_EQ(layer(small(), bytes64), xs40 + Symbols{0xB00} + inside + Symbols{0xB00} + xs60);

    // 62 bytes stay bytes.
    const std::string short_text = utf16(text.substr(0, 31));
    const std::string bytes62 = std::string(40, 'x') + short_text + std::string(60, 'x');
    EXPECT_EQ(layer(small(), bytes62), xs40 + as_symbols(short_text) + xs60);
    for (const std::string* b : {&bytes64, &bytes62}) {
        EXPECT_EQ(decoded(small(), layer(small(), *b)), *b);
    }

    // A chunk of nothing but 16-bit text: the region starts one unit in and
    // ends 10 bytes before the end, where no window can reach.
    const std::string all = utf16(digits(64));
    Symbols expected = {'0', 0, 0xB00};
    for (char c : digits(64).substr(1, 58)) expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(0xB00);
    expected = expected + as_symbols(all.substr(118));
    EXPECT_EQ(layer(built(), all), expected);

    EXPECT_EQ(decoded(built(), layer(built(), all)), all);
}

TEST_F(SymbolLayerTest, StereoTables) {
    // 128 records: the table covers records 1 to 124 (the first record and
    // the last 12 bytes are out of reach of the windows).
    const auto v = stereo_sine(128);
    const std::string bytes = records(v);
    Symbols expected =
        as_symbols(bytes.substr(0, 4)) + Symbols{0xB01} + as_symbols(bytes.substr(4, 4));
    for (int r = 2; r <= 124; ++r) expected.push_back((v[r].first - v[r - 1].first) & 0xFF);
    for (int r = 2; r <= 124; ++r) expected.push_back((v[r].second - v[r - 1].second) & 0xFF);
    expected.push_back(0xB01);
    expected = expected + as_symbols(bytes.substr(500));
    const Symbols got = layer(built(), bytes);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(decoded(built(), got), bytes);

    // Not tables: changes too large for a byte, values that do not change, a
    // channel whose values are text bytes.
    std::vector<std::pair<uint16_t, uint16_t>> jumps, still, texty;
    for (int k = 0; k < 128; ++k) {
        jumps.push_back({static_cast<uint16_t>(6000 + (k % 2) * 200), v[k].second});
        still.push_back({6000, 7000});
        texty.push_back({static_cast<uint16_t>(k % 2 ? 'a' : 'e'), v[k].second});
    }
    for (const auto* values : {&jumps, &still, &texty}) {
        const std::string plain = records(*values);
        const Symbols symbols = layer(built(), plain);
        EXPECT_FALSE(has_bracket(symbols));
        EXPECT_EQ(decoded(built(), symbols), plain);
    }
}

TEST_F(SymbolLayerTest, ChunksAndFlushes) {
    // Bytes wait for a full chunk unless flushed: a flush ends a range.
    Symbols out;
    ASSERT_EQ(sym_open(built(), collect, &out), 0);
    sym_feed("---", 3);
    EXPECT_TRUE(out.empty());
    sym_flush();
    sym_feed("---", 3);
    sym_flush();
    sym_flush();  // nothing waiting
    sym_feed("---", 3);
    sym_close();  // drops what waits
    EXPECT_EQ(out, (Symbols{'-', '-', '-', '-', '-', '-'}));
    EXPECT_FALSE(sym_is_open());

    // A full chunk goes out at once; a word does not reach across chunks.
    const std::string bytes = std::string(2045, '.') + "the end";
    const Symbols dots = layer(small(), std::string(2045, '.'));
    const Symbols expected = dots + Symbols{0x2009, 0x100, ' ', 'e', 'n', 'd'};
    for (size_t piece : {size_t{1}, size_t{100}, size_t{2048}, SIZE_MAX}) {
        EXPECT_EQ(layer(small(), bytes, piece), expected) << piece;
    }
    out.clear();
    ASSERT_EQ(sym_open(small(), collect, &out), 0);
    sym_feed(bytes.data(), 2048);
    EXPECT_EQ(out, dots + (Symbols{0x2009, 0x100}));
    sym_close();
}

// Inputs of each kind go through the layer and back through the decoder's
// symbol layer; the streaming layer gives the same symbols as chunk by chunk.
TEST_F(SymbolLayerTest, RoundTrips) {
    std::mt19937 random(11);
    const std::string paragraph =
        "The quick brown fox jumps over the lazy dog.\r\nIt was WORKING, and there "
        "were formatted files in their directories; they're reading them again.\r\n"
        "Information about functions is returned to the caller when it's needed. ";
    std::string english;
    while (english.size() < 9000) english += paragraph;

    std::string wide = "\xFF\xFE";
    for (int i = 0; i < 6; ++i) wide += utf16(paragraph) + "plain bytes between ";

    std::string wav = "RIFF\x24\x40\x00\x00WAVEfmt ";
    wav += std::string("\x10\x00\x00\x00\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00", 16);
    wav += std::string("\x04\x00\x10\x00", 4) + "data" + std::string("\x00\x40\x00\x00", 4);
    wav += records(stereo_sine(2500, 5));

    std::string noise;
    for (int i = 0; i < 10000; ++i) noise += static_cast<char>(random());

    std::string runs;
    while (runs.size() < 10000) {
        const char byte = static_cast<char>("ab \r\n\0\xFFx"[random() % 8]);
        runs += std::string(random() % 70 + 1, byte);
    }

    const struct {
        const char* name;
        std::string bytes;
        uint16_t must_low, must_high;  // a symbol in this range must appear
    } cases[] = {
        {"english", english, 0x2000, 0xFFFF},
        {"16-bit text", wide, 0xB00, 0xB00},
        {"wav", wav, 0xB01, 0xB01},
        {"noise", noise, 0, 0xFF},
        {"runs", runs, 0x900, 0x9FF},
        {"all together", english + wide + wav + noise + runs, 0xB00, 0xB01},
    };
    for (const auto& c : cases) {
        const Symbols symbols = layer(built(), c.bytes, 1000);
        EXPECT_TRUE(has_symbol(symbols, c.must_low, c.must_high)) << c.name;
        EXPECT_EQ(symbols, by_chunks(built(), c.bytes)) << c.name;
        EXPECT_TRUE(decoded(built(), symbols) == c.bytes) << c.name;
    }
}

// The word transform, searching the dictionary directly and through its
// index, gives the plain transform's symbols on ranges of every length cut
// from real text, soups of words, runs and line ends, and binary data.
TEST_F(SymbolLayerTest, WordTransformAgreesWithThePlainOne) {
    std::mt19937 random(5);
    std::vector<word_reference::Text> texts = word_reference::repository_texts();
    for (auto& t : word_reference::corpus_texts(1 << 18)) texts.push_back(std::move(t));
    texts.push_back(
        {"word soup", word_reference::word_soup(word_reference::listed_words(), 200000, 4)});
    std::string noise;
    for (int i = 0; i < 60000; ++i) {
        // Mostly binary, with letters, line ends and runs now and then.
        const uint32_t kind = random() % 16;
        if (kind == 0) noise += std::string(1 + random() % 40, static_cast<char>(random()));
        if (kind == 1) noise += "\r\n";
        if (kind == 2) noise += "the ";
        noise += static_cast<char>(kind < 8 ? random() : 'a' + random() % 26);
    }
    texts.push_back({"binary", noise});
    texts.push_back({"16-bit text", utf16(texts[0].bytes.substr(0, 20000))});
    std::string quoted;
    while (quoted.size() < 20000) {
        quoted += "'Tis of the 'tis, don't of them; O'CLOCK 'tIS of  theirs n't 'ti ";
    }
    texts.push_back({"apostrophes", quoted});
    const uint32_t lengths[] = {1, 2, 3, 4, 15, 16, 17, 18, 33, 100, 1000, 2048, 5000};
    // Groups that start with an apostrophe or end with a space.
    const std::vector<uint8_t> odd = word_reference::hand_dictionary({
        {"'ti", 0x2000, {{"'tis", true}}, ""},
        {"of ", 0x2008, {{"of the", false}, {"of them", true}}, ""},
        {"n't", 0x2011, {{"n't", false}}, ""},
        {"o'c", 0x2012, {{"o'clock", false}}, ""},
    });

    for (const uint8_t* dict : {built(), small(), odd.data()}) {
        const word_reference::Indexed index(dict);
        ASSERT_NE(index.get(), nullptr);
        for (const auto& t : texts) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(t.bytes.data());
            const uint32_t size = static_cast<uint32_t>(t.bytes.size());
            std::vector<uint16_t> direct(kSymChunk * 3), indexed(kSymChunk * 3);
            bool same = true;
            for (uint32_t at = 0, r = 0; at < size && same;
                 at += lengths[r++ % std::size(lengths)]) {
                const uint32_t n = std::min(size - at, lengths[r % std::size(lengths)]);
                const Symbols want = word_reference::words(dict, bytes + at, n);
                direct.resize(words_transform(dict, bytes + at, n, direct.data()));
                indexed.resize(words_transform_indexed(index.get(), bytes + at, n, indexed.data()));
                same = direct == want && indexed == want;
                EXPECT_EQ(direct, want) << t.name << ", range at " << at << " of " << n;
                EXPECT_EQ(indexed, want) << t.name << ", range at " << at << " of " << n;
                direct.resize(kSymChunk * 3);
                indexed.resize(kSymChunk * 3);
            }
        }
    }
}

// Words met again near a range's end, where the search sees fewer bytes
// after them than before (no room for a suffix, no following space), and
// words just inside and past the longest ones whose results the indexed
// search remembers: every cut gives the plain transform's symbols.
TEST_F(SymbolLayerTest, RepeatedWordsNearTheRangeEnd) {
    const std::vector<uint8_t> dict = word_reference::hand_dictionary({
        {"und", 0x2000, {{"understand", true}, {"underst", true}}, ""},
        {"unf", 0x2010, {{"unfathomably", false}}, ""},
    });
    const word_reference::Indexed index(dict.data());
    ASSERT_NE(index.get(), nullptr);
    const std::string words[] = {"understands.", "understande;", "understanders ", "Understand's",
                                 "UNDERSTAND!",  "understes ",   "unfathomably ",  "unfathomable."};
    std::vector<uint16_t> out(64);
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& w : words) {
            // The word with room after it first, then cut short.
            const std::string text = w + "x. and more text after it";
            for (uint32_t n = static_cast<uint32_t>(text.size()); n >= 3; --n) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
                out.resize(words_transform_indexed(index.get(), bytes, n, out.data()));
                EXPECT_EQ(out, word_reference::words(dict.data(), bytes, n))
                    << w << " cut to " << n;
                out.resize(64);
            }
        }
    }
}

// A dictionary the word search cannot index (a group of 256 entries): the
// layer searches the dictionary itself and makes the same symbols.
TEST_F(SymbolLayerTest, DictionaryWithoutIndex) {
    std::string text;
    const std::vector<uint8_t> dict = word_reference::crowded_dictionary(256, &text);
    ASSERT_EQ(dict_index_bytes(dict.data()), 0u);
    text += "\r\nthe quaba quaba quaba " + digits(100);
    const Symbols symbols = layer(dict.data(), text, 1000);
    EXPECT_EQ(symbols, by_chunks(dict.data(), text));
    EXPECT_TRUE(has_symbol(symbols, 0x2000, 0x20FF));
    EXPECT_EQ(decoded(dict.data(), symbols), text);
}

// The layer keeps the index of the dictionary it was last opened with; a
// different dictionary at the same address is noticed.
TEST_F(SymbolLayerTest, ChangedDictionaryIsNoticed) {
    const std::string text = "the world and the word\r\n";
    std::vector<uint8_t> dict(small(), small() + kDictBytes);
    const Symbols with_small = layer(dict.data(), text);
    EXPECT_EQ(with_small, by_chunks(small(), text));
    std::copy(built(), built() + kDictBytes, dict.begin());
    const Symbols with_built = layer(dict.data(), text);
    EXPECT_EQ(with_built, by_chunks(built(), text));
    EXPECT_NE(with_built, with_small);
    std::copy(small(), small() + kDictBytes, dict.begin());
    EXPECT_EQ(layer(dict.data(), text), with_small);
}

// The decoder turns a primer into symbols through the same layer, so a copy
// from the primer and a word-history reference see the encoder's symbols.
TEST_F(SymbolLayerTest, DecoderPrimerUsesTheLayer) {
    EngineStream s(0);
    s.copy(3, 3);   // 0x2009 ("the "), 0x2008 0x100 ("world")
    s.word_ref(2);  // 0x2009 again; at the end of the data it gets its space
    s.block();
    DecodeOptions o;
    o.dictionary = small();
    const std::string primer = "the world";
    o.primer.assign(primer.begin(), primer.end());
    const DecodeResult r = decode(s.finish(), o);
    EXPECT_EQ(r.unwind, 0);
    EXPECT_EQ(r.got.trace, "the worldthe ");
}

using SymbolLayerDeathTest = SymbolLayerTest;

TEST_F(SymbolLayerDeathTest, MisuseIsAnInternalError) {
    const char internal[] = "Wrong program flow detected";
    uint16_t out[kSymChunk + 1];
    static const uint8_t bytes[kSymChunk + 1] = {};
    EXPECT_EXIT(symbol_layer_chunk(built(), bytes, 10, out, 9), ::testing::ExitedWithCode(10),
                internal);
    EXPECT_EXIT(symbol_layer_chunk(built(), bytes, kSymChunk + 1, out, kSymChunk + 1),
                ::testing::ExitedWithCode(10), internal);
    EXPECT_EXIT(sym_feed("x", 1), ::testing::ExitedWithCode(10), internal);
    EXPECT_EXIT(
        {
            Symbols out1;
            sym_open(nullptr, collect, &out1);
            sym_open(nullptr, collect, &out1);
        },
        ::testing::ExitedWithCode(10), internal);
}

}  // namespace
