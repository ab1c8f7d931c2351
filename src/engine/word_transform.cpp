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

#if defined(__GNUC__)
// Results of recent word searches through an index, by the word's bytes:
// most words of a text come again soon, and a search costs a few cache
// misses. A result depends only on the bytes up to and including the first
// one that is neither a letter nor an apostrophe (dict_index_word_tag), so a
// word of at most 11 such bytes is its own exact key. An empty slot has the
// key 0, under which "no word" is right (a byte 0 starts none).
struct CachedWord {
    uint64_t key_low;  // the bytes up to the word's end, zero after it
    uint32_t key_high;
    uint16_t code;
    uint8_t taken;     // 0: no word found
    uint8_t modifier;  // 0 for DICT_SPACE, else the modifier less 0xFF
};
static_assert(DICT_SPACE == 0 && DICT_NO_SPACE == 0x100 && DICT_CAPITALISED == 0x102);
constexpr uint32_t kCacheBits = 13;
CachedWord g_cache[1u << kCacheBits];
uint32_t g_cache_tag = 0;  // the index tag the cache holds results of

// Needs 16 bytes for the key, and the search must not see the text end
// within three bytes after the word.
constexpr uint32_t kCachedReach = 16;

bool cached_search(const DictIndex* index, const uint8_t* text, uint32_t remaining,
                   DictMatch* match) {
    if (remaining < kCachedReach) return dict_index_search(index, text, remaining, match);
    Bytes16 v;
    std::memcpy(&v, text, sizeof v);
    uint64_t not_letters[2];  // 0xFF at each byte that is not a letter
    const Bytes16 others = ~letters16(v);
    std::memcpy(not_letters, &others, sizeof not_letters);
    static_assert(std::endian::native == std::endian::little);
    uint64_t key[2];
    std::memcpy(key, &v, sizeof key);
    const uint64_t high_end = not_letters[1] & 0xFFFFFFFFu;
    if (not_letters[0] != 0) {
        // Up to the first such byte, included (all 8 when it is the last).
        key[0] &= ((not_letters[0] & -not_letters[0]) << 8) - 1;
        key[1] = 0;
    } else if (high_end != 0) {
        key[1] &= ((high_end & -high_end) << 8) - 1;
    } else {
        return dict_index_search(index, text, remaining, match);  // longer than the key
    }
    const uint64_t h = (key[0] * 0x9E3779B97F4A7C15ull) ^ (key[1] * 0xC2B2AE3D27D4EB4Full);
    CachedWord& slot = g_cache[h >> (64 - kCacheBits)];
    if (slot.key_low == key[0] && slot.key_high == key[1]) {
        match->code = slot.code;
        match->taken = slot.taken;
        match->modifier = static_cast<uint16_t>(slot.modifier == 0 ? 0 : 0xFF + slot.modifier);
        return slot.taken != 0;
    }
    const bool found = dict_index_search(index, text, remaining, match);
    slot = CachedWord{
        key[0], static_cast<uint32_t>(key[1]), static_cast<uint16_t>(found ? match->code : 0),
        static_cast<uint8_t>(found ? match->taken : 0),
        static_cast<uint8_t>(!found || match->modifier == DICT_SPACE ? 0 : match->modifier - 0xFF)};
    return found;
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
#if defined(__GNUC__)
    if (const uint32_t tag = dict_index_word_tag(index)) {
        if (tag != g_cache_tag) {
            std::memset(g_cache, 0, sizeof g_cache);
            g_cache_tag = tag;
        }
        return transform(
            [index](const uint8_t* text, uint32_t remaining, DictMatch* match) {
                return cached_search(index, text, remaining, match);
            },
            bytes, count, out);
    }
#endif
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
