// Conversion of time records (fs/file_record.h) from and to the system's
// file times.
#pragma once

#include <cstdint>

#include "fs/file_record.h"
#include "platform/fs_info.h"

// The current local time; the ticks have millisecond resolution.
void time_now(TimeRecord* record);
// Splits a system time into a record, converting to local time when asked.
void time_from_system(SysTime time, TimeRecord* record, bool to_local);
// The system time of a local-time record. A record that is not a valid date
// gives the current time; a local time the time zone cannot convert is taken
// as universal time.
SysTime time_to_system(const TimeRecord& record);

// The local date and time, read from the system on the first call and kept
// for the rest of the run.
const TimeRecord& today();

inline constexpr int kTimeFirstYear = 1980;  // time value 0 is this year's first second
inline constexpr int kTimeLastYear = 2079;   // the last year a time value can hold

// Seconds from 1980-01-01 00:00:00 to the record (the ticks are ignored);
// -1 when the year is outside 1980 to 2079, the month outside 1 to 12, the day
// outside the month, the hour above 23, or the minute or second above 59.
// The largest value (end of 2079) still fits in 32 bits unsigned.
int64_t datetime_to_time(const TimeRecord& record);

// Days in `month` (1 to 12) of `year`.
int days_in_month(int year, int month);
