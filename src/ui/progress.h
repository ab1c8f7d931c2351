// The progress counter: turns the byte counts of a job's items into the
// percentage of the whole job shown at the end of the item lines.
//
// Items are registered with two amounts (work on the input side and on the
// output side), then the counter is started; each item is begun and ended
// with counter_step, and while one runs an idle callback samples the engine's
// byte counts and redraws the percentage at most every 500 ms.
#pragma once

#include <cstdint>

struct Counter;

inline constexpr uint16_t kCounterTag = 0x6373;
inline constexpr uint32_t kCounterScale = 100000;  // highest shifted amount and total
inline constexpr uint32_t kCounterIdleMs = 500;    // least time between redraws

// Step kinds of counter_step.
enum CounterStep : int {
    COUNTER_BEGIN = 1,   // the item starts
    COUNTER_END = 2,     // the item is done
    COUNTER_SAMPLE = 3,  // the item is running: sample the engine's byte counts
};

Counter* counter_create();
// Frees the counter (stopping it first when it is the active one).
void counter_free(Counter* counter);
// Registers item (name, number) with its amounts; an item with both amounts 0
// is not stored, and registering an item again adds to its amounts.
void counter_add(Counter* counter, const char* name, uint32_t number, uint32_t amount1,
                 uint32_t amount2);
// Fixes the shift and the totals and makes the counter the active one (a
// second active counter is an internal error).
void counter_start(Counter* counter);
void counter_stop(Counter* counter);
// Begins, ends or samples an item; returns the job's percentage in hundredths
// (0 to 10000). An unknown kind is an internal error.
int counter_step(Counter* counter, const char* name, uint32_t number, int kind);

// The part of an item's expected amount `b` counted as done after `a`: up to
// 90 % while a <= b, approaching but never reaching b beyond it.
uint32_t counter_progress(uint32_t a, uint32_t b);

int counter_init();
int counter_done();
