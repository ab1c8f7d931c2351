/*
 * Checks the string helpers for formatting, copying, trimming, case changes, comparing and number
 * parsing. Results are temporary strings, so these tests use the scoped fixture, which releases
 * them when each test ends. Letter and order rules work on bytes, with non-ASCII bytes left
 * unchanged and compared as unsigned values.
 */
#include "runtime/text.h"

#include <climits>
#include <string>

#include "scoped_test.h"

using TextTest = ScopedTest;
using TextDeathTest = ScopedDeathTest;

TEST_F(TextTest, FormatGrowsUntilTheResultFits) {
    // The lengths sit on both sides of 80 and 160, where a forgotten byte for the terminating null
    // would show; 700 lies well past both.
    for (size_t length : {79u, 80u, 81u, 159u, 160u, 700u}) {
        const std::string expected(length, 'z');
        EXPECT_EQ(text_format("%s", expected.c_str()), expected) << length;
    }
    EXPECT_STREQ(text_format("%d:%s", -12, "ab"), "-12:ab");
}

TEST_F(TextTest, DupAndConcatAcceptMissingSides) {
    // Null stands for a missing text: two missing sides give null, while a single one counts as
    // empty.
    EXPECT_EQ(text_dup(nullptr), nullptr);
    EXPECT_EQ(text_concat(nullptr, nullptr), nullptr);
    EXPECT_STREQ(text_concat("ab", nullptr), "ab");
    EXPECT_STREQ(text_concat(nullptr, "cd"), "cd");
    EXPECT_STREQ(text_concat("ab", "cd"), "abcd");
    const char* source = "same";
    char* copy = text_dup(source);
    // Compares the pointers: the copy must have storage of its own, not merely equal text.
    EXPECT_NE(copy, source);
    EXPECT_STREQ(copy, source);
}

TEST_F(TextTest, BlanksAreTrimmedAndSqueezed) {
    struct Case {
        const char* text;
        const char* trimmed;
        const char* squeezed;
    };
    // Only spaces count as blanks, so the tab in "a\t " stays. Trimming leaves leading blanks
    // alone; squeezing removes both ends and shortens inner runs to one space.
    const Case cases[] = {
        {"", "", ""},           {"   ", "", ""}, {"a", "a", "a"}, {"  a   b  ", "  a   b", "a b"},
        {"a\t ", "a\t", "a\t"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(text_trim_right(c.text), c.trimmed) << '"' << c.text << '"';
        EXPECT_STREQ(text_squeeze(c.text), c.squeezed) << '"' << c.text << '"';
    }
}

TEST_F(TextTest, CaseChangesTouchAsciiLettersOnly) {
    // The characters @, [, ` and { are the direct neighbours of A, Z, a and z in ASCII, so a
    // letter range that is off by one shows up here.
    EXPECT_STREQ(text_upper_oem("abz AZ@[`{ caf\xc3\xa9"), "ABZ AZ@[`{ CAF\xc3\xa9");
    EXPECT_STREQ(text_lower_ascii("ABZ az@[`{ CAF\xc3\x89"), "abz az@[`{ caf\xc3\x89");
    EXPECT_EQ(upper_oem('q'), 'Q');
    EXPECT_EQ(upper_oem(0xe9), 0xe9);
    EXPECT_STREQ(name_fold("ReadMe.TXT"), "ReadMe.TXT");
}

TEST_F(TextTest, CompareUsesUnsignedByteOrder) {
    EXPECT_EQ(text_compare("abc", "abc"), 0);
    EXPECT_EQ(text_compare("abc", "abd"), -1);
    EXPECT_EQ(text_compare("ab", "a"), 1);
    // 0xe9 is negative as a signed char and would then sort before "z".
    EXPECT_EQ(text_compare("z", "\xe9"), -1);
    EXPECT_TRUE(text_starts("archive.n01", "archive"));
    EXPECT_TRUE(text_starts("archive", ""));
    EXPECT_FALSE(text_starts("arc", "archive"));
    EXPECT_FALSE(text_starts("Archive", "archive"));
}

TEST_F(TextTest, ParseDecimalStopsBeforeOverflow) {
    struct Case {
        const char* text;
        int digits;
        long value;
    };
    // Another digit is taken only while the value so far is below 214748363. So 214748362 may
    // still take a 9 and become 2147483629, but 214748363 takes no more, even a 0. The result
    // counts the digits read, leading zeros included.
    const Case cases[] = {
        {"123x", 3, 123},
        {"0", 1, 0},
        {"0000000000000000000042", 22, 42},
        {"2147483629", 10, 2147483629},   // the largest value that can be read
        {"21474836299", 10, 2147483629},  // no eleventh digit after that
        {"2147483630", 9, 214748363},     // 214748363 is past the bound
        {"9999999999", 9, 999999999},     // 999999999 is past the bound
    };
    for (const Case& c : cases) {
        long value = -1;
        EXPECT_EQ(text_parse_decimal(c.text, &value), c.digits) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A sign is not accepted. With no digit read, the result is 0 and the output keeps its old
    // value.
    long untouched = 77;
    EXPECT_EQ(text_parse_decimal("-5", &untouched), 0);
    EXPECT_EQ(untouched, 77);
}

// The value 4 is 100 in binary and needs 3 bits; 255 needs 8 and 256 needs 9. The result is capped
// at 31, so 0x80000000 gives 31 although its top bit is the 32nd.
TEST(TextBits, BitsNeededCountsDoublingsUpTo31) {
    const struct {
        uint32_t n;
        int bits;
    } cases[] = {{0, 0},   {1, 1},   {2, 2},           {3, 2},           {4, 3},
                 {255, 8}, {256, 9}, {0x7FFFFFFF, 31}, {0x80000000, 31}, {0xFFFFFFFF, 31}};
    for (const auto& c : cases) EXPECT_EQ(bits_needed(c.n), c.bits) << c.n;
}

TEST_F(TextDeathTest, NullTextIsAnInternalError) {
    // These functions refuse null, unlike text_dup and text_concat, which accept it as a missing
    // text.
    EXPECT_EXIT(text_length(nullptr), ::testing::ExitedWithCode(10), "text\\.cpp");
    EXPECT_EXIT(text_squeeze(nullptr), ::testing::ExitedWithCode(10), "text\\.cpp");
}
