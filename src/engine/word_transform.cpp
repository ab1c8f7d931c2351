#include "engine/word_transform.h"

#include <array>
#include <bit>
#include <cstring>

#include "engine/dictionary.h"
#include "engine/symbol_decoder.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;

constexpr uint32_t kRunShort = 6;
constexpr uint32_t kRunLong = 32;

// Byte classes: letters of either case and the apostrophe are letters (the
// word search itself tells the cases apart), the space is a space. As the
// first byte of a pair the carriage return, as the second the line feed gets
// CLASS_LINE_END: a pair whose classes share a bit may start a line end or a
// word.
enum ByteClass : uint8_t {
    CLASS_LETTER = 1,
    CLASS_SPACE = 2,
    CLASS_LINE_END = 4,
};

constexpr std::array<uint8_t, 256> letter_classes(uint8_t line_end_byte) {
    std::array<uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = CLASS_LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = CLASS_LETTER;
    t['\''] = CLASS_LETTER;
    t[' '] = CLASS_SPACE;
    t[line_end_byte] = CLASS_LINE_END;
    return t;
}

constexpr std::array<uint8_t, 256> kFirstClass = letter_classes(0x0D);
constexpr std::array<uint8_t, 256> kSecondClass = letter_classes(0x0A);

#if defined(__GNUC__)
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Symbols16 = uint16_t __attribute__((vector_size(32)));

// Bytes 0x00/0xFF: whether the byte is a letter.
inline Bytes16 letters16(Bytes16 v) {
    const Bytes16 folded = v | 0x20;
    return reinterpret_cast<Bytes16>(static_cast<Bytes16>(folded - 'a') < 26) |
           reinterpret_cast<Bytes16>(v == '\'');
}

// Writes the 16 bytes at p (17 may be read) to `out` as byte symbols and
// returns how many of them in a row, from the first, stay bytes whatever
// follows: none of them starts a line end, a run or a pair of letters.
[[gnu::always_inline]] inline uint32_t plain_bytes(const uint8_t* p, uint16_t* out) {
    Bytes16 a;
    Bytes16 b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 1, sizeof b);
    const Bytes16 starts = reinterpret_cast<Bytes16>(a == b) | (letters16(a) & letters16(b)) |
                           reinterpret_cast<Bytes16>((a == 0x0D) & (b == 0x0A));
    const Symbols16 symbols = __builtin_convertvector(a, Symbols16);
    std::memcpy(out, &symbols, sizeof symbols);
    uint64_t half[2];
    std::memcpy(half, &starts, sizeof half);
    for (int h = 0; h < 2; ++h) {
        if (half[h] == 0) continue;
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(half[h])
                                                                   : std::countl_zero(half[h]);
        return static_cast<uint32_t>(8 * h + bit / 8);
    }
    return 16;
}
#endif

template <typename Search>
uint32_t transform(Search&& search, const uint8_t* bytes, uint32_t count, uint16_t* out) {
    uint32_t i = 0;
    uint32_t k = 0;
    while (count - i >= 2) {
        const uint8_t b = bytes[i];
        const uint8_t next = bytes[i + 1];
        const uint8_t pair = kFirstClass[b] & kSecondClass[next];
        // Most bytes start neither a line end, nor a run, nor a word: they
        // stay bytes at once.
        if ((pair | (next == b)) == 0) {
#if defined(__GNUC__)
            // So may the bytes after it: sixteen at a time (the output has
            // room: no step makes more symbols than it takes bytes). Tried
            // only where this byte stays a byte: plain_bytes tests it the
            // same way and so always takes at least one (called at a start,
            // it would take none and its work would be lost).
            if (count - i > 16) {
                const uint32_t n = plain_bytes(bytes + i, out + k);
                i += n;
                k += n;
                continue;
            }
#endif
            out[k++] = b;
            ++i;
            continue;
        }
        if (pair & CLASS_LINE_END) {
            out[k++] = SYM_LINE_END;
            i += 2;
            continue;
        }
        if (next == b) {
            const uint32_t limit = count - i < kRunLong ? count - i : kRunLong;
            uint32_t run = 2;
            while (run < limit && bytes[i + run] == b) ++run;
            if (run == kRunLong) {
                out[k++] = static_cast<uint16_t>(SYM_RUN32 + b);
                i += kRunLong;
                continue;
            }
            if (run >= kRunShort) {
                out[k++] = static_cast<uint16_t>(SYM_RUN6 + b);
                i += kRunShort;
                continue;
            }
        }
        if ((pair & CLASS_LETTER) && count - i >= 3 &&
            (kSecondClass[bytes[i + 2]] & (CLASS_LETTER | CLASS_SPACE))) {
            DictMatch match;
            if (search(bytes + i, count - i, &match)) {
                out[k++] = static_cast<uint16_t>(match.code);
                if (match.modifier != DICT_SPACE) out[k++] = match.modifier;
                i += match.taken;
                continue;
            }
        }
        out[k++] = b;
        ++i;
    }
    if (i < count) out[k++] = bytes[i];
    return k;
}

}  // namespace

uint32_t words_transform(const uint8_t* dictionary, const uint8_t* bytes, uint32_t count,
                         uint16_t* out) {
    return transform(
        [dictionary](const uint8_t* text, uint32_t remaining, DictMatch* match) {
            return dict_search(dictionary, text, remaining, match);
        },
        bytes, count, out);
}

uint32_t words_transform_indexed(const DictIndex* index, const uint8_t* bytes, uint32_t count,
                                 uint16_t* out) {
    return transform(
        [index](const uint8_t* text, uint32_t remaining, DictMatch* match) {
            return dict_index_search(index, text, remaining, match);
        },
        bytes, count, out);
}

int words_init() {
    MODULE_ENTER(g_started);
    return 0;
}

int words_done() {
    g_started = false;
    return 0;
}
