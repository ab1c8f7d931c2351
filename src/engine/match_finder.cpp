// The match finder: the symbol buffer with its history and look-ahead, the
// hash buckets with check bytes, the search for the longest match at each
// position of a sub-block, and the covered positions inside long matches that
// are not searched again.
#include "engine/match_finder.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/block_coder.h"
#include "engine/engine.h"
#include "engine/parser.h"
#include "memory/heap.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

namespace {

constexpr uint32_t kNoStart = 0xFFFFFFFFu;
// Extra symbols after the buffer: the hash of the last positions and the pair
// table read up to two symbols past the data.
constexpr uint32_t kTail = 2;
// Positions between fetching a bucket and searching it.
constexpr uint32_t kPrefetchAhead = 8;

struct Bucket {
    uint8_t cursor;                   // next entry to overwrite, 0..11
    uint8_t check[kMfBucketEntries];  // check_byte of the symbols at each position
    uint8_t unused[3];
    uint32_t position[kMfBucketEntries];
};
static_assert(sizeof(Bucket) == kMfBucketBytes);

struct State {
    bool open = false;
    bool ended = false;
    uint16_t* buffer = nullptr;
    uint32_t capacity = 0;            // B': history + step + look-ahead
    uint32_t step = 0;                // S: symbols processed per step
    uint32_t history = 0;             // index of the first unprocessed symbol between steps
    uint32_t fill = 0;                // symbols in the buffer
    uint32_t base = 0;                // absolute position of buffer[0]
    uint32_t coded_start = kNoStart;  // absolute position of the first coded symbol
    uint32_t window = 0;
    uint32_t lookahead = 0;
    MfEffort effort{};
    Bucket* buckets = nullptr;  // aligned to 64 bytes inside bucket_block
    void* bucket_block = nullptr;
    uint32_t bucket_count = 0;
    uint32_t bucket_mask = 0;       // smallest power of two not below the count, minus 1
    const uint16_t* crc = nullptr;  // the CRC-16 table of the bucket hash
    uint16_t best_length[kMfSubBlock + 1];
    uint32_t best_source[kMfSubBlock];
    // The nearest match found at each searched position (the first candidate
    // that matched), which may be shorter than the best one but cheaper.
    uint16_t near_length[kMfSubBlock];
    uint32_t near_source[kMfSubBlock];
    uint8_t covered[kMfSubBlock];
    uint32_t bucket_index[kMfSubBlock];  // of each position of the sub-block
};

bool g_started = false;

uint8_t g_guard_front[16];
State g;
uint8_t g_guard_back[16];

void release() {
    bmem_free(g.buffer);
    bmem_free(g.bucket_block);
    g.buffer = nullptr;
    g.buckets = nullptr;
    g.bucket_block = nullptr;
    g.open = false;
}

// A byte of the first two symbols at a position: entries whose byte differs
// cannot start a match of two symbols, and are passed over without reading
// the buffer.
uint8_t check_byte(const uint16_t* at) {
    return static_cast<uint8_t>(at[0] ^ (at[1] * 0x9Du) ^ (at[1] >> 8));
}

uint32_t bucket_of(uint16_t x0, uint16_t x1, uint16_t x2) {
    uint32_t h = x1 * 32u + x0;
    if (x0 < 512 && x1 < 512) h ^= static_cast<uint32_t>(g.crc[x2 & 0xFF]) << 2;
    h &= g.bucket_mask;
    return h < g.bucket_count ? h : h - g.bucket_count;
}

// Records the match of j symbols at i (extended t symbols backwards) from
// buffer index `source` for every position it covers, until a position
// already holds a longer match or an equally long nearer one.
void record_match(uint32_t begin, uint32_t i, uint32_t source, uint32_t t, uint32_t j) {
    const uint32_t first = i - t;
    const uint32_t total = j + t;
    const uint32_t source_abs = g.base + source - t;
    for (uint32_t m = 0; m < total; ++m) {
        const uint32_t k = first + m - begin;
        const uint32_t length = total - m;
        const uint32_t from = source_abs + m;
        if (g.best_length[k] > length || (g.best_length[k] == length && g.best_source[k] >= from))
            break;
        g.best_length[k] = static_cast<uint16_t>(length);
        g.best_source[k] = from;
    }
}

// Positions inside the match that need not be searched: all but the first
// and the last two, widened by the look-ahead allowance at both ends.
void cover_match(uint32_t begin, uint32_t i, uint32_t t, uint32_t j) {
    const uint32_t u = g.lookahead;
    if (j + t <= 2 * u + 2) return;
    memset(g.covered + (i - t + u - begin), 1, (j + t) - 2 * u - 2);
}

// Number of equal symbols at a and b, at most `limit`; four at a time.
uint32_t common_length(const uint16_t* a, const uint16_t* b, uint32_t limit) {
    uint32_t j = 0;
    while (j + 4 <= limit) {
        uint64_t x;
        uint64_t y;
        memcpy(&x, a + j, sizeof x);
        memcpy(&y, b + j, sizeof y);
        if (x != y) return j + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 16;
        j += 4;
    }
    while (j < limit && a[j] == b[j]) ++j;
    return j;
}

// Bit e set for every entry e of the bucket whose check byte is `check`.
uint32_t check_mask(const Bucket& bucket, uint8_t check) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&bucket));
    const uint32_t equal = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(check)))));
    return (equal >> 1) & ((1u << kMfBucketEntries) - 1);
#else
    uint32_t mask = 0;
    for (uint32_t e = 0; e < kMfBucketEntries; ++e)
        if (bucket.check[e] == check) mask |= 1u << e;
    return mask;
#endif
}

// Tries the match from the bucket entry at absolute `position` for buffer
// index i within the sub-block [begin, end).
uint32_t try_candidate(uint32_t position, uint32_t begin, uint32_t end, uint32_t i,
                       uint32_t longest) {
    const uint16_t* buf = g.buffer;
    const uint32_t here = g.base + i;
    if (position >= here || here - position >= g.window || position < g.base) return longest;
    const uint32_t source = position - g.base;
    // A candidate that cannot pass the longest match found here is skipped.
    if (longest > 0 && (i + longest >= end || buf[source + longest] != buf[i + longest]))
        return longest;
    const uint32_t j = common_length(buf + i, buf + source, end - i);
    if (j == 0) return longest;
    if (longest == 0) {
        g.near_length[i - begin] = static_cast<uint16_t>(j);
        g.near_source[i - begin] = position;
    }
    uint32_t t = 0;
    while (t < i - begin && t < source && buf[i - 1 - t] == buf[source - 1 - t]) ++t;
    cover_match(begin, i, t, j);
    record_match(begin, i, source, t, j);
    return j > longest ? j : longest;
}

// Visits the entries of the bucket whose check byte fits, from the most
// recent to the oldest.
void search(const Bucket& bucket, uint32_t begin, uint32_t end, uint32_t i) {
    const uint32_t mask = check_mask(bucket, check_byte(g.buffer + i));
    const uint32_t older = (1u << bucket.cursor) - 1;
    uint32_t budget = g.effort.candidates;
    uint32_t longest = 0;
    for (uint32_t part : {mask & older, mask & ~older}) {
        while (part != 0 && budget-- > 0) {
            const uint32_t entry = 31 - static_cast<uint32_t>(std::countl_zero(part));
            part &= ~(1u << entry);
            longest = try_candidate(bucket.position[entry], begin, end, i, longest);
            if (longest >= g.effort.enough) return;
        }
    }
}

// Matches and parses the sub-block [begin, end) of the buffer.
void process_sub_block(uint32_t begin, uint32_t end) {
    const uint32_t count = end - begin;
    memset(g.covered, 0, count);
    memset(g.best_length, 0, (count + 1) * sizeof(uint16_t));
    memset(g.best_source, 0, count * sizeof(uint32_t));
    memset(g.near_length, 0, count * sizeof(uint16_t));
    const bool coded = g.coded_start != kNoStart && g.base + end > g.coded_start;
    const uint16_t* buf = g.buffer;
    // Buckets are fetched a few positions ahead of their search.
    for (uint32_t k = 0; k < count; ++k)
        g.bucket_index[k] = bucket_of(buf[begin + k], buf[begin + k + 1], buf[begin + k + 2]);
    for (uint32_t k = 0; k < kPrefetchAhead && k < count; ++k)
        __builtin_prefetch(&g.buckets[g.bucket_index[k]]);
    for (uint32_t i = begin; i < end; ++i) {
        const uint32_t k = i - begin;
        if (k + kPrefetchAhead < count)
            __builtin_prefetch(&g.buckets[g.bucket_index[k + kPrefetchAhead]]);
        Bucket& bucket = g.buckets[g.bucket_index[k]];
        if (coded && !g.covered[i - begin]) search(bucket, begin, end, i);
        bucket.check[bucket.cursor] = check_byte(buf + i);
        bucket.position[bucket.cursor] = g.base + i;
        bucket.cursor = bucket.cursor == kMfBucketEntries - 1 ? 0 : bucket.cursor + 1;
    }
    if (!coded) return;
    const uint32_t start_abs = g.coded_start > g.base + begin ? g.coded_start : g.base + begin;
    const ParseInput input{
        buf,           g.base,        begin,         end,          start_abs - g.base,
        g.best_length, g.best_source, g.near_length, g.near_source};
    parse_sub_block(input);
}

// Processes `count` new symbols from the first unprocessed one.
void process(uint32_t count) {
    for (uint32_t done = 0; done < count; done += kMfSubBlock) {
        const uint32_t begin = g.history + done;
        const uint32_t size = count - done < kMfSubBlock ? count - done : kMfSubBlock;
        process_sub_block(begin, begin + size);
    }
}

// A full buffer: process one step, then drop the oldest step of history.
void advance() {
    process(g.step);
    memmove(g.buffer, g.buffer + g.step, (g.capacity - g.step) * sizeof(uint16_t));
    g.fill -= g.step;
    g.base += g.step;
}

void append(const uint16_t* symbols, uint32_t count) {
    while (count > 0) {
        const uint32_t room = g.capacity - g.fill;
        const uint32_t take = count < room ? count : room;
        if (uint64_t{g.base} + g.fill + take > kMfMaxPosition) NUX_INTERNAL();
        memcpy(g.buffer + g.fill, symbols, take * sizeof(uint16_t));
        g.fill += take;
        symbols += take;
        count -= take;
        if (g.fill == g.capacity) advance();
    }
}

void finish() {
    for (uint32_t k = 0; k < kTail; ++k) g.buffer[g.fill + k] = 0;
    process(g.fill - g.history);
    g.fill = g.history;
    coder_finish();
    g.ended = true;
}

}  // namespace

int mf_open(uint32_t buffer, uint32_t hash_bytes, uint32_t window, uint32_t lookahead,
            const MfEffort& effort, bool histories) {
    NUX_CHECK(g_started && !g.open);
    const uint32_t capacity = buffer / 4096 * 4096;
    if (capacity < kMfMinBuffer || hash_bytes < kMfMinHash || window < kMfMinWindow) NUX_INTERNAL();
    g.capacity = capacity;
    g.step = (buffer >> 12) / 2 * kMfSubBlock;
    g.history = capacity - g.step - kMfLookahead;
    g.fill = g.history;
    g.base = 0;
    g.coded_start = kNoStart;
    g.window = window;
    g.lookahead = lookahead;
    g.crc = crc16_table();
    g.effort = effort;
    if (g.effort.candidates > kMfBucketEntries) g.effort.candidates = kMfBucketEntries;
    g.ended = false;
    g.bucket_count = hash_bytes / kMfBucketBytes;
    g.bucket_mask = 1;
    while (g.bucket_mask < g.bucket_count) g.bucket_mask <<= 1;
    g.bucket_mask -= 1;
    g.buffer = static_cast<uint16_t*>(bmem_alloc((uint64_t{capacity} + kTail) * sizeof(uint16_t)));
    g.bucket_block = bmem_alloc((uint64_t{g.bucket_count} + 1) * sizeof(Bucket));
    if (g.buffer == nullptr || g.bucket_block == nullptr ||
        parse_open(window, histories, effort.parse) < 0) {
        release();
        return -1;
    }
    for (uint32_t i = 0; i < g.history; ++i) g.buffer[i] = kMfFiller;
    memset(g.buffer + g.history, 0, (capacity - g.history + kTail) * sizeof(uint16_t));
    const auto address = reinterpret_cast<uintptr_t>(g.bucket_block);
    g.buckets =
        reinterpret_cast<Bucket*>((address + kMfBucketBytes - 1) & ~uintptr_t{kMfBucketBytes - 1});
    memset(g.buckets, 0, uint64_t{g.bucket_count} * sizeof(Bucket));
    g.open = true;
    return 0;
}

void mf_feed(const uint16_t* symbols, uint32_t count) {
    NUX_CHECK(g.open && !g.ended);
    append(symbols, count);
}

void mf_event(uint16_t code) {
    NUX_CHECK(g.open && !g.ended);
    if (code == EVENT_BEGIN) {
        if (g.coded_start != kNoStart) NUX_INTERNAL();
        g.coded_start = g.base + g.fill;
        return;
    }
    append(&code, 1);
    if (code == EVENT_END) finish();
}

void mf_close() {
    if (!g.open) return;
    parse_close();
    release();
}

bool mf_is_open() {
    return g.open;
}

int two32_init() {
    MODULE_ENTER(g_started);
    guard_fill(g_guard_front, sizeof g_guard_front);
    guard_fill(g_guard_back, sizeof g_guard_back);
    return 0;
}

int two32_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_guard_front);
    GUARD_CHECK(g_guard_back);
    g_started = false;
    return 0;
}
