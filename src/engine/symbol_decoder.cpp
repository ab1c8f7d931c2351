#include "engine/symbol_decoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/dictionary.h"
#include "engine/word_table.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "symbols are read and bytes written several at a time, little-endian"
#endif

namespace {

bool g_started = false;

// Room for a run being completed plus the largest single addition (a 16-bit
// text region doubled).
constexpr uint32_t kOutCapacity = kSymRun + 2 * kSymTextMax + 64;
// One text region before doubling, plus one word that may overshoot the limit.
constexpr uint32_t kTextCapacity = kSymTextMax + kDictMaxText + 64;
// A word may write that many bytes past its text.
static_assert(kWordSlack <= 64);

struct SymbolDecoder {
    const uint8_t* dict;
    WordTable* words;  // nullptr: words are read from the dictionary itself
    bool no_table;     // test setting: open without a word table
    EngineConsumer consumer;
    void* context;
    bool ended;
    uint32_t fill;  // bytes waiting in out
    uint8_t out[kOutCapacity];
    uint8_t guard_out[16];
    uint8_t text[kTextCapacity];
    uint8_t guard_text[16];
};
SymbolDecoder g_sd;

// Hands out every complete run of kSymRun bytes.
void deliver_runs() {
    uint32_t at = 0;
    while (g_sd.fill - at >= kSymRun) {
        g_sd.consumer(g_sd.context, g_sd.out + at, kSymRun, 0);
        at += kSymRun;
    }
    if (at > 0) {
        g_sd.fill -= at;
        memmove(g_sd.out, g_sd.out + at, g_sd.fill);
    }
}

void deliver_all() {
    deliver_runs();
    if (g_sd.fill > 0) {
        const uint32_t n = g_sd.fill;
        g_sd.fill = 0;
        g_sd.consumer(g_sd.context, g_sd.out, n, 0);
    }
}

void event(uint16_t code) {
    deliver_all();
    g_sd.consumer(g_sd.context, nullptr, 0, code);
    if (code == SYM_END) g_sd.ended = true;
}

bool is_modifier(uint16_t s) {
    return s >= SYM_NO_SPACE && s <= SYM_CAPITALISED;
}

// The bytes of one byte-kind symbol (a byte, a line end, a run) at `to`;
// returns how many, or -1 for a symbol of another kind.
inline int plain_bytes(uint16_t s, uint8_t* to) {
    if (s < 0x100) {
        *to = static_cast<uint8_t>(s);
        return 1;
    }
    if (s == SYM_LINE_END) {
        to[0] = 0x0D;
        to[1] = 0x0A;
        return 2;
    }
    if ((s & 0xFF00) == SYM_RUN6) {
        memset(to, s & 0xFF, 6);
        return 6;
    }
    if ((s & 0xFF00) == SYM_RUN32) {
        memset(to, s & 0xFF, 32);
        return 32;
    }
    return -1;
}

// A word code and the modifier that follows it (0: none, a space follows),
// from the table (which may write up to kWordSlack bytes more), else from
// the dictionary itself.
[[gnu::always_inline]] inline int word_bytes(uint16_t code, uint16_t modifier, uint8_t* to) {
    if (g_sd.words == nullptr) {
        const int n = dict_expand(g_sd.dict, code, modifier, to);
        if (n < 0) sd_bad_data();
        return n;
    }
    const int n = wt_word(g_sd.words, code, to);
    if (n < 0) sd_bad_data();
    if (modifier == 0) return n + 1;  // the space written after the text
    if (modifier == DICT_CAPITALS) {
        for (int k = 0; k < n; ++k) to[k] = wt_upper(to[k]);
    } else if (modifier == DICT_CAPITALISED) {
        to[0] = wt_upper(to[0]);
    }
    return n;
}

// The position of the first `symbol` in s[from..count), or count. Four at a
// time: a group holds it when the group XOR the symbol has a zero lane.
uint32_t find_symbol(const uint16_t* s, uint32_t from, uint32_t count, uint16_t symbol) {
    const uint64_t pattern = symbol * 0x0001000100010001ull;
    uint32_t i = from;
    for (; i + 4 <= count; i += 4) {
        uint64_t group;
        memcpy(&group, s + i, 8);
        const uint64_t x = group ^ pattern;
        if ((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) break;
    }
    while (i < count && s[i] != symbol) ++i;
    return i;
}

// The text between 16-bit text brackets: byte kinds and words only.
void text_region(const uint16_t* s, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count;) {
        int added = plain_bytes(s[i], g_sd.text + n);
        if (added >= 0) {
            ++i;
        } else if (s[i] >= SYM_FIRST_WORD && g_sd.dict != nullptr) {
            uint16_t modifier = 0;
            if (i + 1 < count && is_modifier(s[i + 1])) modifier = s[i + 1];
            added = word_bytes(s[i], modifier, g_sd.text + n);
            i += modifier != 0 ? 2 : 1;
        } else {
            sd_bad_data();
        }
        n += static_cast<uint32_t>(added);
        if (n > kSymTextMax) sd_bad_data();
    }
    // Each byte followed by a zero byte, four bytes at a time (up to six
    // bytes past the end are written; the buffer has room after any run).
    uint8_t* to = g_sd.out + g_sd.fill;
    for (uint32_t k = 0; k < n; k += 4) {
        uint32_t four;
        memcpy(&four, g_sd.text + k, 4);
        uint64_t wide = four;
        wide = (wide | wide << 16) & 0x0000FFFF0000FFFFull;
        wide = (wide | wide << 8) & 0x00FF00FF00FF00FFull;
        memcpy(to + 2 * k, &wide, 8);
    }
    g_sd.fill += 2 * n;
}

// A stereo sample table: two 16-bit start values, then per record one signed
// byte step for each (all first steps, then all second steps).
void stereo_table(const uint16_t* s, uint32_t count) {
    if (count < 4 || 2 * count >= kSymBracketRoom) sd_bad_data();
    uint16_t a = static_cast<uint16_t>(s[0] + 256 * s[1]);
    uint16_t b = static_cast<uint16_t>(s[2] + 256 * s[3]);
    const uint32_t steps = (count - 4) / 2;
    uint8_t* to = g_sd.out + g_sd.fill;
    for (uint32_t j = 0;; ++j) {
        to[0] = static_cast<uint8_t>(a);
        to[1] = static_cast<uint8_t>(a >> 8);
        to[2] = static_cast<uint8_t>(b);
        to[3] = static_cast<uint8_t>(b >> 8);
        to += 4;
        if (j == steps) break;
        a = static_cast<uint16_t>(a + static_cast<int8_t>(s[4 + j] & 0xFF));
        b = static_cast<uint16_t>(b + static_cast<int8_t>(s[4 + steps + j] & 0xFF));
    }
    g_sd.fill += 4 * (steps + 1);
}

}  // namespace

void sd_bad_data() {
    error_set(0, 2, 1020);
    frame_raise(UNWIND_DAMAGED);
}

void sd_open(const uint8_t* dictionary, EngineConsumer consumer, void* context) {
    NUX_CHECK(consumer != nullptr);
    g_sd.dict = dictionary;
    // Without memory for the table words are still decoded, only slower.
    wt_close(g_sd.words);
    g_sd.words = dictionary != nullptr && !g_sd.no_table ? wt_open(dictionary) : nullptr;
    g_sd.consumer = consumer;
    g_sd.context = context;
    g_sd.ended = false;
    g_sd.fill = 0;
}

void sd_close() {
    wt_close(g_sd.words);
    g_sd.words = nullptr;
    g_sd.consumer = nullptr;
    g_sd.dict = nullptr;
    g_sd.fill = 0;
}

void sd_debug_no_word_table(bool off) {
    g_sd.no_table = off;
}

bool sd_ended() {
    return g_sd.ended;
}

uint32_t sd_decode(const uint16_t* s, uint32_t count, bool final) {
    if (g_sd.ended) return 0;
    uint32_t i = 0;
    uint8_t* const out = g_sd.out;
    uint32_t fill = g_sd.fill;  // g_sd.fill is brought up to date before other calls
    const bool words = g_sd.dict != nullptr;
    while (i < count) {
        uint16_t symbol = s[i];
        if (symbol < 0x100 && (i + 1 == count || s[i + 1] >= 0x100)) {
            // A byte alone, as between the words of text: the loops below
            // would only end at once, at the price of a mispredicted branch.
            out[fill++] = static_cast<uint8_t>(symbol);
            ++i;
        } else if (symbol < 0x100) {
            // Plain bytes up to the end of the current run.
            uint32_t room = kSymRun - fill;
            if (room > count - i) room = count - i;
            uint8_t* to = out + fill;
            const uint16_t* from = s + i;
            uint32_t n = 0;
#if defined(__SSE2__)
            // Sixteen at a time while all sixteen are bytes: pack the low
            // bytes of two vectors of eight symbols.
            const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
            for (; n + 16 <= room; n += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n + 8));
                const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(wide, _mm_setzero_si128())) != 0xFFFF) break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), _mm_packus_epi16(a, b));
            }
#endif
            // Four at a time while all four are bytes.
            for (; n + 4 <= room; n += 4) {
                uint64_t group;
                memcpy(&group, from + n, 8);
                if (group & 0xFF00FF00FF00FF00ull) break;
                group = (group | group >> 8) & 0x0000FFFF0000FFFFull;
                const uint32_t bytes = static_cast<uint32_t>(group | group >> 16);
                memcpy(to + n, &bytes, 4);
            }
            while (n < room && (symbol = from[n]) < 0x100) to[n++] = static_cast<uint8_t>(symbol);
            i += n;
            fill += n;
        } else if (symbol >= SYM_FIRST_WORD && words) {
            uint16_t modifier = 0;
            if (i + 1 < count) {
                if (is_modifier(s[i + 1])) modifier = s[i + 1];
            } else if (!final) {
                break;  // the next symbol may be its modifier
            }
            fill += static_cast<uint32_t>(word_bytes(symbol, modifier, out + fill));
            i += modifier != 0 ? 2 : 1;
        } else {
            const int added = plain_bytes(symbol, out + fill);
            if (added >= 0) {
                fill += static_cast<uint32_t>(added);
                ++i;
            } else if (symbol == SYM_TEXT16 || symbol == SYM_STEREO) {
                const uint32_t close = find_symbol(s, i + 1, count, symbol);
                if (close == count) {
                    if (final || (i == 0 && count >= kSymGather)) sd_bad_data();
                    break;  // wait for the closing bracket
                }
                g_sd.fill = fill;
                if (symbol == SYM_TEXT16)
                    text_region(s + i + 1, close - i - 1);
                else
                    stereo_table(s + i + 1, close - i - 1);
                fill = g_sd.fill;
                i = close + 1;
            } else {
                g_sd.fill = fill;
                event(symbol);
                fill = g_sd.fill;
                ++i;
                if (g_sd.ended) break;
                continue;
            }
        }
        if (fill >= kSymRun) {
            g_sd.fill = fill;
            deliver_runs();
            fill = g_sd.fill;
        }
    }
    g_sd.fill = fill;
    if (final && !g_sd.ended) deliver_all();
    return i;
}

int nine_init() {
    MODULE_ENTER(g_started);
    // Whatever one symbol adds to a run in progress must fit the output buffer.
    NUX_CHECK(kDictMaxText < 256 && kSymRun + 2 * kSymTextMax <= kOutCapacity);
    guard_fill(g_sd.guard_out, sizeof g_sd.guard_out);
    guard_fill(g_sd.guard_text, sizeof g_sd.guard_text);
    return 0;
}

int nine_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_sd.guard_out);
    GUARD_CHECK(g_sd.guard_text);
    g_started = false;
    return 0;
}
