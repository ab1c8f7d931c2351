// Calendar time of the host: the wall clock and conversions between universal
// and local time (the time zone comes from the C library, so TZ is honoured).
#pragma once

#include <cstdint>

#include "platform/fs_info.h"

// A calendar time split into its fields (month 1..12, day 1..31).
struct Calendar {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The wall clock (universal time).
SysTime plat_time_now();
// The local calendar time at `seconds` since 1970 UTC; -1 when the C library
// cannot convert it.
int plat_time_to_local(int64_t seconds, Calendar* local);
// Seconds since 1970 UTC of a local calendar time; -1 when it cannot be
// converted. Fields must already be in range.
int plat_time_from_local(const Calendar& local, int64_t* seconds);
