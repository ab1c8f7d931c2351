// The parsers of the switch parameters with an inner syntax.
#include <gtest/gtest.h>

#include <string>

#include "cli/switch_parsers.h"

namespace {

// Runs the switch parsers on short texts and checks the return code, 0 or -1, together with what
// they write through their pointers. Four of the five tests walk a table whose rows pair a text
// with its expected outcome, and SCOPED_TRACE adds that text to a failure message. Outputs get a
// start value before each call, so that a value left unwritten by mistake, or changed by a
// rejected text where that is checked, shows up.
struct VolumeCase {
    const char* text;
    int result;
    bool auto_size = false;
    int64_t size = 0;
    bool no_change_test = false;
    int64_t reserve = 0;
    int mode = 0;
    const char* command = "";
    bool beep = false;
};

// A bare 360 is a named size and gives 362000, while 360k counts in thousands and gives 360000.
// Sizes run from 10000 to 1610612736: one below or one above gives -1, and so does 2000000k, which
// is 2,000,000,000. After s the rest of the text is the command, with its capitals and spaces
// kept.
TEST(VolumeOptions, SizesLettersAndCommands) {
    const VolumeCase cases[] = {
        {"360", 0, false, 362000, false, 0, 0, "", false},
        {"720", 0, false, 730000, false, 0, 0, "", false},
        {"1200", 0, false, 1213000, false, 0, 0, "", false},
        {"1440", 0, false, 1457000, false, 0, 0, "", false},
        {"360k", 0, false, 360000, false, 0, 0, "", false},
        {"10000", 0, false, 10000, false, 0, 0, "", false},
        {"1610612736", 0, false, 1610612736, false, 0, 0, "", false},
        {"AI", 0, true, 0, true, 0, 0, "", false},
        {"r5K10000v", 0, false, 10000, false, 5000, 0, "", true},
        {"10000sEcho Next", 0, false, 10000, false, 0, 1, "Echo Next", false},
        {"az", 0, true, 0, false, 0, 2, "", false},
        {"", 0, false, 0, false, 0, 0, "", false},
        {"9999", -1},
        {"1610612737", -1},
        {"2000000k", -1},
        {"99999999999", -1},
        {"10000kk", -1},
        {"r", -1},
        {"ax", -1},
        {"-", -1},
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.text);
        VolumeOptions before;
        // The odd start size works both ways: a rejected text must leave 777 in place, while an
        // accepted text without a size, such as AI or the empty one, must reset it to 0.
        before.size = 777;
        VolumeOptions v = before;
        ASSERT_EQ(parse_volume_options(c.text, &v), c.result);
        if (c.result != 0) {
            EXPECT_EQ(v.size, 777);  // left alone
            continue;
        }
        EXPECT_TRUE(v.given);
        EXPECT_EQ(v.auto_size, c.auto_size);
        EXPECT_EQ(v.size, c.size);
        EXPECT_EQ(v.no_change_test, c.no_change_test);
        EXPECT_EQ(v.reserve, c.reserve);
        EXPECT_EQ(v.command_mode, c.mode);
        EXPECT_STREQ(v.command, c.command);
        EXPECT_EQ(v.beep, c.beep);
        EXPECT_STREQ(v.text, c.text);
    }
}

// Builds a query mask by OR, so the order of the letters does not matter and an empty string gives
// 0.
uint32_t bits(const char* letters) {
    uint32_t out = 0;
    for (const char* p = letters; *p != '\0'; ++p) out |= query_letter_bit(*p);
    return out;
}

// Letters add to the queries already set, and one minus at the end turns the named ones off: ct-
// applied to cdknotv leaves dknov.
TEST(QueryLetters, SwitchQueriesOffAndBackOn) {
    struct Case {
        const char* start;
        const char* text;
        int result;
        const char* after;
    } cases[] = {
        {"", "co", 0, "co"},
        {"", "CDKNOTV", 0, "cdknotv"},
        {"cdknotv", "ct-", 0, "dknov"},
        {"o", "v", 0, "ov"},
        {"o", "", -1, "o"},
        {"o", "-", -1, "o"},
        {"o", "cq", -1, "o"},
        {"o", "c-t-", -1, "o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t assumed = bits(c.start);
        EXPECT_EQ(parse_query_letters(c.text, &assumed), c.result);
        // Checked for rejected rows too, where the expected letters equal the start: cq must not
        // set c before failing on q.
        EXPECT_EQ(assumed, bits(c.after));
    }
}

// Letters collect until a digit, which puts them in the clear mask for 0 or the set mask for 1. So
// sh0r1 clears system and hidden and sets readonly. A group needs both letters and a digit, and
// d0d1 fails because it asks for the same attribute both ways.
TEST(AttributeSelection, GroupsEndedByDigits) {
    struct Case {
        const char* text;
        int result;
        int clear = 0;
        int set = 0;
    } cases[] = {
        {"sh0r1", 0, kSelAttrSystem | kSelAttrHidden, kSelAttrReadonly},
        {"d0", 0, kSelAttrDirectory, 0},
        {"A1H0", 0, kSelAttrHidden, kSelAttrArchive},
        {"d", -1},
        {"", -1},
        {"0", -1},
        {"d01", -1},
        {"d0d1", -1},
        {"x1", -1},
        {"a1-", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Neither mask is expected to be -1, so d0 passes only if the parser also writes the 0 for
        // the unused set mask.
        int clear = -1;
        int set = -1;
        ASSERT_EQ(parse_attribute_selection(c.text, &clear, &set), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(clear, c.clear);
        EXPECT_EQ(set, c.set);
    }
}

TEST(DateSelection, LimitsFromDatesAndDays) {
    TimeRecord now;
    now.year = 2024;
    now.month = 3;
    now.day = 10;
    // A time of day other than midnight proves that the empty text, b and d count from the start
    // of the day.
    now.hour = 15;
    now.minute = 30;
    // Times are seconds from 1980-01-01, here 16140 days of 86400 seconds; d5 goes back 432000
    // from this to 1394064000. Two-digit years from 80 belong to the 1900s and lower ones to the
    // 2000s, so 791231 is the last day of 2079.
    const int64_t midnight = 1394496000;  // 2024-03-10 00:00:00
    struct Case {
        const char* text;
        int result;
        int64_t before = -1;
        int64_t since = -1;
    } cases[] = {
        {"960125", 0, -1, 506995200},
        {"960125120000", 0, -1, 507038400},
        {"b960126", 0, 507081600, -1},
        {"", 0, -1, midnight},
        {"b", 0, midnight, -1},
        {"d", 0, -1, midnight},
        {"d5", 0, -1, 1394064000},
        {"800101", 0, -1, 0},
        {"791231", 0, -1, 3155673600},
        {"9601", -1},
        {"960230", -1},
        {"9601251200", -1},
        {"960125250000", -1},
        {"d99999", -1},
        {"dx", -1},
        {"b96012", -1},
        {"x960125", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // With -1 in both, the checks below also show that a rejected text changes neither limit
        // and an accepted one changes just its own.
        int64_t before = -1;
        int64_t since = -1;
        ASSERT_EQ(parse_date_selection(c.text, now, &before, &since), c.result);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(since, c.since);
    }

    // Each text sets its own limit and keeps the other.
    int64_t before = 100;
    int64_t since = 200;
    ASSERT_EQ(parse_date_selection("b800102", now, &before, &since), 0);
    EXPECT_EQ(before, 86400);
    EXPECT_EQ(since, 200);
}

TEST(ProtectionMethod, DigitsNameTheUsualMethods) {
    EXPECT_STREQ(protection_method_name("0"), "Authenticate");
    EXPECT_STREQ(protection_method_name("1"), "GOST v1.01");
    EXPECT_STREQ(protection_method_name("Serpent"), "Serpent");
    // The whole text must be the digit: 01 begins with one but comes back unchanged as a name.
    EXPECT_STREQ(protection_method_name("01"), "01");
}

}  // namespace
