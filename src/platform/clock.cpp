/*
 * Reads the monotonic clock as milliseconds and sleeps for a full span, resuming after signals.
 */
#include "platform/clock.h"

#include <time.h>

uint32_t plat_ticks_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The 32-bit value wraps after about 49.7 days, so intervals need unsigned subtraction.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void plat_sleep_ms(unsigned ms) {
    timespec span{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0) {
    }
}
