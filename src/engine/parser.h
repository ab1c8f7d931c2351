// The encoder's parser: walks a matched sub-block position by position and
// decides between literals, copies and history references (the word history
// and the match history of the decoder), then hands each decision to the
// block coder as a coded item.
#pragma once

#include <cstdint>

// One sub-block as the match finder leaves it.
struct ParseInput {
    const uint16_t* symbols;      // the match finder's buffer
    uint32_t base;                // absolute position of symbols[0]
    uint32_t begin;               // first index of the sub-block
    uint32_t end;                 // one past its last index
    uint32_t start;               // first index to code (begin, or the start of coded data)
    const uint16_t* best_length;  // per sub-block position, 0 = no match
    const uint32_t* best_source;  // absolute source position of that match
    const uint16_t* near_length;  // the nearest match found there, 0 = none
    const uint32_t* near_source;
};

// What the parser weighs besides the longest match at each position.
struct ParseChoices {
    // Every position is also checked for a copy from the second distance
    // (D2), which needs no distance bits.
    bool repeats;
    // Each sub-block is planned as a whole: the cheapest sequence of literals
    // and copies (any prefix of the longest match at a position) to its end,
    // priced with the code lengths of the block written last. Without it a
    // literal is taken where the next position holds a longer match, else the
    // longest match.
    bool priced;
    // The plan tries every length of a match, so that a copy may end early
    // where a cheaper one starts. Without it only the last few lengths below
    // the longest are tried: most of the gain at a fraction of the work.
    bool every_length;
};

// Starts a stream: window in symbols; histories off in header mode. Returns 0,
// or -1 when the phrase table cannot be had.
int parse_open(uint32_t window, bool histories, const ParseChoices& choices);
void parse_sub_block(const ParseInput& input);
void parse_close();
