// The compression memory budget: the configured ceiling (32MemoryLimit), the
// CheckAvailableMemory flag, and the timed probe that decides how much memory
// the compression engine may use.
#pragma once

#include <cstdint>

struct Stream;

inline constexpr int32_t kBudgetCeilingMaxKb = 16384;  // highest 32MemoryLimit
inline constexpr int kBudgetProbeSizes = 10;
// The candidate sizes of the probe, in kilobytes.
inline constexpr int32_t kBudgetProbeKb[kBudgetProbeSizes] = {1024, 1536, 2048, 2560, 3072,
                                                              3584, 4096, 5120, 6144, 8192};

// Applies the configuration: the ceiling in kilobytes (clamped to 0..16384)
// becomes the budget; `check` 1 or 0 sets CheckAvailableMemory, a negative
// value leaves it as it is (it starts as yes).
void budget_configure(long limit_kb, int check);

// The budget in bytes for the compression engine.
uint32_t budget_bytes();
// The ceiling in kilobytes and the CheckAvailableMemory flag.
int32_t budget_ceiling_kb();
bool budget_check_memory();

// Run before a command compresses (strong for the better methods): prints
// "Using up to n.nM for compression" and, when CheckAvailableMemory is on,
// lowers the budget to the largest candidate size up to the ceiling whose
// memory can be had and touched quickly enough. Returns the size found in
// kilobytes (the ceiling when the check is off). Never fails.
int32_t probe_memory(bool strong);

// Touches every 4 KB page of a memory stream of `size` bytes in a scattered
// order, in two passes; true when that took no more than `tenths` tenths of
// a second.
bool budget_touch_test(Stream* stream, int32_t size, int tenths);

// Replacements for tests: how the probe obtains its memory streams (nullptr
// restores mem_open) and the millisecond clock it uses (nullptr restores the
// system clock).
using BudgetStreamOpener = int (*)(Stream** out, int32_t size);
void budget_use_opener(BudgetStreamOpener opener);
void budget_use_clock(uint32_t (*clock)());
