// The encoder's symbol layer: turns the bytes fed to the encoder into 16-bit
// symbols for the match finder.
//
// Without the word dictionary every byte becomes the symbol of its value.
// With it the bytes are taken in chunks of 2048 (a chunk is processed when
// full, or earlier when the engine flushes it before an event code and at the
// end). Inside a chunk, regions of 16-bit text (a byte and a zero byte, over
// and over) and tables of 16-bit stereo samples that change slowly are found
// and packed between bracket symbols; everything else, and the text inside a
// 16-bit text region, goes through the word transform (word_transform.h).
// The decoder's symbol layer (symbol_decoder.h) turns the symbols back into
// the same bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSymChunk = 2048;  // bytes turned into symbols at a time

// Receives the symbols of a chunk (one or more calls per chunk, in order).
using SymbolSink = void (*)(void* context, const uint16_t* symbols, uint32_t count);

// Opens the layer. `dictionary` (65,536 bytes, borrowed until sym_close) or
// nullptr: no dictionary, every byte becomes the symbol of its value and no
// region is looked for. Returns 0, or -1 when the chunk buffers cannot be
// allocated. Opening while open is an internal error.
int sym_open(const uint8_t* dictionary, SymbolSink sink, void* context);

// Takes bytes; every chunk that becomes full is processed and sent to the sink.
void sym_feed(const void* bytes, uint32_t count);

// Processes the partly filled chunk now (before an event code and at the end).
void sym_flush();

// Releases the buffers; bytes still waiting in the chunk are dropped (flush
// first). Nothing happens when the layer is not open.
void sym_close();

bool sym_is_open();

// Start-up and shut-down of the module (shut-down releases an open layer).
int one_init();
int one_done();

// symbol_layer_chunk (declared in decoder.h, which uses it for a primer) runs
// the per-chunk step above on one chunk of at most kSymChunk bytes. Its
// `capacity` must be at least the chunk's byte count, which bounds the number
// of symbols; anything else is an internal error.
