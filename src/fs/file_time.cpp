/*
 * Converts between system times, which are seconds since 1970 plus nanoseconds, and calendar
 * records with 100-ns ticks. The platform does the time zone work; the calendar arithmetic here
 * covers universal time and steps in when time_from_system or time_to_system gets no local
 * conversion. File times and time values have separate range checks, 1601 to 30827 and 1980 to
 * 2079. The only state kept is the date that today() reads once.
 */
#include "fs/file_time.h"

#include "platform/clock.h"
#include "platform/fs_time.h"
#include "runtime/errors.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr uint32_t kNanosPerTick = 100;
constexpr uint32_t kNanosPerSecond = 1000000000;
constexpr uint32_t kTicksPerMilli = 10000;
// The dates a record may name (those of the system whose times we mirror).
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, so that a leap day falls at the end of the year and the month
    // formula needs no special case. January and February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // (153 * k + 2) / 5 is the number of days before month k, with March as 0: 0, 31, 61 and so
    // on.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2000-03-01 the era is 5 and the rest 0, which gives 11017.
    return era * 146097 + doe - 719468;
}

// The date of a day count since 1970-01-01.
void civil_from_days(int64_t z, Calendar* c) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // 146096, they give 145999 / 365 = 399, where a plain division would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c->year = static_cast<int>(yoe + era * 400 + (m <= 2));
    c->month = m;
    c->day = d;
}

void split_utc(int64_t seconds, Calendar* c) {
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes day -1 with
    // 86399 seconds, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    civil_from_days(days, c);
    c->hour = static_cast<int>(rest / 3600);
    c->minute = static_cast<int>(rest / 60 % 60);
    c->second = static_cast<int>(rest % 60);
}

int64_t join_utc(const Calendar& c) {
    return days_from_civil(c.year, c.month, c.day) * kSecondsPerDay + c.hour * 3600 +
           c.minute * 60 + c.second;
}

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool valid_date(const TimeRecord& r) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (r.year < kFirstYear || r.year > kLastYear || r.month < 1 || r.month > 12) return false;
    const int days = kDays[r.month - 1] + (r.month == 2 && leap_year(r.year) ? 1 : 0);
    return r.day >= 1 && r.day <= days && r.hour < 24 && r.minute < 60 && r.second < 60;
}

TimeRecord record_of(const Calendar& c, uint32_t ticks) {
    TimeRecord r;
    r.year = static_cast<uint16_t>(c.year);
    r.month = static_cast<uint8_t>(c.month);
    r.day = static_cast<uint8_t>(c.day);
    r.hour = static_cast<uint8_t>(c.hour);
    r.minute = static_cast<uint8_t>(c.minute);
    r.second = static_cast<uint8_t>(c.second);
    r.ticks = ticks;
    return r;
}

}  // namespace

void time_now(TimeRecord* record) {
    SysTime now = plat_time_now();
    // Cuts to whole milliseconds: 123,456,789 ns becomes 123,000,000 ns, stored as 1,230,000
    // ticks.
    now.nanoseconds -= now.nanoseconds % (kTicksPerMilli * kNanosPerTick);
    time_from_system(now, record, true);
}

void time_from_system(SysTime time, TimeRecord* record, bool to_local) {
    Calendar c;
    if (!to_local || plat_time_to_local(time.seconds, &c) != 0) split_utc(time.seconds, &c);
    *record = record_of(c, time.nanoseconds / kNanosPerTick);
}

SysTime time_to_system(const TimeRecord& record) {
    if (!valid_date(record)) return plat_time_now();
    Calendar c;
    c.year = record.year;
    c.month = record.month;
    c.day = record.day;
    c.hour = record.hour;
    c.minute = record.minute;
    c.second = record.second;
    int64_t seconds = 0;
    if (plat_time_from_local(c, &seconds) != 0) seconds = join_utc(c);
    // valid_date does not check the ticks, so a full second or more is carried over: 12,000,000
    // ticks add one second and leave 200,000,000 ns. The product needs 64 bits.
    const uint64_t nanos = static_cast<uint64_t>(record.ticks) * kNanosPerTick;
    return {seconds + static_cast<int64_t>(nanos / kNanosPerSecond),
            static_cast<uint32_t>(nanos % kNanosPerSecond)};
}

const TimeRecord& today() {
    static bool read = false;
    static TimeRecord now;
    if (!read) {
        const SysTime clock = plat_time_now();
        Calendar local;
        // There is no fallback to universal time here, unlike in time_from_system; a failed
        // conversion is an internal error.
        if (plat_time_to_local(clock.seconds, &local) != 0) NUX_INTERNAL();
        now.year = static_cast<uint16_t>(local.year);
        now.month = static_cast<uint8_t>(local.month);
        now.day = static_cast<uint8_t>(local.day);
        now.hour = static_cast<uint8_t>(local.hour);
        now.minute = static_cast<uint8_t>(local.minute);
        // A leap second is stored as 59, because datetime_to_time refuses anything above that.
        now.second = static_cast<uint8_t>(local.second > 59 ? 59 : local.second);
        now.ticks = clock.nanoseconds / 100;
        read = true;
    }
    return now;
}

namespace {

// Days from 1980-01-01 to the first day of `year`.
int64_t days_before_year(int year) {
    int64_t days = 0;
    for (int y = kTimeFirstYear; y < year; ++y) days += leap_year(y) ? 366 : 365;
    return days;
}

}  // namespace

int days_in_month(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap_year(year)) return 29;
    // The month is not checked here; it must be 1 to 12, which datetime_to_time makes sure of
    // before it calls.
    return kDays[month - 1];
}

int64_t datetime_to_time(const TimeRecord& record) {
    if (record.year < kTimeFirstYear || record.year > kTimeLastYear) return -1;
    if (record.month < 1 || record.month > 12) return -1;
    if (record.day < 1 || record.day > days_in_month(record.year, record.month)) return -1;
    if (record.hour > 23 || record.minute > 59 || record.second > 59) return -1;
    // Whole years, whole months and days are added up: 1980-03-01 gives 0 + 31 + 29 + 0 = 60 days,
    // or 5,184,000 seconds.
    int64_t days = days_before_year(record.year);
    for (int m = 1; m < record.month; ++m) days += days_in_month(record.year, m);
    days += record.day - 1;
    return days * kSecondsPerDay + record.hour * 3600 + record.minute * 60 + record.second;
}
