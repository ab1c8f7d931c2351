#include "platform/fs_time.h"

#include <time.h>

SysTime plat_time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
}

int plat_time_to_local(int64_t seconds, Calendar* local) {
    // The time zone is read once; re-reading TZ (and /etc/localtime) for every
    // conversion doubled the time of a directory scan.
    static const bool zone_read = (tzset(), true);
    (void)zone_read;
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return -1;
    local->year = parts.tm_year + 1900;
    local->month = parts.tm_mon + 1;
    local->day = parts.tm_mday;
    local->hour = parts.tm_hour;
    local->minute = parts.tm_min;
    local->second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second
    return 0;
}

int plat_time_from_local(const Calendar& local, int64_t* seconds) {
    tm parts{};
    parts.tm_year = local.year - 1900;
    parts.tm_mon = local.month - 1;
    parts.tm_mday = local.day;
    parts.tm_hour = local.hour;
    parts.tm_min = local.minute;
    parts.tm_sec = local.second;
    parts.tm_isdst = -1;  // let the zone rules decide
    parts.tm_wday = -1;   // stays -1 only when mktime fails
    const time_t t = mktime(&parts);
    if (t == static_cast<time_t>(-1) && parts.tm_wday == -1) return -1;
    *seconds = static_cast<int64_t>(t);
    return 0;
}
