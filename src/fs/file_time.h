// Time records (local calendar time with 100-ns ticks) and their conversion
// from and to the system's file times.
#pragma once

#include <cstdint>

#include "fs/file_record.h"
#include "platform/fs_info.h"

struct TimeRecord {
    uint16_t year = 0;
    uint8_t month = 0;  // 1..12
    uint8_t day = 0;    // 1..31
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint32_t ticks = 0;  // 100-ns units below the second, 0 to 9,999,999
    bool operator==(const TimeRecord&) const = default;
};

// The 11 bytes of a time record, and back.
void time_pack(const TimeRecord& time, uint8_t* bytes);
TimeRecord time_unpack(const uint8_t* bytes);

// The current local time; the ticks have millisecond resolution.
void time_now(TimeRecord* record);
// Splits a system time into a record, converting to local time when asked.
void time_from_system(SysTime time, TimeRecord* record, bool to_local);
// The system time of a local-time record. A record that is not a valid date
// gives the current time; a local time the time zone cannot convert is taken
// as universal time.
SysTime time_to_system(const TimeRecord& record);
