/*
 * Converts between system times (seconds and nanoseconds), split date records and their packed
 * bytes, and checks each direction against fixed values. The fixture sets one time zone for the
 * whole process before each test and puts the old one back afterwards, so the expected local times
 * hold on any machine.
 */
#include "fs/file_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

namespace {

// Runs each test under a fixed time zone with summer time (UTC+1, UTC+2 from
// the last Sunday of March to the last Sunday of October).
class FileTime : public ::testing::Test {
  protected:
    // POSIX zone strings count westwards, so "CET-1" is one hour ahead of UTC. The rules are
    // spelled out in the string, so no zone database is needed. The old value is copied first,
    // because setenv may invalidate the pointer from getenv.
    void SetUp() override {
        const char* saved = getenv("TZ");
        had_tz_ = saved != nullptr;
        if (had_tz_) saved_tz_ = saved;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // localtime_r need not look at TZ by itself, so the change is announced.
        tzset();
    }
    void TearDown() override {
        if (had_tz_) {
            setenv("TZ", saved_tz_.c_str(), 1);
        } else {
            // An unset TZ means the system's default zone, an empty one UTC, so the two must not
            // be confused when restoring.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

TimeRecord record(int year, int month, int day, int hour, int minute, int second, uint32_t ticks) {
    TimeRecord t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    t.ticks = ticks;
    return t;
}

struct Case {
    SysTime utc;
    TimeRecord local;
    TimeRecord universal;
};

// One instant in three forms. Nanoseconds count forward even before 1970: -1 s and 500000000 ns is
// half a second before the epoch. They are multiples of 100, so no digits are lost in ticks.
const Case kCases[] = {
    // Summer time: two hours ahead.
    {{1625140800, 123456700},
     record(2021, 7, 1, 14, 0, 0, 1234567),
     record(2021, 7, 1, 12, 0, 0, 1234567)},
    // Winter time, crossing midnight, the smallest tick.
    {{1610753400, 100}, record(2021, 1, 16, 0, 30, 0, 1), record(2021, 1, 15, 23, 30, 0, 1)},
    // Leap day, the largest tick.
    {{951868799, 999999900},
     record(2000, 3, 1, 0, 59, 59, 9999999),
     record(2000, 2, 29, 23, 59, 59, 9999999)},
    // Before 1970.
    {{-1, 500000000},
     record(1970, 1, 1, 0, 59, 59, 5000000),
     record(1969, 12, 31, 23, 59, 59, 5000000)},
};

TEST_F(FileTime, SystemTimesSplitAndJoinAgain) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.utc.seconds);
        TimeRecord t;
        time_from_system(c.utc, &t, true);
        EXPECT_EQ(t, c.local);
        time_from_system(c.utc, &t, false);
        EXPECT_EQ(t, c.universal);
        // Joining takes local time, so only the local record leads back to the same instant.
        const SysTime back = time_to_system(c.local);
        EXPECT_EQ(back.seconds, c.utc.seconds);
        EXPECT_EQ(back.nanoseconds, c.utc.nanoseconds);
    }
}

TEST_F(FileTime, PackedLayout) {
    uint8_t bytes[kTimeRecordSize];
    const TimeRecord t = record(2021, 7, 1, 14, 5, 6, 1234567);
    time_pack(t, bytes);
    // Numbers are stored low byte first: 2021 is 0x07E5, and 1234567 ticks are 0x0012D687.
    const uint8_t expected[kTimeRecordSize] = {0xE5, 0x07, 7, 1, 14, 5, 6, 0x87, 0xD6, 0x12, 0x00};
    EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
    EXPECT_EQ(time_unpack(bytes), t);
}

TEST_F(FileTime, InvalidDateGivesTheCurrentTime) {
    const time_t before = time(nullptr);
    // Such dates are not carried over as mktime would do, turning 29 February 2021 into 1 March;
    // the current time is given instead. The clock is read before and after, so a second passing
    // in between does no harm.
    for (const TimeRecord& bad : {record(2021, 13, 1, 0, 0, 0, 0), record(2021, 2, 29, 0, 0, 0, 0),
                                  record(2021, 1, 1, 24, 0, 0, 0), record(2021, 0, 1, 0, 0, 0, 0),
                                  record(0, 1, 1, 0, 0, 0, 0)}) {
        const SysTime got = time_to_system(bad);
        EXPECT_GE(got.seconds, before);
        EXPECT_LE(got.seconds, time(nullptr));
    }
}

TEST_F(FileTime, NowHasMillisecondTicks) {
    TimeRecord now;
    time_now(&now);
    // A millisecond is 10000 ticks of 100 ns.
    EXPECT_EQ(now.ticks % 10000, 0u);
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(now.year, local.tm_year + 1900);
    const SysTime back = time_to_system(now);
    EXPECT_LE(std::llabs(back.seconds - t), 2);
}

}  // namespace
