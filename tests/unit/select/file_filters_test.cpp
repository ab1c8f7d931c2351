// The attribute filter (-hb) and the last-write date filter (-hm) over values
// read the way the switch handling reads them.
#include "select/file_filters.h"

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/switch_parsers.h"
#include "fs/file_record.h"
#include "patterns_fixture.h"
#include "runtime/frame.h"

namespace {

using FileFiltersTest = SelectionTest;
using FileFiltersDeathTest = SelectionTest;

// Only the attribute field is filled and the rest of the record stays zero, so a result can depend
// on nothing but the given bits.
std::vector<uint8_t> file_with_attributes(uint32_t attributes) {
    std::vector<uint8_t> record(kFileRecordSize, 0);
    record_put32(record.data(), FREC_ATTRIBUTES, attributes);
    return record;
}

constexpr uint32_t A = FATTR_ARCHIVE, H = FATTR_HIDDEN, S = FATTR_SYSTEM, R = FATTR_READ_ONLY,
                   D = FATTR_DIRECTORY;

TEST_F(FileFiltersTest, AttributeMasksSelectFiles) {
    struct Case {
        const char* value;
        std::vector<uint32_t> passing;
        std::vector<uint32_t> failing;
    };
    // Letters share the digit that follows them: sh0r1 wants S and H clear and R set. R | A passes
    // because A is not named in the value, R | H fails on the H, and 0 fails because R is missing.
    // Upper and lower case letters mean the same.
    const Case cases[] = {
        {"sh0r1", {R, R | A, R | D}, {0, A, R | H, R | S, R | H | S, H, S}},
        {"SH0R1", {R}, {R | S}},
        {"d0", {0, A, R | H | S}, {D, D | R}},
        {"a1d0", {A, A | R}, {0, A | D, R}},
        {"hs1", {H | S, H | S | R}, {H, S, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The settings are not reset between rows, so each parse has to replace both masks. The
        // row d0 passes 0 only if the R demanded by the row before it is gone.
        SwitchSettings& s = switch_settings();
        ASSERT_EQ(parse_attribute_selection(c.value, &s.attr_clear, &s.attr_set), 0);
        for (uint32_t bits : c.passing)
            EXPECT_TRUE(filter_attributes(file_with_attributes(bits).data())) << bits;
        for (uint32_t bits : c.failing)
            EXPECT_FALSE(filter_attributes(file_with_attributes(bits).data())) << bits;
    }
    // After the reset no attribute is demanded or refused, so a hidden system directory passes as
    // well as a record without attributes.
    options_reset();
    for (uint32_t bits : {0u, A, H | S | R | D})
        EXPECT_TRUE(filter_attributes(file_with_attributes(bits).data())) << bits;
}

TEST_F(FileFiltersTest, MalformedAttributeValuesAreRefused) {
    for (const char* value : {"sh", "", "1", "r2", "r01", "x1", "r1 ", "h0h1", "sh0rh1"}) {
        // Both outputs start at 77 to show that a refused value writes neither of them. This
        // matters for h0h1, where the first group is well formed and the fault only shows at the
        // second h.
        int clear = 77;
        int set = 77;
        EXPECT_EQ(parse_attribute_selection(value, &clear, &set), -1) << value;
        EXPECT_EQ(clear, 77) << value;
        EXPECT_EQ(set, 77) << value;
    }
}

// The year takes 16 bits at offset 0, the five smaller fields one byte each at offsets 2 to 6. The
// 32-bit value at offset 7 is the same in every record, so the rows differ only in the six date
// fields.
std::vector<uint8_t> time_record(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0) {
    std::vector<uint8_t> record(kTimeRecordSize, 0);
    record_put16(record.data(), 0, static_cast<uint16_t>(year));
    const int fields[] = {month, day, hour, minute, second};
    for (int i = 0; i < 5; ++i) record[2 + i] = static_cast<uint8_t>(fields[i]);
    record_put32(record.data(), 7, 9999999);
    return record;
}

struct Stamp {
    int year, month, day, hour, minute, second;
};

TEST_F(FileFiltersTest, DateThresholdsSelectByLastWrite) {
    struct Case {
        std::vector<const char*> values;  // -hm values in order
        std::vector<Stamp> passing;
        std::vector<Stamp> failing;
    };
    // A value with b passes times strictly before its date, one without b passes times from that
    // date on: b960125 takes 23:59:59 on the 24th and refuses midnight on the 25th. One value of
    // each sort makes a range. In the clamping rows 31 February 1996 becomes the 29th and so
    // reaches 960229, while 29 February 1997 becomes the 28th and is no longer before b970228.
    const Case cases[] = {
        {{"b960125"},
         {{1996, 1, 24, 23, 59, 59}, {1979, 12, 31, 23, 59, 59}, {1900, 1, 1, 0, 0, 0}},
         {{1996, 1, 25, 0, 0, 0}, {2079, 12, 31, 23, 59, 59}, {2080, 1, 1, 0, 0, 0}}},
        {{"960125"},
         {{1996, 1, 25, 0, 0, 0}, {2079, 12, 31, 23, 59, 59}, {2080, 1, 1, 0, 0, 0}},
         {{1996, 1, 24, 23, 59, 59}, {1979, 12, 31, 23, 59, 59}, {1980, 1, 1, 0, 0, 0}}},
        {{"960101", "b960201123000"},
         {{1996, 1, 1, 0, 0, 0}, {1996, 2, 1, 12, 29, 59}},
         {{1995, 12, 31, 23, 59, 59}, {1996, 2, 1, 12, 30, 0}, {1979, 6, 1, 0, 0, 0}}},
        // today is 2024-03-15 10:20:30 in these cases
        {{"d0"}, {{2024, 3, 15, 0, 0, 0}, {2024, 3, 15, 23, 59, 59}}, {{2024, 3, 14, 23, 59, 59}}},
        {{"d"}, {{2024, 3, 15, 0, 0, 0}}, {{2024, 3, 14, 23, 59, 59}}},
        {{"d5"}, {{2024, 3, 10, 0, 0, 0}}, {{2024, 3, 9, 23, 59, 59}}},
        {{""}, {{2024, 3, 15, 0, 0, 0}}, {{2024, 3, 14, 23, 59, 59}}},
        {{"b"}, {{2024, 3, 14, 23, 59, 59}}, {{2024, 3, 15, 0, 0, 0}}},
        // fields out of range are clamped before comparing (1996 is a leap year)
        {{"960229"}, {{1996, 2, 31, 0, 0, 0}, {1996, 13, 0, 0, 0, 0}}, {{1996, 0, 0, 0, 0, 0}}},
        {{"b960101"}, {{1995, 13, 40, 25, 61, 61}}, {{1996, 0, 0, 0, 0, 0}, {1996, 1, 1, 0, 0, 0}}},
        {{"b960301"}, {{1996, 2, 30, 23, 59, 59}}, {}},
        {{"b970228"}, {{1997, 2, 27, 23, 59, 59}}, {{1997, 2, 29, 0, 0, 0}}},
    };
    // A fixed current time keeps the relative values stable: d5 counts back from 15 March to 10
    // March. The clock time must drop out of the threshold, since d0 already passes midnight, ten
    // hours before this moment.
    TimeRecord now;
    now.year = 2024;
    now.month = 3;
    now.day = 15;
    now.hour = 10;
    now.minute = 20;
    now.second = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.front());
        // A threshold left from the row before would combine with the new one. After b960125 the
        // value 960125 would then leave no date that passes.
        options_reset();
        SwitchSettings& s = switch_settings();
        for (const char* value : c.values)
            ASSERT_EQ(parse_date_selection(value, now, &s.date_before, &s.date_since), 0);
        for (const Stamp& t : c.passing) {
            EXPECT_TRUE(
                filter_date(time_record(t.year, t.month, t.day, t.hour, t.minute, t.second).data()))
                << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute;
        }
        for (const Stamp& t : c.failing) {
            EXPECT_FALSE(
                filter_date(time_record(t.year, t.month, t.day, t.hour, t.minute, t.second).data()))
                << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute;
        }
    }
}

TEST_F(FileFiltersTest, NoThresholdPassesEveryDate) {
    for (int year : {1900, 1980, 2024, 2080, 65535})
        EXPECT_TRUE(filter_date(time_record(year, 6, 1).data())) << year;
}

// Reads a command line as the archiver does; errors end the process with
// the report and exit code of a real run.
void read_command_line(std::vector<std::string> args) {
    // The program name has to be inserted before the pointers are collected, because the insertion
    // moves the strings. After that args stays unchanged, which keeps the pointers in argv valid
    // during the call.
    args.insert(args.begin(), "nux32");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // The guard gives a nonzero result when an error unwinds out of the reading, and error_report
    // then ends the process. If the values were accepted, the function would simply return and
    // EXPECT_EXIT would fail.
    if (FRAME_GUARD([&] { cmdline_read(static_cast<int>(argv.size()), argv.data()); }) != 0)
        error_report();
}

TEST_F(FileFiltersDeathTest, BadValuesStopTheRunWithExitCode7) {
    EXPECT_EXIT(read_command_line({"a", "arc", "-hmd50000"}), ::testing::ExitedWithCode(7),
                "Invalid date string: d50000");
    EXPECT_EXIT(read_command_line({"a", "arc", "-hm9601011"}), ::testing::ExitedWithCode(7),
                "Invalid date string: 9601011");
    EXPECT_EXIT(read_command_line({"a", "arc", "-hbsh"}), ::testing::ExitedWithCode(7),
                "Wrong parameter \"sh\"");
}

}  // namespace
