// Time services of the host system.
#pragma once

#include <cstdint>

// Milliseconds from an arbitrary fixed point (monotonic).
uint32_t plat_ticks_ms();
void plat_sleep_ms(unsigned ms);
