#include "engine/word_transform.h"

#include <array>

#include "engine/dictionary.h"
#include "engine/symbol_decoder.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;

constexpr uint32_t kRunShort = 6;
constexpr uint32_t kRunLong = 32;

// Byte classes for the word test: letters of either case and the apostrophe
// are letters (the word search itself tells the cases apart), the space is a
// space.
enum ByteClass : uint8_t {
    CLASS_LETTER = 1,
    CLASS_SPACE = 2,
};

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = CLASS_LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = CLASS_LETTER;
    t['\''] = CLASS_LETTER;
    t[' '] = CLASS_SPACE;
    return t;
}();

}  // namespace

uint32_t words_transform(const uint8_t* dictionary, const uint8_t* bytes, uint32_t count,
                         uint16_t* out) {
    uint32_t i = 0;
    uint32_t k = 0;
    while (count - i >= 2) {
        const uint8_t b = bytes[i];
        const uint8_t next = bytes[i + 1];
        if (b == 0x0D && next == 0x0A) {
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
        if ((kClasses[b] & kClasses[next] & CLASS_LETTER) && count - i >= 3 &&
            (kClasses[bytes[i + 2]] & (CLASS_LETTER | CLASS_SPACE))) {
            DictMatch match;
            if (dict_search(dictionary, bytes + i, count - i, &match)) {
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

int words_init() {
    MODULE_ENTER(g_started);
    return 0;
}

int words_done() {
    g_started = false;
    return 0;
}
