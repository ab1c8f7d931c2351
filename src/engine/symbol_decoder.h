// Turns the decoder's symbols back into the caller's bytes and event codes:
// plain bytes, line ends, runs of equal bytes, dictionary words with their
// modifiers, 16-bit text and 16-bit stereo tables between brackets; every
// other symbol is an event code for the consumer.
//
// The decoder gathers produced symbols in buffers of up to 2048 and hands them
// over here. Data goes to the consumer in runs of at most 4096 bytes; the
// bytes before an event code are delivered before it.
#pragma once

#include <cstdint>

#include "engine/engine.h"

inline constexpr uint32_t kSymGather = 2048;       // symbols gathered at a time
inline constexpr uint32_t kSymRun = 4096;          // longest data run delivered
inline constexpr uint32_t kSymTextMax = 2175;      // bytes of one 16-bit text region
inline constexpr uint32_t kSymBracketRoom = 4352;  // twice a stereo table's symbols stay below

// Symbols with a meaning of their own on output.
enum SymbolCode : uint16_t {
    SYM_NO_SPACE = 0x0100,     // after a word: no space
    SYM_CAPITALS = 0x0101,     // after a word: capitals throughout, no space
    SYM_CAPITALISED = 0x0102,  // after a word: capital first letter, no space
    SYM_LINE_END = 0x0104,     // 0x0D 0x0A
    SYM_RUN6 = 0x0800,         // + byte: six of that byte
    SYM_RUN32 = 0x0900,        // + byte: thirty-two of that byte
    SYM_END = 0x0A00,
    SYM_TEXT16 = 0x0B00,       // brackets 16-bit text
    SYM_STEREO = 0x0B01,       // brackets a 16-bit stereo sample table
    SYM_FIRST_WORD = 0x2000,   // word codes from here on
    SYM_HISTORY_MIN = 0x0108,  // symbols from here on enter the word history
};

// Starts decoding symbols for `consumer`; `dictionary` (nullptr: none) turns
// word codes into words.
void sd_open(const uint8_t* dictionary, EngineConsumer consumer, void* context);
void sd_close();

// Decodes symbols[0..count). Without `final`, a word code at the end waits
// for the symbol after it and an unclosed bracket for its closing symbol:
// the number of symbols decoded is returned and the rest must be handed over
// again, in front of the next ones. A bracket still unclosed when it starts a
// full buffer of kSymGather symbols is damaged data. With `final` everything
// is decoded and all bytes are delivered. Stops after delivering EVENT_END.
uint32_t sd_decode(const uint16_t* symbols, uint32_t count, bool final);

// True once EVENT_END has been delivered.
bool sd_ended();

// For tests: with `off`, sd_open takes no word table (as when its memory
// cannot be had) and words are read from the dictionary itself.
void sd_debug_no_word_table(bool off);

// Raises message 1020 with the damaged-data unwinding code.
[[noreturn]] void sd_bad_data();

int nine_init();
int nine_done();
