// The encoder's block coder: collects the coded items the parser decides on
// (a coded symbol 0..767 with its extra bits), and writes them as blocks of the
// engine's bit stream, each with its own Huffman code.
//
// Bit stream: LSB first. A block is: align, byte 0x01, the code lengths of the
// 768 coded symbols as length-table items, a 16-bit item count, then each item
// as its code (root branch first) followed by its extra bits (lowest first).
// The stream ends with align and the byte 0x00.
//
// Items are buffered in a 63,488-byte buffer (a 16-bit word holding
// extra-bit count * 1024 + coded symbol, then the extra value in 1, 2, 4 or 8
// bytes); a block is written as soon as more than 60,927 bytes are buffered,
// and at coder_finish, from all or (when ended by cost) the first part of
// the buffered items. One coder at a time (the encoder's).
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/huffman.h"

inline constexpr uint32_t kCoderItemBuffer = 63488;
inline constexpr uint32_t kCoderBlockThreshold = 60927;  // more buffered: write a block
inline constexpr uint32_t kCoderOutputPiece = 4096;      // bytes per output call
inline constexpr uint32_t kCoderMaxExtraBits = 63;       // what the item word can hold

// Opens the coder. Output goes to `output` with `context` in pieces of 4096
// bytes, the rest at coder_finish. With `ends_by_cost` a block may also end
// after a quarter, half or three quarters of the buffered items, where two
// codes cost fewer bits than one; without it every block but the last ends
// at the threshold. Returns 0, or -1 when its buffers cannot be had. Opening
// while open, or before the module is started, is an internal error.
int coder_open(EngineOutput output, void* context, bool ends_by_cost);

// Buffers one coded item: coded symbol 0..767 and the low `extra_bits` bits
// (0..63) of `extra_value`. Anything else is an internal error.
void coder_item(uint32_t coded_symbol, uint32_t extra_bits, uint64_t extra_value);

// The same as coder_item(symbol, 0, 0) for each of `count` symbols, in one
// call: the fast method's runs of literals.
void coder_literals(const uint16_t* symbols, uint32_t count);

// The code lengths (0..19) of the block written last, or nullptr while no
// block has been written: the parser prices its choices with them.
const uint8_t* coder_last_lengths();

// Writes the last block (when any item is buffered), aligns, writes the byte
// 0x00 and hands out everything. No items may follow.
void coder_finish();

// Releases the buffers; also after an error, without finishing. Nothing
// happens when the coder is not open.
void coder_close();

bool coder_is_open();

// Code lengths of at most `limit` bits (1..19) for the used symbols of `freq`
// (at least two, and no more than 2^limit): the lengths of a complete prefix
// code with the least total frequency * length among all such codes
// (package-merge). Unused symbols get 0. Rebuilding a code from the weights
// 2^(20 - length) gives depths equal to these lengths. The coder uses it for
// the rare blocks whose Huffman tree is deeper than the stream allows.
void coder_limit_lengths(const uint64_t freq[kHuffSymbols], uint32_t limit,
                         uint8_t lengths[kHuffSymbols]);

// Number of significant bits of `value` (0 for 0), from the module's table of
// byte values.
uint32_t coder_bit_length(uint32_t value);

// Module start-up (builds the bit-length table) and shut-down.
int three_init();
int three_done();
