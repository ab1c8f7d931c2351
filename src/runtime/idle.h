// Idle callbacks: functions run now and then while streams work (the spinner).
#pragma once

#include <cstdint>

using IdleCallback = void (*)();

// Adds (on) or removes a callback; a ninth, or removing an absent one, is internal.
void idle_register(IdleCallback callback, bool on);
// Called after every stream read/write (reset off) and close (reset on).
void idle_tick(bool reset);
// True when `callback` is in the table.
bool idle_registered(IdleCallback callback);
// Empties the table (start of the run).
void idle_clear();

// Milliseconds of the clock that paces the callbacks.
uint32_t idle_now();
// Replaces that clock (tests); nullptr restores the system clock.
void idle_use_clock(uint32_t (*clock)());
