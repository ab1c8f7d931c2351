// The decoder of engine streams: turns the 10-byte engine header and the coded
// bit stream that follows it back into the caller's bytes and event codes.
//
// Calling sequence (the engine drives it, one decoder at a time):
//   1. dec_open with the start of the engine stream (at least the 10 header
//      bytes) and, when the header says the word dictionary is in use, the
//      65,536-byte dictionary block (borrowed until dec_close).
//   2. dec_primer / dec_primer_event, optionally: the same primer the encoder
//      saw before EVENT_BEGIN. It fills the window and the word history but
//      produces no output.
//   3. dec_feed with the engine stream from its first byte on (the header
//      bytes are skipped), in pieces of any size. The first call ends the
//      primer stage.
//   4. dec_close: without `abandon` the input is finished (the end byte must
//      have been read, or EVENT_END delivered) and everything still buffered is
//      delivered; with it, after an error unwound through the decoder, it only
//      releases.
//
// Output goes to the consumer: data runs of at most 4096 bytes (code 0), or an
// event code with no data (data nullptr, count 0). All data before an event
// code is delivered before it; after EVENT_END nothing more is delivered and
// further input is ignored.
//
// Damaged data of any kind raises message 1020 with UNWIND_DAMAGED; the
// decoder then stays open until dec_close(true).
#pragma once

#include <cstdint>

#include "engine/engine.h"

inline constexpr uint32_t kDecHeaderSize = 10;
inline constexpr uint8_t kDecFormatLevel = 0x10;        // highest level understood
inline constexpr uint32_t kDecWindowValueMax = 0x4000;  // header window value limit

enum DecHeaderFlag : uint16_t {
    DEC_NO_DICTIONARY = 1,  // word codes are not dictionary words
    DEC_NO_HISTORIES = 2,   // neither the word history nor the match history exists
};

// The fields of the engine header that the decoder uses.
struct DecHeader {
    uint8_t level;          // byte 1
    uint16_t window_value;  // bytes 2..3: (window symbols >> 10) + 1
    uint16_t flags;         // bytes 4..5, DecHeaderFlag
};

// Reads the engine header from the first `length` bytes of a stream.
// Returns 0, -2 when fewer than 10 bytes are given, -3 when the format level
// is above 0x10 or the window value above 0x4000.
int dec_header_read(const uint8_t* bytes, uint32_t length, DecHeader* header);

// Opens the decoder. `dictionary` is used only when the header's flag bit 0 is
// clear (then it must not be nullptr). Returns 0; -1 when memory for the
// window and buffers cannot be had; -2 / -3 as dec_header_read. Opening while
// a decoder is open is an internal error.
int dec_open(const uint8_t* first, uint32_t length, const uint8_t* dictionary,
             EngineConsumer consumer, void* context);

// Primer bytes and primer event codes (only before the first dec_feed).
void dec_primer(const void* data, uint32_t count);
void dec_primer_event(uint16_t code);

// Engine-stream bytes, from the stream's first byte on, split anywhere.
void dec_feed(const uint8_t* bytes, uint32_t count);

// Finishes (unless abandoning) and releases everything. Returns the number of
// engine-stream bytes fed, the header's 10 included.
uint64_t dec_close(bool abandon);

bool dec_is_open();
// True once the end byte has been read or EVENT_END delivered.
bool dec_finished();

// From the encoder's symbol layer: turns one chunk of at most 2048 bytes into
// the symbols the encoder makes of it with `dictionary` (16-bit text and
// stereo regions, line ends, runs, words). Writes at most `capacity` symbols
// and returns their number. The decoder needs it for a primer fed while the
// dictionary is in use.
uint32_t symbol_layer_chunk(const uint8_t* dictionary, const uint8_t* bytes, uint32_t count,
                            uint16_t* symbols, uint32_t capacity);

// Start-up and shut-down of the decoder module (its guard blocks).
int seven_init();
int seven_done();
