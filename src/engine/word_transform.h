// The encoder's byte-to-symbol transform for one range of bytes while the word
// dictionary is in use: line ends (0x0D 0x0A), runs of six or thirty-two equal
// bytes, and dictionary words with the modifier symbol that tells their case
// and whether a space follows. Everything else stays a byte symbol.
//
// Each range is transformed on its own: a word or a run never reaches past
// the end of the range it was given.
#pragma once

#include <cstdint>

// Turns bytes[0..count) into symbols at `out` (room for `count` symbols: a
// range never yields more symbols than it has bytes) and returns their number.
// `dictionary` is the 65,536-byte word dictionary.
uint32_t words_transform(const uint8_t* dictionary, const uint8_t* bytes, uint32_t count,
                         uint16_t* out);

// The same transform with the words found through a prepared index of the
// dictionary (dictionary.h); the same symbols.
struct DictIndex;
uint32_t words_transform_indexed(const DictIndex* index, const uint8_t* bytes, uint32_t count,
                                 uint16_t* out);

// Start-up and shut-down of the module.
int words_init();
int words_done();
