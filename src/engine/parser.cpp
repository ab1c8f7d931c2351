// The parser: literal/copy decisions per position, the pair table for short
// copies, the word cache (word-history references), the phrase table
// (match-history references), the two remembered distances and the choice of
// coded symbol for each decision.
#include "engine/parser.h"

#include <bit>
#include <cstring>

#include "engine/block_coder.h"
#include "engine/coded_items.h"
#include "engine/match_finder.h"
#include "memory/heap.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"

namespace {

constexpr uint32_t kPairTableSize = 16384;
constexpr uint32_t kPhraseSlots = 8192;
constexpr uint32_t kNoDistance = 0xFFFFFFFFu;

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
    ParseChoices choices{};
    uint32_t window = 0;
    uint32_t d1 = kNoDistance;
    uint32_t d2 = kNoDistance;
    uint32_t word_counter = 0;
    uint32_t match_counter = 0;
    PhraseSlot* phrases = nullptr;
    WordSlot words[kWordCacheSize];
    uint8_t pairs[kPairTableSize];
    // The priced plan of the current sub-block: the price in bits of the
    // cheapest way from each position to the end, and its first step (1: a
    // literal, else a copy of that many symbols of the longest or the
    // nearest match, from `source`).
    uint16_t price[kHuffSymbols];
    uint32_t cost[kMfSubBlock + 1];
    uint16_t step[kMfSubBlock];
    uint32_t source[kMfSubBlock];  // of a planned copy
};
State g;

// Number of significant bits of v (0 for 0): distance, index and length
// classes. Inline, as the plan asks for it at every position.
inline uint32_t bit_length(uint32_t v) {
    return static_cast<uint32_t>(std::bit_width(v));
}

bool is_word_symbol(uint16_t symbol) {
    return symbol >= kFirstWordSymbol;
}

uint32_t pair_slot(uint16_t first, uint16_t second) {
    return (second + first * 256u) & (kPairTableSize - 1);
}

// The item for one symbol sent as itself.
void code_literal(uint16_t symbol) {
    item_symbol(symbol);
    g.d2 = g.d1;
}

void code_word_reference(uint32_t index) {
    item_word_reference(index);
    g.d2 = g.d1;
}

void code_copy(uint32_t n, uint32_t distance, uint32_t history) {
    if (distance == g.d2 && (history == 0 || n < history)) {
        item_repeat_copy(n);
        g.d2 = g.d1;
        g.d1 = distance;
    } else if (history != 0 && history < distance) {
        item_class(kCodeMatchHistory, history, 0, 0);
        g.d2 = g.d1;
    } else {
        item_copy(n, distance);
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

// Length of the copy from D2 at `at` (the copy that needs no distance bits),
// at most to the end of the sub-block; 0 when there is no D2 or it reaches
// out of the buffer or the window. Filler before the data never matches.
uint32_t repeat_length(const ParseInput& in, uint32_t at) {
    const uint32_t d = g.d2;
    if (d == kNoDistance || d > g.window || d > at) return 0;
    const uint16_t* here = in.symbols + at;
    const uint16_t* from = here - d;
    const uint32_t limit = in.end - at;
    uint32_t n = 0;
    while (n < limit && here[n] == from[n]) ++n;
    return n;
}

// Rough worth in bits of coding n symbols as one copy instead of as literals:
// about eight bits per symbol saved, less the copy's own code, length bits
// and distance bits.
int32_t copy_worth(uint32_t n, uint32_t distance_bits) {
    return static_cast<int32_t>(8 * n) - 3 - static_cast<int32_t>(length_code(n).extra_bits) -
           static_cast<int32_t>(distance_bits);
}

// Prefers a copy from D2 to the decided item when it is worth at least as
// much: a copy from D2 sends no distance, so a slightly shorter one often
// costs less than the longest explicit copy. A literal chosen because the
// next position holds a longer match is replaced only by a copy at least
// that long.
uint32_t prefer_repeat(const ParseInput& in, uint32_t at, uint32_t n, uint32_t* distance) {
    if (n >= 2 && *distance == g.d2) return n;
    const uint32_t r = repeat_length(in, at);
    if (r < 2) return n;
    if (n < 2) {
        const uint32_t offset = at - in.begin;
        const uint32_t next = at + 1 < in.end ? in.best_length[offset + 1] : 0;
        if (r < next) return n;
    } else if (copy_worth(r, 0) < copy_worth(n, bit_length(*distance) - 1)) {
        return n;
    }
    *distance = g.d2;
    return r;
}

// Prices of the coded symbols from the code of the block written last; before
// the first block a flat guess. A symbol that block did not use is priced as
// a long code.
void update_prices() {
    const uint8_t* lengths = coder_last_lengths();
    for (uint32_t s = 0; s < kHuffSymbols; ++s)
        g.price[s] = lengths == nullptr ? 8 : lengths[s] != 0 ? lengths[s] : 15;
}

uint32_t literal_price(uint16_t symbol) {
    if (symbol < kCodeWideLiteral) return g.price[symbol];
    uint32_t price = g.price[kCodeWideLiteral + (symbol >> 13)] + 13u;
    // A word seen lately goes as a word-history reference (its index is
    // estimated from where the sub-block starts).
    const uint32_t index = g.histories ? word_reference(symbol) : 0;
    if (index != 0) {
        const uint32_t k = bit_length(index) - 1;
        const uint32_t reference = g.price[kCodeClassBase + 16 * k] + k;
        if (reference < price) price = reference;
    }
    return price;
}

// Matches longer than this are taken whole; shorter ones are tried at every
// length up to kEveryLength and at the longest length of each length class,
// or only at the last kTailLengths lengths when not every length is tried.
constexpr uint32_t kWholeMatch = 134;
constexpr uint32_t kEveryLength = 8;
constexpr uint32_t kTailLengths = 4;

// Length class and extra bits of every copy length up to kWholeMatch, and of
// the longer ones (the last entry), as length_code gives them.
struct LengthTable {
    uint8_t length_class[kWholeMatch + 2];
    uint8_t extra_bits[kWholeMatch + 2];
};

constexpr LengthTable make_length_table() {
    LengthTable t{};
    for (uint32_t n = 1; n <= kWholeMatch; ++n) {
        const auto bits = static_cast<uint32_t>(std::bit_width(n - 7));
        t.length_class[n] = static_cast<uint8_t>(n <= 8 ? n - 1 : 6 + bits);
        t.extra_bits[n] = static_cast<uint8_t>(n <= 8 ? 0 : bits - 1);
    }
    t.length_class[kWholeMatch + 1] = kLongLengthClass;
    t.extra_bits[kWholeMatch + 1] = kLongLengthBits;
    return t;
}
constexpr LengthTable kLengths = make_length_table();

inline uint32_t length_entry(uint32_t n) {
    return n <= kWholeMatch ? n : kWholeMatch + 1;
}

// A copy of n symbols with a distance of class k.
inline uint32_t copy_price(uint32_t n, uint32_t k) {
    const uint32_t e = length_entry(n);
    return g.price[kCodeClassBase + 16 * k + kLengths.length_class[e]] + kLengths.extra_bits[e] + k;
}

inline uint32_t repeat_price(uint32_t n) {
    const uint32_t e = length_entry(n);
    return g.price[kCodeRepeatCopy + kLengths.length_class[e]] + kLengths.extra_bits[e];
}

// The cheapest copy of 2 to `longest` symbols from absolute `source` at
// sub-block offset `off` followed by the plan from where it ends, if cheaper
// than `best`. Lengths tried: every one up to kEveryLength, then the last of
// each length class, and the longest (from the last kTailLengths only, unless
// every length is tried); a match longer than kWholeMatch only whole.
void plan_copy(const ParseInput& in, uint32_t off, uint32_t longest, uint32_t source,
               uint32_t* best, uint32_t* step) {
    const uint32_t k = bit_length(in.base + in.begin + off - source) - 1;
    uint32_t first = 2;
    if (longest > kWholeMatch) {
        first = longest;
    } else if (!g.choices.every_length && longest >= kTailLengths + 2) {
        first = longest - kTailLengths + 1;
    }
    for (uint32_t n = first; n <= longest;) {
        const uint32_t price = copy_price(n, k) + g.cost[off + n];
        if (price < *best) {
            *best = price;
            *step = n;
            g.source[off] = source;
        }
        if (n < kEveryLength) {
            ++n;
        } else if (n < longest) {
            const uint32_t bits = bit_length(n - 6);
            const uint32_t class_end = (1u << bits) + 6;
            n = class_end < longest ? class_end : longest;
        } else {
            break;
        }
    }
}

// Plans the sub-block from its end backwards: g.cost, g.step and g.source
// for every position from in.start on.
void plan(const ParseInput& in) {
    update_prices();
    const uint32_t count = in.end - in.begin;
    g.cost[count] = 0;
    for (uint32_t off = count; off-- > in.start - in.begin;) {
        const uint32_t at = in.begin + off;
        uint32_t best = literal_price(in.symbols[at]) + g.cost[off + 1];
        uint32_t step = 1;
        const uint32_t longest = in.best_length[off];
        if (longest >= 2) plan_copy(in, off, longest, in.best_source[off], &best, &step);
        const uint32_t near = in.near_length[off];
        if (near >= 2 && in.near_source[off] != in.best_source[off])
            plan_copy(in, off, near, in.near_source[off], &best, &step);
        g.cost[off] = best;
        g.step[off] = static_cast<uint16_t>(step);
    }
}

// The planned step at `at`, or a copy from D2 or a short pair copy when that
// with the plan from where it ends is no dearer.
uint32_t planned(const ParseInput& in, uint32_t at, uint32_t* distance) {
    const uint32_t off = at - in.begin;
    uint32_t n = g.step[off];
    if (n >= 2) *distance = in.base + at - g.source[off];
    if (g.choices.repeats && !(n >= 2 && *distance == g.d2)) {
        const uint32_t r = repeat_length(in, at);
        if (r >= 2 && repeat_price(r) + g.cost[off + r] <= g.cost[off]) {
            *distance = g.d2;
            return r;
        }
    }
    if (n == 1 && g.histories && at + 1 < in.end) {
        const uint32_t d = pair_distance(in, at);
        if (d != 0 && copy_price(2, bit_length(d) - 1) + g.cost[off + 2] <= g.cost[off]) {
            *distance = d;
            return 2;
        }
    }
    return n;
}

}  // namespace

int parse_open(uint32_t window, bool histories, const ParseChoices& choices) {
    NUX_CHECK(!g.open);
    g.phrases = static_cast<PhraseSlot*>(bmem_alloc(kPhraseSlots * sizeof(PhraseSlot)));
    if (g.phrases == nullptr) return -1;
    memset(g.phrases, 0, kPhraseSlots * sizeof(PhraseSlot));
    for (WordSlot& slot : g.words) slot = WordSlot{0, 0xFFFFFFFFu};
    memset(g.pairs, 0, sizeof g.pairs);
    g.open = true;
    g.histories = histories;
    g.choices = choices;
    g.window = window;
    g.d1 = g.d2 = kNoDistance;
    g.word_counter = 0;
    g.match_counter = 0;
    return 0;
}

void parse_sub_block(const ParseInput& in) {
    NUX_CHECK(g.open);
    if (g.choices.priced) plan(in);
    uint32_t at = in.start;
    while (at < in.end) {
        uint32_t distance = 0;
        uint32_t n;
        if (g.choices.priced) {
            n = planned(in, at, &distance);
        } else {
            n = decide(in, at, &distance);
            if (g.choices.repeats) n = prefer_repeat(in, at, n, &distance);
        }
        uint32_t history = 0;
        if (g.histories) {
            const uint32_t offset = at - in.begin;
            if (!g.choices.priced && n == 1 && at + 1 < in.end && in.best_length[offset + 1] < 2) {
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
