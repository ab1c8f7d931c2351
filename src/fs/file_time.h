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
