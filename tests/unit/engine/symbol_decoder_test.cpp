// Symbols to bytes: words and modifiers, brackets, events, waiting for more
// symbols, and delivery runs.
#include "engine/symbol_decoder.h"

#include <gtest/gtest.h>

#include "bit_writer.h"
#include "decode_harness.h"

namespace {

class SymbolDecoderTest : public DecoderTest {
  protected:
    std::vector<uint8_t> dict = test_dictionary();
    Received got;

    // Decodes all symbols as final; returns the unwinding code.
    int run(const std::vector<uint16_t>& symbols, bool with_dictionary = true) {
        sd_open(with_dictionary ? dict.data() : nullptr, receive, &got);
        auto body = [&] { sd_decode(symbols.data(), static_cast<uint32_t>(symbols.size()), true); };
        const int code = FRAME_GUARD(body);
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
    EXPECT_EQ(got.trace, "a\r\naaaaaa" + std::string(32, 'b') +
                             "word wordWORLDThewording {0e03}{0100}worded word ");
}

TEST_F(SymbolDecoderTest, WordCodesWithoutDictionaryAreEvents) {
    ASSERT_EQ(run({'x', 0x2000, 0x100, 0xFFFF}, false), 0);
    EXPECT_EQ(got.trace, "x{2000}{0100}{ffff}");
}

TEST_F(SymbolDecoderTest, SixteenBitText) {
    ASSERT_EQ(run({0xB00, 'h', 0x104, 0x2009, 0x2008, 0x102, 0x861, 0xB00, 0xB00, 0xB00, '!'}), 0);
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
    EXPECT_EQ(got.trace, std::string(2000, 'x').substr(0, got.trace.size()));
    std::vector<uint16_t> second(first.begin() + 2000, first.end());
    second.push_back(0xB00);
    second.push_back(0x2008);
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
    EXPECT_EQ(FRAME_GUARD(body), UNWIND_DAMAGED);
    EXPECT_EQ(error_pending_id(), 1020);
    error_pending_clear();
    sd_close();
}

}  // namespace
