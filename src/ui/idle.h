// Idle callbacks: functions run now and then while streams work (the spinner).
#pragma once

using IdleCallback = void (*)();

// Adds (on) or removes a callback; a ninth, or removing an absent one, is internal.
void idle_register(IdleCallback callback, bool on);
// Called after every stream read/write (reset off) and close (reset on).
void idle_tick(bool reset);
