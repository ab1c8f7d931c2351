#include "engine/symbol_decoder.h"

#include <cstring>

#include "engine/dictionary.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;

// Room for a run being completed plus the largest single addition (a 16-bit
// text region doubled).
constexpr uint32_t kOutCapacity = kSymRun + 2 * kSymTextMax + 64;
// One text region before doubling, plus one word that may overshoot the limit.
constexpr uint32_t kTextCapacity = kSymTextMax + kDictMaxText + 64;

struct SymbolDecoder {
    const uint8_t* dict;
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

// A word code and the modifier that follows it (0: none, a space follows).
int word_bytes(uint16_t code, uint16_t modifier, uint8_t* to) {
    const int n = dict_expand(g_sd.dict, code, modifier, to);
    if (n < 0) sd_bad_data();
    return n;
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
    uint8_t* to = g_sd.out + g_sd.fill;
    for (uint32_t k = 0; k < n; ++k) {
        to[2 * k] = g_sd.text[k];
        to[2 * k + 1] = 0;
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
    g_sd.consumer = consumer;
    g_sd.context = context;
    g_sd.ended = false;
    g_sd.fill = 0;
}

void sd_close() {
    g_sd.consumer = nullptr;
    g_sd.dict = nullptr;
    g_sd.fill = 0;
}

bool sd_ended() {
    return g_sd.ended;
}

uint32_t sd_decode(const uint16_t* s, uint32_t count, bool final) {
    uint32_t i = 0;
    while (i < count && !g_sd.ended) {
        uint16_t symbol = s[i];
        if (symbol < 0x100) {
            // Plain bytes up to the end of the current run.
            uint32_t room = kSymRun - g_sd.fill;
            if (room > count - i) room = count - i;
            uint8_t* to = g_sd.out + g_sd.fill;
            const uint16_t* from = s + i;
            uint32_t n = 0;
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
            g_sd.fill += n;
            if (g_sd.fill == kSymRun) deliver_runs();
            continue;
        }
        const int added = plain_bytes(symbol, g_sd.out + g_sd.fill);
        if (added >= 0) {
            g_sd.fill += static_cast<uint32_t>(added);
            ++i;
        } else if (symbol >= SYM_FIRST_WORD && g_sd.dict != nullptr) {
            uint16_t modifier = 0;
            if (i + 1 < count) {
                if (is_modifier(s[i + 1])) modifier = s[i + 1];
            } else if (!final) {
                break;  // the next symbol may be its modifier
            }
            g_sd.fill += static_cast<uint32_t>(word_bytes(symbol, modifier, g_sd.out + g_sd.fill));
            i += modifier != 0 ? 2 : 1;
        } else if (symbol == SYM_TEXT16 || symbol == SYM_STEREO) {
            uint32_t close = i + 1;
            while (close < count && s[close] != symbol) ++close;
            if (close == count) {
                if (final || (i == 0 && count >= kSymGather)) sd_bad_data();
                break;  // wait for the closing bracket
            }
            if (symbol == SYM_TEXT16)
                text_region(s + i + 1, close - i - 1);
            else
                stereo_table(s + i + 1, close - i - 1);
            i = close + 1;
        } else {
            event(symbol);
            ++i;
            continue;
        }
        if (g_sd.fill >= kSymRun) deliver_runs();
    }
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
