// The fast method's greedy matcher and coder: the symbol buffer, the hash
// table of one position per hash, the literal runs and the coded items.
#include "engine/fast_matcher.h"

#include <bit>
#include <cstring>

#include "engine/block_coder.h"
#include "engine/coded_items.h"
#include "engine/engine.h"
#include "memory/heap.h"
#include "runtime/errors.h"

namespace {

constexpr uint32_t kNoStart = 0xFFFFFFFFu;
constexpr uint32_t kNoDistance = 0xFFFFFFFFu;
constexpr uint32_t kMaxPosition = 1u << 30;  // absolute positions stay below this
// Zero symbols after the buffer: four-symbol loads at the last positions.
constexpr uint32_t kTail = 8;
constexpr uint32_t kHashSize = 1u << kFastHashBits;
// The search steps over one more position for every 2^kSkipShift literals in
// a row, up to kMaxStep positions at a time: data without copies is passed
// over quickly, a repeat of 2 * kMaxStep symbols or more is still found, and
// a run of literals ends as soon as copies come back.
constexpr uint32_t kSkipShift = 8;
constexpr uint32_t kMaxStep = 32;

struct WordSlot {
    uint16_t symbol;   // 0 (never a word symbol) while empty
    uint32_t counter;  // word counter when last sent as a literal
};

struct State {
    bool open = false;
    bool ended = false;
    uint16_t* buffer = nullptr;  // history, then symbols not yet coded
    uint32_t capacity = 0;
    uint32_t step = 0;                // new symbols coded at a time
    uint32_t fill = 0;                // symbols in the buffer
    uint32_t base = 0;                // absolute position of buffer[0]
    uint32_t cursor = 0;              // index of the next position to search
    uint32_t literals = 0;            // index of the first literal not yet coded
    uint32_t coded_start = kNoStart;  // absolute position of the first coded symbol
    uint32_t window = 0;
    uint32_t* table = nullptr;  // absolute position per hash of four symbols
    uint32_t d1 = kNoDistance;
    uint32_t d2 = kNoDistance;
    uint32_t word_counter = 0;  // word symbols passed since the start of coded data
    WordSlot words[kWordCacheSize];
};
State g;

void release() {
    bmem_free(g.buffer);
    bmem_free(g.table);
    g.buffer = nullptr;
    g.table = nullptr;
    g.open = false;
}

// The first four symbols at p as one value.
inline uint64_t load4(const uint16_t* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t hash4(uint64_t v) {
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kFastHashBits));
}

inline void remember(uint32_t at) {
    g.table[hash4(load4(g.buffer + at))] = g.base + at;
}

// Number of equal symbols at a and b, at most `limit`; four at a time.
inline uint32_t common_length(const uint16_t* a, const uint16_t* b, uint32_t limit) {
    uint32_t j = 0;
    while (j + 4 <= limit) {
        const uint64_t x = load4(a + j) ^ load4(b + j);
        if (x != 0) return j + static_cast<uint32_t>(std::countr_zero(x)) / 16;
        j += 4;
    }
    while (j < limit && a[j] == b[j]) ++j;
    return j;
}

// One symbol sent as itself, or as a word-history reference when the same
// word was sent as a literal less than 4096 words ago.
inline void code_literal(uint16_t symbol) {
    if (symbol < kFirstWordSymbol) {
        coder_item(symbol, 0, 0);
        return;
    }
    WordSlot& slot = g.words[symbol & (kWordCacheSize - 1)];
    const uint32_t index = g.word_counter - slot.counter;
    if (slot.symbol == symbol && index < kHistoryLimit) {
        item_word_reference(index);
    } else {
        item_symbol(symbol);
    }
    slot = WordSlot{symbol, g.word_counter};
    ++g.word_counter;
}

// Codes the waiting literals before buffer index `to`: runs of symbols that
// are sent as themselves in one call, word symbols one by one.
void code_literals(uint32_t to) {
    if (to <= g.literals) return;
    const uint16_t* buf = g.buffer;
    for (uint32_t m = g.literals; m < to;) {
        uint32_t plain = m;
        while (plain < to && buf[plain] < kFirstWordSymbol) ++plain;
        if (plain > m) coder_literals(buf + m, plain - m);
        if (plain < to) code_literal(buf[plain++]);
        m = plain;
    }
    g.d2 = g.d1;
    g.literals = to;
}

// Codes a copy of n symbols from `distance` back at buffer index `at`, after
// the literals before it. A distance equal to D2 goes without distance bits.
void code_copy(uint32_t at, uint32_t n, uint32_t distance) {
    code_literals(at);
    if (distance == g.d2) {
        item_repeat_copy(n);
    } else {
        item_copy(n, distance);
    }
    g.d2 = g.d1;
    g.d1 = distance;
    // The word history sees the copied symbols too.
    uint32_t words = 0;
    for (uint32_t m = at; m < at + n; ++m) words += g.buffer[m] >= kFirstWordSymbol;
    g.word_counter += words;
    g.literals = at + n;
}

// Positions to the next search after `run` literals in a row.
inline uint32_t step(uint32_t run) {
    const uint32_t skip = run >> kSkipShift;
    return skip < kMaxStep ? 1 + skip : kMaxStep;
}

// The copy found by a search: n symbols from `distance` back at `at`.
struct Found {
    uint32_t at;
    uint32_t n;
    uint32_t distance;
};

// Searches from buffer index i up to `stop` for the first copy: from D2 (the
// copy that needs no distance bits; the literals waiting before a position
// will have set D2 to D1), else from the position remembered for the hash of
// the four symbols there. Copies reach up to `end`, the end of the data
// present. Returns n = 0 when none is found before `stop`.
Found find_copy(uint32_t i, uint32_t stop, uint32_t end) {
    // Copies of the state, which the table stores cannot change.
    const uint16_t* const buf = g.buffer;
    uint32_t* const table = g.table;
    const uint32_t base = g.base;
    const uint32_t window = g.window;
    const uint32_t literals = g.literals;
    const uint32_t d1 = g.d1;
    const uint32_t d2 = g.d2;
    // The longest copy at i.
    auto longest = [end](uint32_t at) { return end - at < kFastMaxCopy ? end - at : kFastMaxCopy; };
    for (; i < stop; i += step(i - literals)) {
        const uint64_t here4 = load4(buf + i);
        const uint32_t repeat = i > literals ? d1 : d2;
        if (repeat <= i && load4(buf + i - repeat) == here4) {
            table[hash4(here4)] = base + i;
            return Found{i,
                         kFastMinMatch + common_length(buf + i + kFastMinMatch,
                                                       buf + i + kFastMinMatch - repeat,
                                                       longest(i) - kFastMinMatch),
                         repeat};
        }
        uint32_t* slot = &table[hash4(here4)];
        const uint32_t candidate = *slot;
        const uint32_t here = base + i;
        *slot = here;
        if (candidate < base || candidate >= here || here - candidate >= window) continue;
        uint32_t source = candidate - base;
        if (load4(buf + source) != here4) continue;
        uint32_t n =
            kFastMinMatch + common_length(buf + i + kFastMinMatch, buf + source + kFastMinMatch,
                                          longest(i) - kFastMinMatch);
        // Waiting literals that the copy also covers.
        while (i > literals && source > 0 && n < kFastMaxCopy && buf[i - 1] == buf[source - 1]) {
            --i;
            --source;
            ++n;
        }
        return Found{i, n, here - candidate};
    }
    return Found{i, 0, 0};
}

// Codes the positions from the cursor up to buffer index `limit` (copies
// reach up to `end`). Literals stay waiting, so that a copy found later may
// take some of them.
void search(uint32_t limit, uint32_t end) {
    uint32_t i = g.cursor;
    // Primer: only remembered, never coded.
    const uint32_t first_coded = g.coded_start == kNoStart ? kNoStart
                                 : g.coded_start > g.base  ? g.coded_start - g.base
                                                           : 0;
    if (i < first_coded) {
        while (i < limit && i < first_coded) {
            if (end - i >= kFastMinMatch) remember(i);
            ++i;
        }
        g.literals = i;
    }
    // The last three positions of the data start no copy.
    const uint32_t stop = end - limit >= kFastMinMatch ? limit
                          : end >= kFastMinMatch       ? end - kFastMinMatch + 1
                                                       : 0;
    while (i < stop) {
        const Found found = find_copy(i, stop, end);
        if (found.n == 0) {
            i = found.at;
            break;
        }
        code_copy(found.at, found.n, found.distance);
        i = found.at + found.n;
        remember(i - 2);
    }
    if (i < limit) i = limit;
    g.cursor = i < end ? i : end;
}

// A full buffer: code one step, then drop what the window no longer needs.
void advance() {
    search(g.fill - kFastLookahead, g.fill);
    // Literals are not kept waiting across a step.
    if (g.coded_start != kNoStart && g.base + g.cursor > g.coded_start) code_literals(g.cursor);
    const uint32_t drop = g.cursor > g.window ? g.cursor - g.window : 0;
    memmove(g.buffer, g.buffer + drop, (g.fill - drop) * sizeof(uint16_t));
    g.fill -= drop;
    g.base += drop;
    g.cursor -= drop;
    g.literals -= drop;
}

void append(const uint16_t* symbols, uint32_t count) {
    while (count > 0) {
        const uint32_t room = g.capacity - g.fill;
        const uint32_t take = count < room ? count : room;
        if (uint64_t{g.base} + g.fill + take > kMaxPosition) NUX_INTERNAL();
        memcpy(g.buffer + g.fill, symbols, take * sizeof(uint16_t));
        g.fill += take;
        symbols += take;
        count -= take;
        if (g.fill == g.capacity) advance();
    }
}

void finish() {
    memset(g.buffer + g.fill, 0, kTail * sizeof(uint16_t));
    search(g.fill, g.fill);
    if (g.coded_start != kNoStart) code_literals(g.fill);
    coder_finish();
    g.ended = true;
}

}  // namespace

int fast_open(uint32_t window) {
    NUX_CHECK(!g.open);
    if (window < kEngineMinWindow) NUX_INTERNAL();
    g.window = window;
    g.step = window > 65536 ? window : 65536;
    g.capacity = window + g.step + kFastLookahead;
    g.fill = 0;
    g.base = 0;
    g.cursor = 0;
    g.literals = 0;
    g.coded_start = kNoStart;
    g.d1 = g.d2 = kNoDistance;
    g.word_counter = 0;
    g.ended = false;
    for (WordSlot& slot : g.words) slot = WordSlot{0, 0};
    g.buffer =
        static_cast<uint16_t*>(bmem_alloc((uint64_t{g.capacity} + kTail) * sizeof(uint16_t)));
    g.table = static_cast<uint32_t*>(bmem_alloc(kHashSize * sizeof(uint32_t)));
    if (g.buffer == nullptr || g.table == nullptr) {
        release();
        return -1;
    }
    memset(g.buffer, 0, (uint64_t{g.capacity} + kTail) * sizeof(uint16_t));
    memset(g.table, 0, kHashSize * sizeof(uint32_t));
    g.open = true;
    return 0;
}

void fast_feed(const uint16_t* symbols, uint32_t count) {
    NUX_CHECK(g.open && !g.ended);
    append(symbols, count);
}

void fast_event(uint16_t code) {
    NUX_CHECK(g.open && !g.ended);
    if (code == EVENT_BEGIN) {
        if (g.coded_start != kNoStart) NUX_INTERNAL();
        g.coded_start = g.base + g.fill;
        return;
    }
    append(&code, 1);
    if (code == EVENT_END) finish();
}

void fast_close() {
    if (!g.open) return;
    release();
}

bool fast_is_open() {
    return g.open;
}
