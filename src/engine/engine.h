// The compression engine's entry points: one engine stream at a time, either
// being encoded or being decoded. The framing layer (framing.h) sits between
// these functions and the archive; everything else talks to the framing layer.
//
// Engine stream = a 10-byte engine header followed by the coded bit stream.
#pragma once

#include <cstdint>

// Signed method numbers (-m1 .. -m4, and the mode used for the archive directory).
enum EngineMethod : int {
    ENGINE_METHOD_HEADER = -2,  // archive directory: no dictionary, no histories
    ENGINE_METHOD_FAST = -1,    // -m1
    ENGINE_METHOD_NORMAL = 0,   // -m2 (default, also -m-)
    ENGINE_METHOD_BETTER = 1,   // -m3
    ENGINE_METHOD_BEST = 2,     // -m4
};

// Event codes that travel through the engine beside the data.
enum EngineEvent : uint16_t {
    EVENT_END = 0x0A00,
    EVENT_BEGIN = 0x0A01,
    EVENT_INFO = 0x0E01,
    EVENT_DATA = 0x0E02,
    EVENT_CHECK = 0x0E03,
    EVENT_NEXT = 0x0E04,
    EVENT_NODE = 0x0E06,
    EVENT_FIELD = 0x0E07,
    EVENT_UP = 0x0E08,
};

inline constexpr uint32_t kEngineHeaderSize = 10;
inline constexpr uint32_t kEngineMinWindow = 32768;
inline constexpr uint32_t kEngineDictionarySize = 65536;

// Sizes of one encoder, derived from the memory budget.
struct EngineSizes {
    uint32_t window;        // W, in symbols
    uint32_t match_buffer;  // B, in symbols, before rounding down to 4096
    uint32_t hash_bytes;    // H
};

// Window ceiling (symbols) and look-ahead allowance of a method; any other
// method number is an internal error.
uint32_t engine_window_ceiling(int method);
uint32_t engine_lookahead(int method);
// W, B and H for budget M bytes and expected input size E (0 = unknown).
EngineSizes engine_sizes(int method, uint32_t budget, uint32_t expected);

// The 10-byte engine header for a window of `window` symbols and header
// flags (bit 0: no word dictionary, bit 1: no histories).
void engine_header_make(uint32_t window, uint16_t flags, uint8_t* out);

// The memory budget in bytes the encoder is sized from (kept by the memory
// budget module: the configuration and the memory probe set it).
uint32_t engine_budget();

// Receives the engine's output bytes (the framing layer).
using EngineOutput = void (*)(void* context, const uint8_t* bytes, uint32_t count);
// Receives decoded data runs (code 0), or an event code with no data
// (data nullptr, count 0).
using EngineConsumer = void (*)(void* context, const uint8_t* data, uint32_t count, uint16_t code);

// Encoder. Open returns 0, or -1 when memory (or the dictionary) is not
// available. Data fed before EVENT_BEGIN is primer: it fills the window but
// is not coded. Callers end every stream with EVENT_END, then close.
int engine_encoder_open(bool no_dictionary, int method, uint32_t expected, EngineOutput output,
                        void* context);
void engine_encoder_feed(const void* data, uint32_t count);
void engine_encoder_event(uint16_t code);
void engine_encoder_close();

// Decoder. Open takes the 10-byte engine header (the start of the engine
// stream) and returns 0, -1 (not enough memory), -2 or -3 (unreadable
// header). The primer, if any, is fed before the first engine-stream bytes.
// Feeding passes engine-stream bytes from its very first byte on (the decoder
// skips the 10 header bytes). Damaged data raises 1020 with UNWIND_DAMAGED.
int engine_decoder_open(const uint8_t* header, uint32_t length, EngineConsumer consumer,
                        void* context);
void engine_decoder_primer(const void* data, uint32_t count);
void engine_decoder_primer_event(uint16_t code);
void engine_decoder_feed(const uint8_t* bytes, uint32_t count);
// Without `abandon` the decoder finishes its input (end byte, last delivery).
// With it (after an error unwound through the decoder) it only releases.
// Returns the number of engine-stream bytes consumed.
uint64_t engine_decoder_close(bool abandon);

bool engine_encoder_is_open();
bool engine_decoder_is_open();

// Totals for progress and ratio display: data bytes fed to the encoder after
// EVENT_BEGIN, and engine-stream bytes fed to the decoder.
uint64_t engine_total_fed();
uint64_t engine_total_consumed();
void engine_totals_reset();

int engine_init();
int engine_done();
