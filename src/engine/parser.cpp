// The parser: literal/copy decisions per position, the pair table for short
// copies, the word cache (word-history references), the phrase table
// (match-history references), the two remembered distances and the choice of
// coded symbol for each decision.
#include "engine/parser.h"

#include <cstring>

#include "engine/block_coder.h"
#include "memory/heap.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"

namespace {

constexpr uint16_t kFirstWordSymbol = 0x0108;  // symbols from here on enter the word history
constexpr uint32_t kHistoryLimit = 4096;       // references reach back less than this
constexpr uint32_t kWordCacheSize = 8192;
constexpr uint32_t kPairTableSize = 16384;
constexpr uint32_t kPhraseSlots = 8192;
constexpr uint32_t kNoDistance = 0xFFFFFFFFu;

// Coded symbols of the block alphabet.
constexpr uint32_t kCodeWideLiteral = 264;  // + symbol >> 13, 13 extra bits
constexpr uint32_t kCodeRepeatCopy = 272;   // + length class: copy with D2
constexpr uint32_t kCodeClassBase = 288;    // + 16 k: distance / index class k
constexpr uint32_t kCodeMatchHistory = 15;  // within a class: match-history reference
constexpr uint32_t kLongLengthClass = 14;
constexpr uint32_t kLongLengthBits = 15;

struct WordSlot {
    uint16_t symbol;
    uint32_t counter;  // word counter when last seen
};

struct PhraseSlot {
    uint32_t counter;   // match counter when registered
    uint32_t position;  // absolute
    uint32_t length;    // 0 = empty
};

struct State {
    bool open = false;
    bool histories = true;
    uint32_t window = 0;
    uint32_t d1 = kNoDistance;
    uint32_t d2 = kNoDistance;
    uint32_t word_counter = 0;
    uint32_t match_counter = 0;
    PhraseSlot* phrases = nullptr;
    WordSlot words[kWordCacheSize];
    uint8_t pairs[kPairTableSize];
};
State g;

bool is_word_symbol(uint16_t symbol) {
    return symbol >= kFirstWordSymbol;
}

uint32_t pair_slot(uint16_t first, uint16_t second) {
    return (second + first * 256u) & (kPairTableSize - 1);
}

// The item for one symbol sent as itself.
void code_literal(uint16_t symbol) {
    if (symbol < kCodeWideLiteral) {
        coder_item(symbol, 0, 0);
    } else {
        coder_item(kCodeWideLiteral + (symbol >> 13), 13, symbol & 0x1FFFu);
    }
    g.d2 = g.d1;
}

// Class k of a distance or history index v >= 1 and its k extra bits.
void code_class(uint32_t offset, uint32_t value, uint32_t low_bits, uint32_t low_value) {
    const uint32_t k = coder_bit_length(value) - 1;
    const uint64_t extra = low_value | (uint64_t{value - (1u << k)} << low_bits);
    coder_item(kCodeClassBase + 16 * k + offset, low_bits + k, extra);
}

void code_word_reference(uint32_t index) {
    code_class(0, index, 0, 0);
    g.d2 = g.d1;
}

void code_copy(uint32_t n, uint32_t distance, uint32_t history) {
    const LengthCode length = length_code(n);
    if (distance == g.d2 && (history == 0 || n < history)) {
        coder_item(kCodeRepeatCopy + length.length_class, length.extra_bits, length.extra_value);
        g.d2 = g.d1;
        g.d1 = distance;
    } else if (history != 0 && history < distance) {
        code_class(kCodeMatchHistory, history, 0, 0);
        g.d2 = g.d1;
    } else {
        code_class(length.length_class, distance, length.extra_bits, length.extra_value);
        g.d2 = g.d1;
        g.d1 = distance;
    }
}

// A copy of two symbols from the last position within 256 symbols back where
// the same pair started, or 0 when there is none.
uint32_t pair_distance(const ParseInput& in, uint32_t at) {
    const uint16_t x0 = in.symbols[at];
    const uint16_t x1 = in.symbols[at + 1];
    const uint32_t here = in.base + at;
    uint32_t candidate = (here & ~0xFFu) | g.pairs[pair_slot(x0, x1)];
    if (candidate >= here) {
        if (candidate < 256) return 0;
        candidate -= 256;
    }
    if (candidate < in.base) return 0;
    const uint32_t q = candidate - in.base;
    if (in.symbols[q] != x0 || in.symbols[q + 1] != x1) return 0;
    return here - candidate;
}

// The word-history index of the symbol at `at`, or 0.
uint32_t word_reference(uint16_t symbol) {
    const WordSlot& slot = g.words[symbol & (kWordCacheSize - 1)];
    if (slot.symbol != symbol || slot.counter == 0xFFFFFFFFu) return 0;
    const uint32_t index = g.word_counter - slot.counter;
    return index < kHistoryLimit ? index : 0;
}

// Registers a copy of n symbols at `at` in the phrase table; returns the
// match-history index of the same symbols copied earlier, or 0.
uint32_t phrase_reference(const ParseInput& in, uint32_t at, uint32_t n) {
    const uint16_t* crc = crc16_table();
    const uint16_t* run = in.symbols + at;
    uint32_t h = run[0];
    for (uint32_t m = 1; m < n; ++m) h = (crc[h >> 8] ^ ((h << 8) | (run[m] & 0xFFu))) & 0xFFFF;
    PhraseSlot& slot = g.phrases[h & (kPhraseSlots - 1)];
    const uint32_t here = in.base + at;
    uint32_t index = 0;
    if (slot.length == n && slot.position >= in.base && here - slot.position <= g.window &&
        memcmp(in.symbols + (slot.position - in.base), run, n * sizeof(uint16_t)) == 0) {
        const uint32_t v = g.match_counter + 1 - slot.counter;
        if (v < kHistoryLimit) index = v - 1;
    }
    slot = PhraseSlot{g.match_counter, here, n};
    ++g.match_counter;
    return index;
}

bool holds_word_symbol(const uint16_t* run, uint32_t n) {
    for (uint32_t m = 0; m < n; ++m)
        if (is_word_symbol(run[m])) return true;
    return false;
}

bool all_plain(const uint16_t* run, uint32_t n) {
    for (uint32_t m = 0; m < n; ++m)
        if (is_word_symbol(run[m])) return false;
    return true;
}

// The histories see every symbol the decoder will produce here.
void pass_symbols(const ParseInput& in, uint32_t at, uint32_t n) {
    for (uint32_t m = at; m < at + n; ++m) {
        const uint16_t symbol = in.symbols[m];
        if (is_word_symbol(symbol)) {
            g.words[symbol & (kWordCacheSize - 1)] = WordSlot{symbol, g.word_counter};
            ++g.word_counter;
        }
        g.pairs[pair_slot(symbol, in.symbols[m + 1])] = static_cast<uint8_t>(in.base + m);
    }
}

// Decides the length coded at `at` (1 = literal) and its distance.
uint32_t decide(const ParseInput& in, uint32_t at, uint32_t* distance) {
    const uint32_t offset = at - in.begin;
    const uint16_t* run = in.symbols + at;
    const bool last = at + 1 >= in.end;
    uint32_t n = in.best_length[offset];
    if (n > 0 && !is_word_symbol(run[0]) && !last && in.best_length[offset + 1] > n) n = 1;
    if (n >= 2) {
        const uint32_t d = in.base + at - in.best_source[offset];
        if (n == 3 && d > 16383 && all_plain(run, 3)) n = 1;
        if (n == 2 && ((d >= 256 && all_plain(run, 2)) || d > 65535)) n = 1;
        *distance = d;
    }
    return n == 0 ? 1 : n;
}

}  // namespace

LengthCode length_code(uint32_t n) {
    if (n <= 8) return LengthCode{n - 1, 0, 0};
    if (n <= 134) {
        const uint32_t bits = coder_bit_length(n - 7);
        return LengthCode{6 + bits, bits - 1, n - ((1u << (bits - 1)) + 7)};
    }
    return LengthCode{kLongLengthClass, kLongLengthBits, n};
}

int parse_open(uint32_t window, bool histories) {
    NUX_CHECK(!g.open);
    g.phrases = static_cast<PhraseSlot*>(bmem_alloc(kPhraseSlots * sizeof(PhraseSlot)));
    if (g.phrases == nullptr) return -1;
    memset(g.phrases, 0, kPhraseSlots * sizeof(PhraseSlot));
    for (WordSlot& slot : g.words) slot = WordSlot{0, 0xFFFFFFFFu};
    memset(g.pairs, 0, sizeof g.pairs);
    g.open = true;
    g.histories = histories;
    g.window = window;
    g.d1 = g.d2 = kNoDistance;
    g.word_counter = 0;
    g.match_counter = 0;
    return 0;
}

void parse_sub_block(const ParseInput& in) {
    NUX_CHECK(g.open);
    uint32_t at = in.start;
    while (at < in.end) {
        uint32_t distance = 0;
        uint32_t n = decide(in, at, &distance);
        uint32_t history = 0;
        if (g.histories) {
            const uint32_t offset = at - in.begin;
            if (n == 1 && at + 1 < in.end && in.best_length[offset + 1] < 2) {
                const uint32_t d = pair_distance(in, at);
                if (d != 0) {
                    n = 2;
                    distance = d;
                }
            }
            if (n == 1 && is_word_symbol(in.symbols[at])) history = word_reference(in.symbols[at]);
            if (n >= 4 || (n >= 2 && holds_word_symbol(in.symbols + at, n)))
                history = phrase_reference(in, at, n);
        }
        if (n == 1) {
            if (history != 0) {
                code_word_reference(history);
            } else {
                code_literal(in.symbols[at]);
            }
        } else {
            code_copy(n, distance, history);
        }
        if (g.histories) pass_symbols(in, at, n);
        at += n;
    }
}

void parse_close() {
    bmem_free(g.phrases);
    g.phrases = nullptr;
    g.open = false;
}
