// The encoder end to end: what it writes must decode to exactly what it was
// given, for every method, with and without the word dictionary and a primer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data_files.h"
#include "engine/decoder.h"
#include "engine/engine.h"
#include "engine/huffman.h"
#include "started_modules.h"

namespace {

const char kInternal[] = "Wrong program flow detected";

// One item of an engine's input or a decoder's output: data, or an event code.
struct Piece {
    std::string data;
    uint16_t code = 0;
    bool operator==(const Piece&) const = default;
};

void collect_bytes(void* context, const uint8_t* bytes, uint32_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + count);
}

std::vector<uint8_t> encode(const std::vector<Piece>& input, int method, bool no_dictionary,
                            const std::string* primer = nullptr) {
    uint32_t expected = 0;
    for (const Piece& piece : input) expected += static_cast<uint32_t>(piece.data.size());
    std::vector<uint8_t> stream;
    EXPECT_EQ(engine_encoder_open(no_dictionary, method, expected, collect_bytes, &stream), 0);
    if (primer != nullptr)
        engine_encoder_feed(primer->data(), static_cast<uint32_t>(primer->size()));
    engine_encoder_event(EVENT_BEGIN);
    for (const Piece& piece : input) {
        if (piece.code != 0) {
            engine_encoder_event(piece.code);
        } else {
            // In uneven pieces, as callers feed it.
            for (size_t at = 0; at < piece.data.size(); at += 40000)
                engine_encoder_feed(piece.data.data() + at, static_cast<uint32_t>(std::min<size_t>(
                                                                40000, piece.data.size() - at)));
        }
    }
    engine_encoder_event(EVENT_END);
    engine_encoder_close();
    return stream;
}

void collect_pieces(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
    auto* out = static_cast<std::vector<Piece>*>(context);
    if (data == nullptr) {
        out->push_back(Piece{"", code});
    } else if (!out->empty() && out->back().code == 0) {
        out->back().data.append(reinterpret_cast<const char*>(data), count);
    } else {
        out->push_back(Piece{std::string(reinterpret_cast<const char*>(data), count), 0});
    }
}

std::vector<Piece> decode(const std::vector<uint8_t>& stream, const std::string* primer = nullptr) {
    std::vector<Piece> out;
    EXPECT_EQ(engine_decoder_open(stream.data(), static_cast<uint32_t>(stream.size()),
                                  collect_pieces, &out),
              0);
    if (primer != nullptr)
        engine_decoder_primer(primer->data(), static_cast<uint32_t>(primer->size()));
    engine_decoder_feed(stream.data(), static_cast<uint32_t>(stream.size()));
    engine_decoder_close(false);
    return out;
}

// The input with runs of data joined and the END code appended: what a
// decoder hands back.
std::vector<Piece> expected_output(const std::vector<Piece>& input) {
    std::vector<Piece> out;
    for (const Piece& piece : input) {
        if (piece.code == 0 && piece.data.empty()) continue;
        if (piece.code == 0 && !out.empty() && out.back().code == 0) {
            out.back().data += piece.data;
        } else {
            out.push_back(piece);
        }
    }
    out.push_back(Piece{"", EVENT_END});
    return out;
}

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

std::string english() {
    return data_file("full_help.txt") + data_file("short_help.txt");
}

std::string utf16(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// 16-bit stereo samples of two slow tones.
std::string stereo(size_t frames) {
    std::string out;
    for (size_t i = 0; i < frames; ++i) {
        const auto left = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) / 40));
        const auto right = static_cast<int16_t>(6000 * std::sin(static_cast<double>(i) / 25));
        for (int16_t v : {left, right}) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
        }
    }
    return out;
}

// Text that repeats words, phrases and lines: exercises both histories.
std::string repetitive_text() {
    std::string out;
    std::mt19937 generator(7);
    const char* words[] = {"Archive ",  "chapter ", "BLOCK ", "volume\r\n",  "recovery ",
                           "password ", "the ",     "files ", "generation ", "of "};
    for (int i = 0; i < 60000; ++i) out += words[generator() % 10];
    return out;
}

struct Input {
    const char* name;
    std::vector<Piece> pieces;
};

std::vector<Input> inputs() {
    std::string mixed = english() + random_bytes(5000, 3) + utf16(english()) + stereo(20000);
    return {
        {"empty", {}},
        {"one byte", {{"x"}}},
        {"64 KB of one byte", {{std::string(65536, 'z')}}},
        {"random", {{random_bytes(300000, 1)}}},
        {"english", {{english()}}},
        {"utf16", {{utf16(english())}}},
        {"stereo", {{stereo(60000)}}},
        {"repetitive", {{repetitive_text()}}},
        {"events",
         {{"first file"},
          {"", EVENT_NEXT},
          {"", EVENT_NEXT},
          {english()},
          {"", EVENT_CHECK},
          {std::string(4, '\x01')},
          {"", EVENT_NEXT}}},
        {"3 MB mixed", {{mixed + mixed.substr(1000) + random_bytes(1000000, 4) + mixed}}},
    };
}

// The coded symbols (0..767) of every item of an engine stream, read block by
// block with the test's own walk of the block layout.
std::vector<uint32_t> coded_symbols(const std::vector<uint8_t>& stream) {
    size_t pos = kEngineHeaderSize * 8;
    auto bits = [&](uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i, ++pos)
            if (pos / 8 < stream.size()) value |= ((stream[pos / 8] >> (pos % 8)) & 1u) << i;
        return value;
    };
    static const uint32_t kLengthBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 15, 15};
    std::vector<uint32_t> out;
    for (;;) {
        pos = (pos + 7) / 8 * 8;
        const uint32_t byte = bits(8);
        if (byte != 1) {
            EXPECT_EQ(byte, 0u);
            return out;
        }
        uint8_t lengths[kHuffSymbols] = {};
        uint32_t previous = 0;
        for (uint32_t s = 0; s < kHuffSymbols;) {
            const uint32_t c = bits(3);
            if (c == 5 || c == 6) {
                for (uint32_t r = c == 5 ? bits(2) + 2 : bits(12); r > 0; --r)
                    lengths[s++] = static_cast<uint8_t>(previous);
                previous = 0;
                continue;
            }
            previous = c == 0 ? 0 : c <= 4 ? c + 7 : 0;
            if (c == 7) {
                const uint32_t m = bits(4);
                previous = m <= 7 ? m : m + 4;
            }
            lengths[s++] = static_cast<uint8_t>(previous);
        }
        HuffDecoder code;
        if (!huff_decoder_build(lengths, &code)) {
            ADD_FAILURE() << "unusable length table";
            return out;
        }
        for (uint32_t count = bits(16); count > 0; --count) {
            const size_t at = pos;
            const uint32_t entry = code.lookup[bits(kHuffLookupBits)];
            pos = at + huff_entry_bits(entry);
            uint32_t s = huff_entry_node(entry);
            while (s >= kHuffSymbols) s = code.child[s - kHuffSymbols][bits(1)];
            out.push_back(s);
            if (s >= 264 && s < 272) {
                bits(13);
            } else if (s >= 272 && s < 288) {
                bits(kLengthBits[s - 272]);
            } else if (s >= 288) {
                const uint32_t k = (s - 288) / 16;
                const uint32_t kind = (s - 288) % 16;
                bits((kind == 0 || kind == 15 ? 0 : kLengthBits[kind]) + k);
            }
        }
    }
}

class EncoderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
};

TEST_F(EncoderTest, EveryMethodRoundTrips) {
    const int methods[] = {ENGINE_METHOD_FAST, ENGINE_METHOD_NORMAL, ENGINE_METHOD_BETTER,
                           ENGINE_METHOD_BEST, ENGINE_METHOD_HEADER};
    for (const Input& input : inputs()) {
        for (int method : methods) {
            for (bool no_dictionary : {false, true}) {
                if (method == ENGINE_METHOD_HEADER && !no_dictionary) continue;
                SCOPED_TRACE(::testing::Message() << input.name << ", method " << method
                                                  << (no_dictionary ? ", no dictionary" : ""));
                const std::vector<uint8_t> stream = encode(input.pieces, method, no_dictionary);
                EXPECT_EQ(decode(stream), expected_output(input.pieces));
            }
        }
    }
}

// Where the longest match lies far back and a copy from the second distance
// (sent without distance bits) is one symbol shorter, the copy from the second
// distance is taken: the stream holds one long D2 copy, where a parse that
// always takes the longest match writes none.
TEST_F(EncoderTest, TakesTheSecondDistanceOverALongerFarCopy) {
    const std::string t = random_bytes(30, 21);  // the repeated text
    const std::string u = random_bytes(20, 22);  // copied to set the distances
    std::string data = random_bytes(200, 23) + "y" + t + "Q1" + random_bytes(3000, 24);
    // "y" + t is copied from far back (a 31-symbol phrase, so that t alone
    // never enters the match history).
    data += u + "y" + t + "R" + random_bytes(300, 25);
    // u again: an explicit copy; "x" a literal, after which D2 is u's
    // distance, which points at t + "R" (30 symbols); far back t + "Q1"
    // matches 31.
    data += u + "x" + t + "Q2" + random_bytes(200, 26);
    for (int method : {ENGINE_METHOD_NORMAL, ENGINE_METHOD_BEST}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        const std::vector<Piece> input = {{data}};
        const std::vector<uint8_t> stream = encode(input, method, true);
        const std::vector<uint32_t> items = coded_symbols(stream);
        // D2 copies of 9 symbols or more (short ones also arise by chance
        // from pairs of the random bytes).
        const auto repeats = std::count_if(items.begin(), items.end(),
                                           [](uint32_t s) { return s >= 280 && s < 288; });
        EXPECT_EQ(repeats, 1);

        EXPECT_EQ(decode(stream), expected_output(input));
    }
}

// The priced plan weighs the distance: a copy one symbol shorter from 46
// symbols back, with the symbol it leaves out sent as a literal, costs less
// than the longest copy from 17,000 symbols back (here in the first block,
// priced at 8 bits per code: 8 + 4 + 5 + 8 against 8 + 4 + 14 bits).
TEST_F(EncoderTest, PlanTakesANearCopyOverALongerFarOne) {
    const std::string t = random_bytes(24, 31);
    std::string data = random_bytes(100, 32) + "Y" + t + "Q" + random_bytes(17000, 33);
    // "Y" + t is copied from far back (a 25-symbol phrase, so that t alone
    // never enters the match history).
    data += "Y" + t + "Z" + random_bytes(20, 34);
    data += "W" + t + "Q" + random_bytes(100, 35);
    // A copy of 23 to 38 symbols (length class 11) with a distance of class 5
    // (32 to 63), or of class 14 (16,384 to 32,767).
    const uint32_t near_copy = 288 + 16 * 5 + 11;
    const uint32_t far_copy = 288 + 16 * 14 + 11;
    for (int method : {ENGINE_METHOD_NORMAL, ENGINE_METHOD_BEST}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        const std::vector<Piece> input = {{data}};
        const std::vector<uint8_t> stream = encode(input, method, true);
        const std::vector<uint32_t> items = coded_symbols(stream);
        EXPECT_EQ(std::count(items.begin(), items.end(), near_copy), 1);
        EXPECT_EQ(std::count(items.begin(), items.end(), far_copy), 1);  // the "Y" + t copy
        EXPECT_EQ(decode(stream), expected_output(input));
    }
}

TEST_F(EncoderTest, HeaderModeUsesNeitherDictionaryNorHistories) {
    const std::vector<Piece> input = {{repetitive_text()}};
    const std::vector<uint8_t> stream = encode(input, ENGINE_METHOD_HEADER, false);
    ASSERT_GE(stream.size(), kEngineHeaderSize);
    DecHeader header{};
    ASSERT_EQ(dec_header_read(stream.data(), kEngineHeaderSize, &header), 0);
    EXPECT_EQ(header.flags, DEC_NO_DICTIONARY | DEC_NO_HISTORIES);
    EXPECT_EQ(header.window_value, (32768 >> 10) + 1);
    // A decoder without histories refuses any history reference, so the round
    // trip shows that none was written.
    EXPECT_EQ(decode(stream), expected_output(input));
}

TEST_F(EncoderTest, RepetitionCompresses) {
    const std::vector<uint8_t> stream =
        encode({{std::string(65536, 'z')}}, ENGINE_METHOD_NORMAL, false);
    EXPECT_LT(stream.size(), 200u);
    const std::string text = repetitive_text();
    for (int method : {ENGINE_METHOD_FAST, ENGINE_METHOD_BEST}) {
        const std::vector<uint8_t> coded = encode({{text}}, method, false);
        EXPECT_LT(coded.size(), text.size() / 4) << "method " << method;
    }
}

// A primer fills the window: data that repeats it costs little, and only a
// decoder given the same primer gets the data back.
TEST_F(EncoderTest, PrimerRoundTripsAndPays) {
    // Small enough for the history of the smallest window.
    const std::string previous = english() + random_bytes(12000, 9);
    std::string next = previous;
    next.replace(5000, 20, "a changed sentence!!");
    next += "and a new tail";
    const std::vector<Piece> input = {{next}};
    for (int method : {ENGINE_METHOD_NORMAL, ENGINE_METHOD_FAST}) {
        for (bool no_dictionary : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "method " << method << (no_dictionary ? ", no dictionary" : ""));
            const std::vector<uint8_t> with = encode(input, method, no_dictionary, &previous);
            const std::vector<uint8_t> without = encode(input, method, no_dictionary);
            EXPECT_LT(with.size() * 20, without.size());
            EXPECT_EQ(decode(with, &previous), expected_output(input));
        }
    }
    const std::string empty;
    const std::vector<uint8_t> stream = encode(input, ENGINE_METHOD_FAST, true, &empty);
    EXPECT_EQ(decode(stream, &empty), expected_output(input));
}

// The fast method's own choices, each checked in the coded items and by
// decoding.
bool is_explicit_copy(uint32_t s) {
    return s >= 288 && (s - 288) % 16 != 0 && (s - 288) % 16 != 15;
}

// A copy reaches back to the far end of the window W and no further: a
// 64-symbol run repeated W - 1 symbols later is one copy with a distance of
// the class of W - 1; repeated W symbols later it is not copied.
TEST_F(EncoderTest, FastCopiesFromTheFarEndOfTheWindow) {
    const std::string run = random_bytes(64, 41);
    const uint32_t window = engine_sizes(ENGINE_METHOD_FAST, engine_budget(), 0).window;
    const uint32_t size = window + 300;
    ASSERT_EQ(engine_sizes(ENGINE_METHOD_FAST, engine_budget(), size).window, window);
    const uint32_t far_class = static_cast<uint32_t>(std::bit_width(window - 1)) - 1;
    for (uint32_t distance : {window - 1, window}) {
        SCOPED_TRACE(::testing::Message() << "distance " << distance);
        std::string data = random_bytes(100, 42) + run;
        data += random_bytes(distance - run.size(), 43) + run;
        data += random_bytes(size - data.size(), 44);
        const std::vector<Piece> input = {{data}};
        const std::vector<uint8_t> stream = encode(input, ENGINE_METHOD_FAST, true);
        const std::vector<uint32_t> items = coded_symbols(stream);
        const auto far = std::count_if(items.begin(), items.end(), [&](uint32_t s) {
            return is_explicit_copy(s) && (s - 288) / 16 >= far_class;
        });
        EXPECT_EQ(far, distance < window ? 1 : 0);
        EXPECT_EQ(decode(stream), expected_output(input));
    }
}

// After a copy and one literal, the rest of a changed phrase is copied from
// the second distance (the copy's own, which the literal moved there). The
// phrase's positions in the nearer copy were never remembered, so a search
// through the hash table finds only the older one, at another distance.
TEST_F(EncoderTest, FastTakesTheSecondDistanceAfterALiteral) {
    const std::string phrase = random_bytes(60, 51);
    std::string changed = phrase;
    changed[25] = static_cast<char>(~changed[25]);
    const std::string data = random_bytes(50, 52) + phrase + random_bytes(300, 53) + phrase +
                             random_bytes(400, 54) + changed + random_bytes(100, 55);
    const std::vector<Piece> input = {{data}};
    const std::vector<uint8_t> stream = encode(input, ENGINE_METHOD_FAST, true);
    const std::vector<uint32_t> items = coded_symbols(stream);
    // A copy of the last 34 symbols from D2: length class 11 (23 to 38).
    EXPECT_EQ(std::count(items.begin(), items.end(), 272u + 11), 1);
    EXPECT_EQ(decode(stream), expected_output(input));
}

// Where a long run of literals makes the search step over positions, a copy
// found a few symbols into a repeated phrase still starts at the phrase: it
// takes back the literals before it that match.
TEST_F(EncoderTest, FastCopyTakesBackTheLiteralsBeforeIt) {
    const std::string phrase = random_bytes(71, 61);
    std::string data = random_bytes(50, 62) + "A" + phrase + random_bytes(3000, 63);
    data += "B" + phrase + "C" + random_bytes(100, 64);
    const std::vector<Piece> input = {{data}};
    const std::vector<uint8_t> stream = encode(input, ENGINE_METHOD_FAST, true);
    const std::vector<uint32_t> items = coded_symbols(stream);
    // One copy of 71 to 134 symbols (length class 13); a copy that missed the
    // phrase's first symbols would be of class 12.
    const auto whole = std::count_if(items.begin(), items.end(), [](uint32_t s) {
        return is_explicit_copy(s) && (s - 288) % 16 == 13;
    });
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(decode(stream), expected_output(input));
}

// A long run of one symbol is a literal and a few copies: at most 32,767
// symbols each, the longest length a copy can carry.
TEST_F(EncoderTest, FastCodesARunAsCopies) {
    const std::vector<Piece> input = {{std::string(100000, 'z')}};
    const std::vector<uint8_t> stream = encode(input, ENGINE_METHOD_FAST, true);
    const std::vector<uint32_t> items = coded_symbols(stream);
    ASSERT_GE(items.size(), 2u);
    EXPECT_LE(items.size(), 8u);
    EXPECT_EQ(items.front(), uint32_t{'z'});
    // Every item between the first literal and the END symbol is a copy.
    EXPECT_TRUE(std::all_of(items.begin() + 1, items.end() - 1,
                            [](uint32_t s) { return s >= 272 && (s - 288) % 16 != 15; }));
    EXPECT_EQ(decode(stream), expected_output(input));
}

using EncoderDeathTest = EncoderTest;

TEST_F(EncoderDeathTest, SecondBeginIsAnInternalError) {
    EXPECT_EXIT(
        {
            std::vector<uint8_t> stream;
            engine_encoder_open(true, ENGINE_METHOD_FAST, 0, collect_bytes, &stream);
            engine_encoder_event(EVENT_BEGIN);
            engine_encoder_event(EVENT_BEGIN);
        },
        ::testing::ExitedWithCode(10), kInternal);
}

}  // namespace
