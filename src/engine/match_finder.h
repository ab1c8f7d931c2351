// The encoder's match finder: keeps a buffer of symbols (history followed by
// new data), finds for every new position the longest earlier run of equal
// symbols through hash buckets of 12 recent positions, and hands each
// 2048-symbol sub-block with its best matches to the parser (parser.h).
//
// Calling sequence: mf_open; mf_feed and mf_event in any order (data before
// EVENT_BEGIN only fills the window); EVENT_END appends the end symbol,
// processes everything and finishes the coded stream; mf_close.
#pragma once

#include <cstdint>

#include "engine/parser.h"

inline constexpr uint32_t kMfSubBlock = 2048;     // symbols matched and parsed at a time
inline constexpr uint32_t kMfLookahead = 1024;    // new symbols kept beyond a step
inline constexpr uint32_t kMfBucketEntries = 12;  // positions remembered per hash bucket
inline constexpr uint32_t kMfBucketBytes = 64;
inline constexpr uint32_t kMfMinBuffer = 32768;       // symbols, after rounding down to 4096
inline constexpr uint32_t kMfMinHash = 65536;         // bytes
inline constexpr uint32_t kMfMinWindow = 32768;       // symbols
inline constexpr uint16_t kMfFiller = 0x0F00;         // fills the history before any data
inline constexpr uint32_t kMfMaxPosition = 1u << 30;  // absolute positions stay below this

// How hard the search tries at each position: at most `candidates` bucket
// entries (most recent first), stopping once a match of `enough` symbols is
// found. Candidates that cannot pass the longest match already found at the
// position are always skipped.
// `parse`: what the parser weighs (parser.h).
struct MfEffort {
    uint32_t candidates;
    uint32_t enough;
    ParseChoices parse;
};

// Opens the match finder with a buffer of `buffer` symbols (rounded down to a
// multiple of 4096), a hash area of `hash_bytes`, a window of `window`
// symbols, the look-ahead allowance (0 or 16: how many symbols at each end of
// a long match are still searched), the search effort and the histories (off
// in header mode).
// Sizes below the minimums are an internal error. Returns 0, or -1 when its
// memory cannot be had. The block coder must be open already.
int mf_open(uint32_t buffer, uint32_t hash_bytes, uint32_t window, uint32_t lookahead,
            const MfEffort& effort, bool histories);
// Appends symbols (the symbol layer's output).
void mf_feed(const uint16_t* symbols, uint32_t count);
// EVENT_BEGIN marks the start of coded data (a second one is an internal
// error); EVENT_END is appended and ends the stream; any other code is
// appended as a symbol.
void mf_event(uint16_t code);
void mf_close();
bool mf_is_open();

int two32_init();
int two32_done();
