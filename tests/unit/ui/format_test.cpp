// Date-time records, time values and the formatting helpers.
#include "ui/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "app/startup.h"
#include "cli/options.h"
#include "output_capture.h"
#include "runtime/scope.h"
#include "started_modules.h"

namespace {

// Makes a record without checking it, since the tests need dates such as 31 April or hour 24.
// Values pass unchanged as long as they fit the field: 16 bits for the year, 8 for the others.
TimeRecord at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    TimeRecord d;
    d.year = static_cast<uint16_t>(year);
    d.month = static_cast<uint8_t>(month);
    d.day = static_cast<uint8_t>(day);
    d.hour = static_cast<uint8_t>(hour);
    d.minute = static_cast<uint8_t>(minute);
    d.second = static_cast<uint8_t>(second);
    return d;
}

// A whole leap year, 1980, gives 366 * 86400 = 31622400. The last valid second ends 36525 days,
// 3155760000 - 1, which no longer fits a signed 32-bit number. Dates outside 1980 to 2079 and
// impossible dates or times give -1.
TEST(DatetimeToTime, SecondsSince1980AndTheRangeLimits) {
    struct Case {
        TimeRecord date;
        int64_t expected;
    } cases[] = {
        {at(1980, 1, 1), 0},
        {at(1981, 1, 1), 31622400},
        {at(2000, 2, 29, 12, 34, 56), 636294896},
        {at(2038, 1, 19, 3, 14, 8), 1831950848},  // past the signed 32-bit limit of 1970 clocks
        {at(2079, 12, 31, 23, 59, 59), 3155759999},
        {at(2080, 1, 1), -1},
        {at(1979, 12, 31, 23, 59, 59), -1},
        {at(2001, 2, 29), -1},
        {at(2100, 2, 28), -1},
        {at(1996, 0, 1), -1},
        {at(1996, 13, 1), -1},
        {at(1996, 4, 31), -1},
        {at(1996, 4, 0), -1},
        {at(1996, 4, 1, 24), -1},
        {at(1996, 4, 1, 23, 60), -1},
        {at(1996, 4, 1, 23, 59, 60), -1},
    };
    for (const Case& c : cases) {
        // The int() casts make the byte-sized fields print as numbers; a stream would write them
        // as characters.
        SCOPED_TRACE(testing::Message()
                     << c.date.year << "-" << int(c.date.month) << "-" << int(c.date.day) << " "
                     << int(c.date.hour) << ":" << int(c.date.minute) << ":" << int(c.date.second));
        EXPECT_EQ(datetime_to_time(c.date), c.expected);
    }
}

TEST(Today, IsTheLocalDateAndStaysFixed) {
    const time_t before = time(nullptr);
    // Kept as a copy, so that a later call that changed the stored date could not change this one
    // along with it.
    const TimeRecord first = today();
    tm local{};
    localtime_r(&before, &local);
    // Unless the test runs across midnight, the dates agree.
    EXPECT_EQ(first.year, local.tm_year + 1900);
    // The C library counts months from 0, the record from 1.
    EXPECT_EQ(first.month, local.tm_mon + 1);
    EXPECT_EQ(first.day, local.tm_mday);
    // A tick is a ten-millionth of a second, so a clock read a second time would almost surely
    // give another value here.
    const TimeRecord& again = today();
    EXPECT_EQ(again.second, first.second);
    EXPECT_EQ(again.ticks, first.ticks);
}

// The formatting helpers take their texts from the message table and return
// strings of the current scope.
class FormatTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    // Other suites of this program start the console themselves.
    static void TearDownTestSuite() { lifecycle_shutdown(); }
    // The scope has to be open before a helper is called and stay open while its text is used,
    // because TearDown ends the life of these strings.
    void SetUp() override { scope_open(); }
    void TearDown() override {
        // The options are reset as well, since the date limits set by one test would still select
        // dates in the next.
        scope_close();
        options_reset();
    }
};

TEST_F(FormatTest, DateTimesAsText) {
    // The year has its low byte first, D1 07 being 0x07D1 = 2001. The last four bytes are the
    // ticks in the same order: 0x0012D687 = 1234567, the seven digits after the point.
    const uint8_t stored[11] = {0xD1, 0x07, 12, 31, 23, 5, 9, 0x87, 0xD6, 0x12, 0x00};
    const TimeRecord d = time_unpack(stored);
    EXPECT_EQ(std::string(format_datetime(d)), "2001-12-31 23:05:09");
    EXPECT_EQ(std::string(format_datetime_fine(d)), "2001-12-31 23:05:09.1234567");
    TimeRecord small = at(1980, 1, 2, 3, 4, 5);
    // Few ticks must be filled up with zeros to seven digits; without them .42 would read as
    // nearly half a second.
    small.ticks = 42;
    EXPECT_EQ(std::string(format_datetime_fine(small)), "1980-01-02 03:04:05.0000042");
}

TEST_F(FormatTest, AttributeLettersAndNames) {
    struct Attr {
        uint32_t bits;
        const char* text;
    };
    // Each letter has its own column, and a dot stands where its bit is clear. Bits above 0x1F do
    // not show: 0xE4 leaves only 0x04, the S.
    const Attr attrs[] = {
        {0x11, "A...D"}, {0x1F, "AHSRD"}, {0x00, "....."}, {0x0A, ".H.R."}, {0xE4, "..S.."},
    };
    for (const Attr& a : attrs) EXPECT_EQ(std::string(format_attributes(a.bits)), a.text) << a.bits;
    const char* hosts[] = {"?", "Win-32", "Win-32", "Win-32", "MS-DOS", "Unix", "?"};
    // Runs one past each end of the known hosts, 0 and 6, where the name is a question mark.
    for (int host = 0; host <= 6; ++host) EXPECT_STREQ(host_name(host), hosts[host]) << host;
    // The blanks around this name make it as wide as "Version", seven characters.
    EXPECT_STREQ(block_kind_name(1), " Solid ");
    EXPECT_STREQ(block_kind_name(2), "Version");
    EXPECT_STREQ(block_kind_name(0), "?");
    EXPECT_STREQ(block_kind_name(3), "?");
}

TEST_F(FormatTest, DateTimeOrder) {
    const TimeRecord base = at(2000, 6, 15, 12, 30, 30);
    // Differs from base in the ticks alone, so the order must come from the last field.
    TimeRecord later_ticks = base;
    later_ticks.ticks = 1;
    struct Case {
        TimeRecord other;
        int expected;  // base compared with other
    };
    // A higher field decides before a lower one: 1 July comes after 15 June although its day and
    // hour are smaller.
    const Case cases[] = {
        {base, 0},
        {later_ticks, -1},
        {at(2000, 6, 15, 12, 30, 29), 1},
        {at(2000, 7, 1), -1},
        {at(1999, 12, 31, 23, 59, 59), 1},
        {at(2000, 6, 16), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datetime_compare(base, c.other), c.expected);
        // Swapping the two sides must flip the sign, and 0 must stay 0.
        EXPECT_EQ(datetime_compare(c.other, base), -c.expected);
    }
}

TEST_F(FormatTest, DateTimeAgainstTimeValue) {
    const int64_t noon = datetime_to_time(at(2000, 4, 30, 12, 0, 0));
    struct Case {
        TimeRecord record;
        int64_t time;
        int expected;
    };
    // Unlike datetime_to_time(), which answers -1, the comparison pulls bad fields into range:
    // month 0 counts as 1, month 13 as 12 and day 40 as 31. Years outside the range still sort to
    // their own side, 1979 before the time value 0 and 2080 after 0x7FFFFFFF, which falls in 2048.
    const Case cases[] = {
        {at(2000, 4, 30, 12, 0, 0), noon, 0},
        {at(2000, 4, 30, 11, 59, 59), noon, -1},
        {at(2000, 4, 30, 12, 0, 1), noon, 1},
        {at(2000, 4, 31, 12, 0, 0), noon, 0},            // day clamped to April's 30
        {at(2000, 4, 30, 99, 99, 99), noon + 43199, 0},  // 23:59:59
        {at(2000, 0, 1), datetime_to_time(at(2000, 1, 1)), 0},
        {at(2000, 13, 40), datetime_to_time(at(2000, 12, 31)), 0},
        {at(1979, 12, 31, 23, 59, 59), 0, -1},
        {at(2080, 1, 1), 0x7FFFFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.record.year << "-" << int(c.record.month) << "-"
                                        << int(c.record.day) << " " << int(c.record.hour));
        EXPECT_EQ(datetime_vs_time(c.record, c.time), c.expected);
    }
}

TEST_F(FormatTest, DateSelectionUsesTheBeforeAndSinceLimits) {
    const TimeRecord d = at(2010, 5, 5, 10, 0, 0);
    const int64_t t = datetime_to_time(d);
    struct Case {
        int64_t before, since;
        bool selected;
    };
    // A limit of -1 means that there is none. A date is selected when since <= t < before, so with
    // both limits equal to its own time only "since" would accept it.
    const Case cases[] = {
        {-1, -1, true},          {t + 1, -1, true},
        {t, -1, false},  // "before" excludes the limit itself
        {-1, t, true},   // "since" includes it
        {-1, t + 1, false},      {t + 10, t - 10, true},
        {t - 10, t - 20, false},
    };
    for (const Case& c : cases) {
        switch_settings().date_before = c.before;
        switch_settings().date_since = c.since;
        EXPECT_EQ(date_selected(d), c.selected) << c.before - t << " " << c.since - t;
    }
}

TEST_F(FormatTest, ShortenMiddleKeepsBothEnds) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    struct Case {
        std::string text;
        int width;
        std::string expected;
    };
    // The three dots count towards the width and the front gets the odd character: width 10 leaves
    // 7, split into 4 and 3, and width 11 leaves 8, split into 4 and 4. "short" is returned whole
    // at width 2, since the limit is then 8.
    const Case cases[] = {
        {thirty, 10, "abcd...123"}, {thirty, 11, "abcd...0123"},
        {thirty, 30, thirty},       {thirty, 29, "abcdefghijklm...rstuvwxyz0123"},
        {thirty, 3, "abc...23"},  // widths below 8 count as 8
        {"short", 2, "short"},      {"", 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string got = shorten_middle(c.text.c_str(), c.width);
        EXPECT_EQ(got, c.expected);
        // A shortened text must fill the width exactly; a text that fits keeps its own length.
        if (c.text.size() > static_cast<size_t>(std::max(c.width, 8))) {
            EXPECT_EQ(got.size(), static_cast<size_t>(std::max(c.width, 8)));
        }
    }
}

TEST_F(FormatTest, VisibleLengthSkipsMarkup) {
    EXPECT_EQ(visible_length(""), 0);
    EXPECT_EQ(visible_length("plain"), 5);
    // A mark is the byte 1 and the character after it, and neither takes a column. Here "Scanning"
    // gives 8 and the two blanks with x give 3. The literal is split because the a would otherwise
    // join the hex escape.
    EXPECT_EQ(visible_length("\x01gScanning\x01"
                             "a  x"),
              11);
    // A mark byte at the very end has no character to take with it and must not lead past the
    // terminating zero.
    EXPECT_EQ(visible_length("ab\x01"), 2);
    // The second mark byte is used up as the character of the first, so the x counts.
    EXPECT_EQ(visible_length("\x01\x01x"), 1);
}

}  // namespace

TEST_F(FormatTest, ThousandsSeparators) {
    struct Case {
        uint64_t count;
        const char* text;
    };
    // The last value is the largest 64-bit number, 20 digits with six separators.
    for (const Case& c : {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{1000007, "1,000,007"},
                          Case{18446744073709551615ull, "18,446,744,073,709,551,615"}}) {
        EXPECT_STREQ(format_thousands(c.count), c.text) << c.count;
    }
}

TEST_F(FormatTest, RatioLine) {
    struct Case {
        uint64_t original;
        uint64_t compressed;
        const char* line;
    };
    // The quotient and the "1:" part appear only when the compressed size is the smaller one: 250
    // / 1000 = 0.2500 and 1000 / 250 = 4.00. With 0 / 0 nothing is divided.
    const Case cases[] = {
        {1000, 250, "Whole archived data ratio: 250 / 1,000 = 0.2500   (1:4.00)\n"},
        {1000, 1000, "Whole archived data ratio: 1,000 / 1,000\n"},
        {100, 150, "Whole archived data ratio: 150 / 100\n"},
        {3000000000ull, 1000000000ull,
         "Whole archived data ratio: 1,000,000,000 / 3,000,000,000 = 0.3333   (1:3.00)\n"},
        {0, 0, "Whole archived data ratio: 0 / 0\n"},
    };
    for (const Case& c : cases) {
        OutputCapture capture(OutputCapture::pipe_output);
        ratio_line(c.original, c.compressed);
        EXPECT_EQ(capture.take(), c.line) << c.original << " " << c.compressed;
    }
}
