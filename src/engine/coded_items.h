// The coded items both encoders (the parser and the fast method's pass) hand
// to the block coder: symbols sent as themselves, history references and
// copies, with the classes and extra bits the block alphabet gives them.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/block_coder.h"

inline constexpr uint16_t kFirstWordSymbol = 0x0108;  // symbols from here on enter the word history
inline constexpr uint32_t kHistoryLimit = 4096;       // references reach back less than this
inline constexpr uint32_t kWordCacheSize = 8192;      // slots of an encoder's word cache

// Coded symbols of the block alphabet.
inline constexpr uint32_t kCodeWideLiteral = 264;  // + symbol >> 13, 13 extra bits
inline constexpr uint32_t kCodeRepeatCopy = 272;   // + length class: copy with D2
inline constexpr uint32_t kCodeClassBase = 288;    // + 16 k: distance / index class k
inline constexpr uint32_t kCodeMatchHistory = 15;  // within a class: match-history reference
inline constexpr uint32_t kLongLengthClass = 14;
inline constexpr uint32_t kLongLengthBits = 15;
// Every symbol below the first word symbol is sent as itself.
static_assert(kFirstWordSymbol == kCodeWideLiteral);

// Length class of a copy of n symbols (n >= 1) and its extra bits.
struct LengthCode {
    uint32_t length_class;
    uint32_t extra_bits;
    uint32_t extra_value;
};

inline LengthCode length_code(uint32_t n) {
    if (n <= 8) return LengthCode{n - 1, 0, 0};
    if (n <= 134) {
        const auto bits = static_cast<uint32_t>(std::bit_width(n - 7));
        return LengthCode{6 + bits, bits - 1, n - ((1u << (bits - 1)) + 7)};
    }
    return LengthCode{kLongLengthClass, kLongLengthBits, n};
}

// One symbol sent as itself: a symbol above 0107 as its wide code with its
// low 13 bits.
inline void item_symbol(uint16_t symbol) {
    if (symbol < kCodeWideLiteral) {
        coder_item(symbol, 0, 0);
    } else {
        coder_item(kCodeWideLiteral + (symbol >> 13), 13, symbol & 0x1FFFu);
    }
}

// Class k of a distance or history index v >= 1 at `offset` within the class,
// its k extra bits above `low_bits` bits of `low_value`.
inline void item_class(uint32_t offset, uint32_t value, uint32_t low_bits, uint32_t low_value) {
    const auto k = static_cast<uint32_t>(std::bit_width(value)) - 1;
    const uint64_t extra = low_value | (uint64_t{value - (1u << k)} << low_bits);
    coder_item(kCodeClassBase + 16 * k + offset, low_bits + k, extra);
}

// A word-history reference `index` words back.
inline void item_word_reference(uint32_t index) {
    item_class(0, index, 0, 0);
}

// A copy of n symbols from the second remembered distance.
inline void item_repeat_copy(uint32_t n) {
    const LengthCode length = length_code(n);
    coder_item(kCodeRepeatCopy + length.length_class, length.extra_bits, length.extra_value);
}

// A copy of n symbols from `distance` back.
inline void item_copy(uint32_t n, uint32_t distance) {
    const LengthCode length = length_code(n);
    item_class(length.length_class, distance, length.extra_bits, length.extra_value);
}
