// The fast method's (-m1) match finder and parser in one pass: a greedy
// matcher over a single-entry hash table, with none of the per-position
// tables of the other methods (match_finder.h, parser.h).
//
// At each position it tries a copy from the second remembered distance (D2,
// which after a literal is the last distance used, and needs no distance
// bits), then the one position remembered for the hash of the next four
// symbols. A copy found is extended as far as the symbols agree (backwards
// over the literals before it, too) and taken whole; otherwise the symbol is
// a literal, or a word-history reference when the word was seen lately.
// Positions are remembered only where a search was made and near the end of
// each copy, and the search steps over more positions the longer a run of
// literals grows, so incompressible data costs little.
//
// Calling sequence as for the match finder: fast_open; fast_feed and
// fast_event in any order (data before EVENT_BEGIN only fills the window);
// EVENT_END appends the end symbol, codes everything and finishes the coded
// stream; fast_close.
#pragma once

#include <cstdint>

inline constexpr uint32_t kFastHashBits = 15;     // table of 2^15 positions
inline constexpr uint32_t kFastMinMatch = 4;      // symbols a hashed copy starts with
inline constexpr uint32_t kFastMaxCopy = 32767;   // longest copy (class 14, 15 bits)
inline constexpr uint32_t kFastLookahead = 1024;  // new symbols kept beyond a step

// Opens the fast coder with a window of `window` symbols (at least 32,768, else
// an internal error). Returns 0, or -1 when its memory cannot be had. The block
// coder must be open already.
int fast_open(uint32_t window);
// Appends symbols (the symbol layer's output).
void fast_feed(const uint16_t* symbols, uint32_t count);
// EVENT_BEGIN marks the start of coded data (a second one is an internal
// error); EVENT_END is appended and ends the stream; any other code is
// appended as a symbol.
void fast_event(uint16_t code);
void fast_close();
bool fast_is_open();
