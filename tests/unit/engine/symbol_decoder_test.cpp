// Symbols to bytes: words and modifiers, brackets, events, waiting for more
// symbols, and delivery runs.
#include "engine/symbol_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "bit_writer.h"
#include "cli/resource.h"
#include "decode_harness.h"
#include "engine/dictionary.h"

namespace {

// Feeds hand-written and random symbol sequences to the decoder and compares what it delivers,
// collected in got.trace as bytes, with each event written as {hhhh}. A sequence starts with
// sd_open, goes through one or more sd_decode calls and ends with sd_close; damaged data leaves
// sd_decode by unwinding to FRAME_GUARD. When a call is not final, sd_decode returns how many
// symbols it used, and the caller must put the rest in front of the next ones. run does not clear
// got, so a test that runs again resets it first. plain_reading gives the expected trace for the
// random sequences.
class SymbolDecoderTest : public DecoderTest {
  protected:
    std::vector<uint8_t> dict = test_dictionary();
    Received got;

    // Decodes all symbols as final; returns the unwinding code.
    int run(const std::vector<uint16_t>& symbols, bool with_dictionary = true) {
        sd_open(with_dictionary ? dict.data() : nullptr, receive, &got);
        auto body = [&] { sd_decode(symbols.data(), static_cast<uint32_t>(symbols.size()), true); };
        const int code = FRAME_GUARD(body);
        // A failure leaves error 1020 pending; it is cleared here so that the next run starts
        // without it.
        if (code != 0) {
            EXPECT_EQ(error_pending_id(), 1020);
            error_pending_clear();
        }
        sd_close();
        return code;
    }
};

TEST_F(SymbolDecoderTest, ByteKindsWordsAndEvents) {
    const std::vector<uint16_t> symbols = {'a',    0x104,  0x861,  0x962,  0x2000, 0x2000,
                                           0x100,  0x2008, 0x101,  0x2009, 0x102,  0x2001,
                                           0x0E03, 0x100,  0x2003, 0x2000};
    ASSERT_EQ(run(symbols), 0);
    // A word keeps its trailing space unless a modifier follows it: 0x100 only drops the space,
    // 0x101 gives capitals and 0x102 a capital first letter, both without the space. The second
    // 0x100 follows an event instead of a word, so it comes out as the event {0100}.
    EXPECT_EQ(got.trace, "a\r\naaaaaa" + std::string(32, 'b') +
                             "word wordWORLDThewording {0e03}{0100}worded word ");
}

TEST_F(SymbolDecoderTest, WordCodesWithoutDictionaryAreEvents) {
    // With no word before it, 0x100 is not taken as a modifier, so each code from 0x100 up is an
    // event of its own.
    ASSERT_EQ(run({'x', 0x2000, 0x100, 0xFFFF}, false), 0);
    EXPECT_EQ(got.trace, "x{2000}{0100}{ffff}");
}

TEST_F(SymbolDecoderTest, SixteenBitText) {
    ASSERT_EQ(run({0xB00, 'h', 0x104, 0x2009, 0x2008, 0x102, 0x861, 0xB00, 0xB00, 0xB00, '!'}), 0);
    // Each byte of the text is followed by a zero: 'h', the line end, "the " and "World" are 12
    // bytes, hence 24. The six 'a' give 12 more. The last two 0xB00 enclose nothing and deliver
    // nothing, and '!' is a single byte again.
    EXPECT_EQ(got.trace, std::string("h\0\r\0\n\0t\0h\0e\0 \0W\0o\0r\0l\0d\0", 24) +
                             std::string("a\0a\0a\0a\0a\0a\0", 12) + "!");
}

TEST_F(SymbolDecoderTest, StereoTables) {
    // Exactly 4 symbols: one pair of 16-bit values.
    ASSERT_EQ(run({0xB01, 0x01, 0x02, 0x03, 0x04, 0xB01}), 0);
    EXPECT_EQ(got.trace, std::string("\x01\x02\x03\x04"));
    got = {};
    // Two steps for each value: A += 1, -1 (wrapping); B += -128, 127.
    ASSERT_EQ(run({0xB01, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xFF, 0x80, 0x7F, 0xB01}), 0);
    // The first four symbols set A = 0xFFFF and B = 0, low byte first. All changes of A come next,
    // then all of B: A goes to 0 and back to 0xFFFF, B to 0xFF80 and then 0xFFFF.
    EXPECT_EQ(got.trace, std::string("\xff\xff\x00\x00"
                                     "\x00\x00\x80\xff"
                                     "\xff\xff\xff\xff",
                                     12));
}

TEST_F(SymbolDecoderTest, BadSymbolSequences) {
    const std::vector<std::vector<uint16_t>> cases = {
        {0xB01, 1, 2, 3, 0xB01},                        // stereo table of 3
        {0xB00, 'a', 0x0E01, 0xB00},                    // an event inside 16-bit text
        {0xB00, 'a', 0xB01, 1, 2, 3, 4, 0xB01, 0xB00},  // a stereo table inside text
        {0xB00, 'a'},                                   // unclosed at the end
        {'a', 0xB01, 1, 2, 3, 4},                       // unclosed at the end
        {0x2011},                                       // not in the dictionary
        {0xB00, 0x2011, 0xB00},
    };
    for (const auto& symbols : cases) {
        got = {};
        EXPECT_EQ(run(symbols), UNWIND_DAMAGED);
    }
    // 16-bit text of 2175 bytes is the longest.
    std::vector<uint16_t> text = {0xB00};
    // The limit counts bytes of text, not symbols: 67 runs of 32 make 2144, and 31 single letters
    // bring it to 2175. The 'c' put in after the opening bracket makes 2176, one too many.
    for (int i = 0; i < 67; ++i) text.push_back(0x941);
    for (int i = 0; i < 31; ++i) text.push_back('b');
    text.push_back(0xB00);
    got = {};
    ASSERT_EQ(run(text), 0);
    EXPECT_EQ(got.trace.size(), 2 * 2175u);
    text.insert(text.begin() + 1, 'c');
    got = {};
    EXPECT_EQ(run(text), UNWIND_DAMAGED);
}

TEST_F(SymbolDecoderTest, WaitsForModifierAndClosingBracket) {
    sd_open(dict.data(), receive, &got);
    std::vector<uint16_t> first(kSymGather, 'x');
    first[2000] = 0xB00;
    first[2047] = 0x2000;
    // Without more symbols the bracket and what follows it wait.
    EXPECT_EQ(sd_decode(first.data(), kSymGather, false), 2000u);
    // Only a prefix is checked, because used symbols may have bytes that are not delivered yet.
    EXPECT_EQ(got.trace, std::string(2000, 'x').substr(0, got.trace.size()));
    std::vector<uint16_t> second(first.begin() + 2000, first.end());
    second.push_back(0xB00);
    second.push_back(0x2008);
    // The bracket now closes, so its 49 symbols are used. The final 0x2008 waits, since a modifier
    // could still follow it; the next call brings 0x101 and makes it "WORLD".
    EXPECT_EQ(sd_decode(second.data(), static_cast<uint32_t>(second.size()), false),
              second.size() - 1);
    second = {0x2008, 0x101};
    sd_decode(second.data(), 2, true);
    sd_close();
    std::string expected(2000, 'x');
    for (int i = 0; i < 46; ++i) expected += std::string("x\0", 2);
    expected += std::string("w\0o\0r\0d\0 \0", 10) + "WORLD";
    EXPECT_EQ(got.trace, expected);
    for (uint32_t run : got.runs) EXPECT_LE(run, kSymRun);

    // A bracket that opens a full buffer without closing is damaged data.
    got = {};
    sd_open(dict.data(), receive, &got);
    std::vector<uint16_t> open(kSymGather, 'x');
    open[0] = 0xB01;
    auto body = [&] { sd_decode(open.data(), kSymGather, false); };
    // Waiting would mean using no symbols, and a full buffer has no room for the closing bracket,
    // so the decoder could never go on.
    EXPECT_EQ(FRAME_GUARD(body), UNWIND_DAMAGED);
    EXPECT_EQ(error_pending_id(), 1020);
    error_pending_clear();
    sd_close();
}

// The bytes and events a symbol sequence stands for, read plainly from the
// whole sequence, the dictionary through its own reader.
std::string plain_reading(const std::vector<uint8_t>& dict, const std::vector<uint16_t>& s) {
    auto plain = [](uint16_t v, std::string& out) {
        if (v < 0x100) {
            out += static_cast<char>(v);
        } else if (v == 0x104) {
            out += "\r\n";
        } else if ((v & 0xFF00) == 0x800 || (v & 0xFF00) == 0x900) {
            out += std::string((v & 0xFF00) == 0x800 ? 6 : 32, static_cast<char>(v & 0xFF));
        } else {
            return false;
        }
        return true;
    };
    // The word at s[i] with its modifier, if one follows before `end`.
    auto word = [&](size_t& i, size_t end) {
        // A modifier counts only before `end`, which keeps a word in 16-bit text from looking past
        // its closing bracket. Zero stands for no modifier.
        const uint16_t modifier =
            i + 1 < end && s[i + 1] >= 0x100 && s[i + 1] <= 0x102 ? s[i + 1] : 0;
        uint8_t text[kDictMaxText];
        const int n = dict_expand(dict.data(), s[i], modifier, text);
        EXPECT_GT(n, 0) << "code " << s[i];
        i += modifier != 0 ? 2 : 1;
        return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(std::max(n, 0)));
    };
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const uint16_t v = s[i];
        if (plain(v, out)) {
            ++i;
        } else if (v >= 0x2000) {
            out += word(i, s.size());
        } else if (v == 0xB00 || v == 0xB01) {
            // This relies on well-formed input: the next equal symbol closes the bracket. Stereo
            // values stay below 256, so none can be mistaken for it.
            const size_t close = std::find(s.begin() + i + 1, s.end(), v) - s.begin();
            if (v == 0xB00) {
                std::string text;
                for (size_t j = i + 1; j < close;) {
                    if (plain(s[j], text))
                        ++j;
                    else
                        text += word(j, close);
                }
                for (char c : text) out += std::string{c, '\0'};
            } else {
                // Of the close - i - 1 values inside, four are the starting pair and the rest are
                // split evenly between A and B. With i = 0 and close = 9 there are 2 steps, giving
                // 3 pairs.
                const size_t steps = (close - i - 5) / 2;
                uint16_t a = static_cast<uint16_t>(s[i + 1] + 256 * s[i + 2]);
                uint16_t b = static_cast<uint16_t>(s[i + 3] + 256 * s[i + 4]);
                for (size_t j = 0;; ++j) {
                    out += {static_cast<char>(a), static_cast<char>(a >> 8), static_cast<char>(b),
                            static_cast<char>(b >> 8)};
                    if (j == steps) break;
                    // The low byte is a signed change, so 0xFF means -1, and the sum wraps at 16
                    // bits.
                    a = static_cast<uint16_t>(a + static_cast<int8_t>(s[i + 5 + j] & 0xFF));
                    b = static_cast<uint16_t>(b + static_cast<int8_t>(s[i + 5 + steps + j] & 0xFF));
                }
            }
            i = close + 1;
        } else {
            char text[8];
            snprintf(text, sizeof text, "{%04x}", v);
            out += text;
            ++i;
        }
    }
    return out;
}

// Random sequences of every symbol kind, handed over as the decoder does (a
// full gather buffer at a time, what waits carried to the front of the next),
// give what a plain reading of the whole sequence gives, with the word table
// and without it.
TEST_F(SymbolDecoderTest, RandomSequencesMatchAPlainReading) {
    std::vector<uint8_t> built_in(kDictBytes);
    ASSERT_EQ(res_section(built_in.data(), 1, true, static_cast<int32_t>(kDictBytes)),
              static_cast<int32_t>(kDictBytes));
    const uint32_t codes = dict_code_count(built_in.data());
    ASSERT_GT(codes, 1000u);
    std::mt19937 rng(11);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto byte_kind = [&] {
        const uint32_t k = below(20);
        return static_cast<uint16_t>(k < 16   ? below(256)
                                     : k < 18 ? 0x104
                                              : (k == 18 ? 0x800 : 0x900) + below(256));
    };
    auto word = [&](std::vector<uint16_t>& s) {
        s.push_back(static_cast<uint16_t>(kDictFirstCode + below(codes)));
        if (below(3) == 0) s.push_back(static_cast<uint16_t>(0x100 + below(3)));
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<uint16_t> s;
        while (s.size() < 30000) {
            const uint32_t k = below(100);
            if (k < 40) {
                for (uint32_t n = 1 + below(below(4) == 0 ? 40 : 3); n > 0; --n)
                    s.push_back(byte_kind());
            } else if (k < 85) {
                word(s);
            } else if (k < 90) {
                s.push_back(static_cast<uint16_t>(0xE00 + below(0x80)));
            } else if (k < 95) {
                s.push_back(0xB00);  // 16-bit text of bytes and words, short enough
                for (uint32_t n = below(30); n > 0; --n)
                    below(2) ? word(s) : s.push_back(byte_kind());
                s.push_back(0xB00);
            } else {
                s.push_back(0xB01);
                // The count is even and at least 4, as a table needs. At most 302 values plus two
                // brackets fit well inside one gather buffer, so a table carried to its front can
                // always close.
                for (uint32_t n = 4 + 2 * below(150); n > 0; --n)
                    s.push_back(static_cast<uint16_t>(below(256)));
                s.push_back(0xB01);
            }
        }
        // Every other round without the word table, as when its memory
        // cannot be had.
        sd_debug_no_word_table(round % 2 == 1);
        got = {};
        sd_open(built_in.data(), receive, &got);
        // The switch is on only while sd_open runs, so it does not carry over to later rounds or
        // tests.
        sd_debug_no_word_table(false);
        auto body = [&] {
            std::vector<uint16_t> gather;
            for (size_t at = 0; at < s.size();) {
                const size_t n = std::min(s.size() - at, size_t{kSymGather} - gather.size());
                gather.insert(gather.end(), s.begin() + at, s.begin() + at + n);
                at += n;
                // A buffer that is not full means the input has run out; what is left goes to the
                // final call below, where nothing may wait any longer.
                if (gather.size() < kSymGather) break;
                const uint32_t used = sd_decode(gather.data(), kSymGather, false);
                // If a full buffer used nothing, no symbol could be added and the loop would never
                // end.
                ASSERT_GT(used, 0u);
                gather.erase(gather.begin(), gather.begin() + used);
            }
            sd_decode(gather.data(), static_cast<uint32_t>(gather.size()), true);
        };
        const int code = FRAME_GUARD(body);
        sd_close();
        // The pending error is cleared before the assertion, which leaves the test on failure.
        if (code != 0) error_pending_clear();
        ASSERT_EQ(code, 0) << "round " << round;
        // Comparing inside ASSERT_TRUE keeps a failure from printing both long strings.
        ASSERT_TRUE(got.trace == plain_reading(built_in, s)) << "round " << round;
        for (uint32_t run : got.runs) EXPECT_LE(run, kSymRun);
    }
}

}  // namespace
