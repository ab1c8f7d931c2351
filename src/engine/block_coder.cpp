// The encoder's block coder (module "three"): item buffering, the per-block
// Huffman code, the length table and the bit writer.
#include "engine/block_coder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "memory/heap.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

namespace {

constexpr uint32_t kOutputBuffer = kCoderOutputPiece + 8;  // a piece and the overflow
constexpr uint32_t kItemCountMax = 65535;                  // the 16-bit count field
constexpr uint32_t kExtraShift = 10;                       // item word: extra bits above
// A block may end after each quarter of the buffered items, when it holds at
// least this many.
constexpr uint32_t kSplitParts = 4;
constexpr uint32_t kSplitMinItems = 2048;

bool g_started = false;

// The module's static table, between guard blocks.
struct Tables {
    uint8_t guard_before[16];
    uint8_t bit_length[256];  // significant bits of each byte value
    uint8_t guard_after[16];
};
Tables g_tables;

// Bytes that hold an item's extra value in the item buffer: 1, 2, 4 or 8.
constexpr uint8_t extra_bytes(uint32_t bits) {
    return bits == 0 ? 0 : bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 8;
}

void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(p, &v, 4);
    } else {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void store64(uint8_t* p, uint64_t v) {
    store32(p, static_cast<uint32_t>(v));
    store32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t load64(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    } else {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
}

// The output side: a 64-bit accumulator of pending bits (the oldest bit in
// bit 0; never 32 or more of them between calls) and the output buffer. The
// hot loops work on a local copy so that the byte stores cannot alias it.
struct Bits {
    uint64_t acc;
    uint32_t count;  // pending bits in acc
    uint8_t* out;
    uint32_t pos;  // bytes in out
};

struct Coder {
    bool open = false;
    bool finished = false;
    bool ends_by_cost = false;
    EngineOutput output = nullptr;
    void* context = nullptr;
    uint8_t* items = nullptr;  // kCoderItemBuffer bytes
    uint32_t fill = 0;         // bytes of items buffered
    uint32_t count = 0;        // items buffered
    Bits bits{};
    uint64_t freq[kHuffSymbols] = {};
    bool written = false;                                // a block has been written
    uint8_t last_length[kHuffSymbols] = {};              // the code lengths of that block
    uint64_t part_freq[kSplitParts][kHuffSymbols] = {};  // scratch of cheapest_end
};
Coder g;

// Hands a full piece to the output and moves the overflow to the front.
void hand_out_piece(Bits& b) {
    NUX_CHECK(b.pos <= kOutputBuffer);
    g.output(g.context, b.out, kCoderOutputPiece);
    b.pos -= kCoderOutputPiece;
    memmove(b.out, b.out + kCoderOutputPiece, b.pos);
}

// Appends the low `n` bits (n <= 32) of `value`, which has no higher bits set.
inline void put(Bits& b, uint64_t value, uint32_t n) {
    b.acc |= value << b.count;
    b.count += n;
    if (b.count >= 32) {
        store32(b.out + b.pos, static_cast<uint32_t>(b.acc));
        b.pos += 4;
        b.acc >>= 32;
        b.count -= 32;
        if (b.pos >= kCoderOutputPiece) hand_out_piece(b);
    }
}

// Skips to the next byte boundary with zero bits.
void align(Bits& b) {
    const uint32_t pad = (8 - (b.count & 7)) & 7;
    if (pad != 0) put(b, 0, pad);
}

// The length table: for each symbol either a run of the previous symbol's
// length (items 5 and 6) or the symbol's own length (items 0, 1-4 and 7),
// each field handed to put(value, bits).
template <class Put>
void emit_table(const uint8_t length[kHuffSymbols], Put put) {
    uint32_t s = 0;
    while (s < kHuffSymbols) {
        const uint32_t l = length[s];
        if (s > 0 && s + 1 < kHuffSymbols && l == length[s - 1] && l == length[s + 1]) {
            uint32_t run = 2;
            while (s + run < kHuffSymbols && length[s + run] == l) ++run;
            if (run <= 5) {
                put(5, 3);
                put(run - 2, 2);
            } else {
                put(6, 3);
                put(run, 12);
            }
            s += run;
            continue;
        }
        if (l == 0) {
            put(0, 3);
        } else if (l >= 8 && l <= 11) {
            put(l - 7, 3);
        } else {
            put(7, 3);
            put(l <= 7 ? l : l - 4, 4);
        }
        ++s;
    }
}

void write_table(Bits& b, const uint8_t length[kHuffSymbols]) {
    emit_table(length, [&b](uint32_t value, uint32_t n) { put(b, value, n); });
}

// Code lengths from the tree of the frequencies, limited when the tree is too deep.
void code_lengths(const uint64_t freq[kHuffSymbols], uint8_t length[kHuffSymbols]) {
    HuffTree tree;
    NUX_CHECK(huff_build(freq, &tree));
    uint32_t deepest = 0;
    for (uint32_t s = 0; s < kHuffSymbols; ++s) {
        length[s] = static_cast<uint8_t>(std::min<uint32_t>(tree.depth[s], 255));
        deepest = std::max<uint32_t>(deepest, tree.depth[s]);
    }
    if (deepest > kHuffMaxLength) coder_limit_lengths(freq, kHuffMaxLength, length);
}

// Bits of a block of items with these frequencies: its start byte, length
// table, count and codes; `length` receives its code lengths. Extra bits are
// left out: they are the same wherever the blocks end.
uint64_t block_bits(const uint64_t freq[kHuffSymbols], uint8_t length[kHuffSymbols]) {
    code_lengths(freq, length);
    uint64_t bits = 8 + 16;
    emit_table(length, [&bits](uint32_t, uint32_t n) { bits += n; });
    for (uint32_t s = 0; s < kHuffSymbols; ++s) bits += freq[s] * length[s];
    return bits;
}

// Where the next block ends: after the whole buffer, or after the first one,
// two or three quarters of its items when that part and the rest, each with
// a code of its own, cost fewer bits than all the items with one code (where
// the data changes its kind inside the buffer). Returns the number of items
// and their byte length; `first` gets their frequencies and `length` their
// code lengths.
uint32_t cheapest_end(uint32_t* bytes, uint64_t first[kHuffSymbols],
                      uint8_t length[kHuffSymbols]) {
    memcpy(first, g.freq, sizeof g.freq);
    *bytes = g.fill;
    if (!g.ends_by_cost || g.count < kSplitMinItems) {
        code_lengths(g.freq, length);
        return g.count;
    }
    // Frequencies and ends of each quarter.
    uint64_t(&part)[kSplitParts][kHuffSymbols] = g.part_freq;
    memset(part, 0, sizeof part);
    uint32_t end_item[kSplitParts];
    uint32_t end_byte[kSplitParts];
    const uint8_t* p = g.items;
    for (uint32_t q = 0, item = 0; q < kSplitParts; ++q) {
        end_item[q] = static_cast<uint32_t>(uint64_t{g.count} * (q + 1) / kSplitParts);
        for (; item < end_item[q]; ++item) {
            const uint32_t word = p[0] | static_cast<uint32_t>(p[1]) << 8;
            ++part[q][word & ((1u << kExtraShift) - 1)];
            p += 2 + extra_bytes(word >> kExtraShift);
        }
        end_byte[q] = static_cast<uint32_t>(p - g.items);
    }
    uint64_t best = block_bits(g.freq, length);
    uint32_t chosen = kSplitParts - 1;
    uint64_t head[kHuffSymbols] = {};
    uint64_t rest[kHuffSymbols];
    uint8_t head_length[kHuffSymbols];
    uint8_t rest_length[kHuffSymbols];
    for (uint32_t q = 0; q + 1 < kSplitParts; ++q) {
        for (uint32_t s = 0; s < kHuffSymbols; ++s) {
            head[s] += part[q][s];
            rest[s] = g.freq[s] - head[s];
        }
        const uint64_t bits = block_bits(head, head_length) + block_bits(rest, rest_length);
        if (bits < best) {
            best = bits;
            chosen = q;
            memcpy(first, head, sizeof head);
            memcpy(length, head_length, sizeof head_length);
        }
    }
    *bytes = end_byte[chosen];
    return end_item[chosen];
}

// Writes the first `count` buffered items (`bytes` long, frequencies `freq`,
// code lengths `length`) as one block and keeps the rest for the next.
void write_block(uint32_t count, uint32_t bytes, const uint64_t freq[kHuffSymbols],
                 const uint8_t length[kHuffSymbols]) {
    Bits b = g.bits;
    align(b);
    put(b, 0x01, 8);

    // The code the decoder will build from the transmitted lengths.
    uint64_t weights[kHuffSymbols];
    for (uint32_t s = 0; s < kHuffSymbols; ++s) {
        NUX_CHECK(length[s] <= kHuffMaxLength);
        weights[s] = length[s] == 0 ? 0 : uint64_t{1} << (20 - length[s]);
    }
    HuffTree tree;
    NUX_CHECK(huff_build(weights, &tree));
    for (uint32_t s = 0; s < kHuffSymbols; ++s) NUX_CHECK(tree.depth[s] == length[s]);
    uint64_t codes[kHuffSymbols];
    huff_codes(tree, codes);

    write_table(b, length);
    put(b, count, 16);
    memcpy(g.last_length, length, sizeof g.last_length);
    g.written = true;

    const uint8_t* p = g.items;
    const uint8_t* const end = g.items + bytes;
    while (p < end) {
        const uint32_t word = p[0] | static_cast<uint32_t>(p[1]) << 8;
        const uint32_t symbol = word & ((1u << kExtraShift) - 1);
        const uint32_t n = word >> kExtraShift;
        const uint32_t len = length[symbol];
        const uint64_t code = codes[symbol];
        if (n == 0) {
            put(b, code, len);
            p += 2;
            continue;
        }
        const uint64_t value = load64(p + 2) & (~uint64_t{0} >> (64 - n));
        p += 2 + extra_bytes(n);
        if (len + n <= 32) {
            put(b, code | value << len, len + n);
        } else {
            put(b, code, len);
            if (n <= 32) {
                put(b, value, n);
            } else {
                put(b, value & 0xFFFFFFFF, 32);
                put(b, value >> 32, n - 32);
            }
        }
    }
    g.bits = b;
    for (uint32_t s = 0; s < kHuffSymbols; ++s) g.freq[s] -= freq[s];
    memmove(g.items, g.items + bytes, g.fill - bytes);
    g.fill -= bytes;
    g.count -= count;
}

// Writes a block of the buffered items, ending it where cheapest.
void write_next_block() {
    uint64_t freq[kHuffSymbols];
    uint32_t bytes;
    uint8_t length[kHuffSymbols];
    const uint32_t count = cheapest_end(&bytes, freq, length);
    write_block(count, bytes, freq, length);
}

// Scratch of the length limiter: per level, which items of its list are
// leaves; the weights of the list being made and of the one below.
struct LimitScratch {
    uint8_t leaf[kHuffMaxLength][2 * kHuffSymbols];
    uint32_t size[kHuffMaxLength];
    uint64_t weight[2][2 * kHuffSymbols];
};
LimitScratch g_limit;

}  // namespace

int coder_open(EngineOutput output, void* context, bool ends_by_cost) {
    NUX_CHECK(g_started && !g.open && output != nullptr);
    auto* items = static_cast<uint8_t*>(bmem_alloc(kCoderItemBuffer));
    auto* out = static_cast<uint8_t*>(bmem_alloc(kOutputBuffer));
    if (items == nullptr || out == nullptr) {
        bmem_free(items);
        bmem_free(out);
        return -1;
    }
    g = Coder{};
    g.open = true;
    g.output = output;
    g.context = context;
    g.ends_by_cost = ends_by_cost;
    g.items = items;
    g.bits.out = out;
    return 0;
}

const uint8_t* coder_last_lengths() {
    return g.open && g.written ? g.last_length : nullptr;
}

void coder_item(uint32_t coded_symbol, uint32_t extra_bits, uint64_t extra_value) {
    NUX_CHECK(g.open && !g.finished);
    NUX_CHECK(coded_symbol < kHuffSymbols && extra_bits <= kCoderMaxExtraBits);
    NUX_CHECK(g.count + 1 < kItemCountMax);
    uint8_t* p = g.items + g.fill;
    const uint32_t word = extra_bits << kExtraShift | coded_symbol;
    p[0] = static_cast<uint8_t>(word);
    p[1] = static_cast<uint8_t>(word >> 8);
    // The whole 8 bytes are stored; only the value's own bytes are kept.
    store64(p + 2, extra_bits == 0 ? 0 : extra_value & (~uint64_t{0} >> (64 - extra_bits)));
    g.fill += 2 + extra_bytes(extra_bits);
    ++g.freq[coded_symbol];
    ++g.count;
    if (g.fill > kCoderBlockThreshold) write_next_block();
}

void coder_literals(const uint16_t* symbols, uint32_t count) {
    NUX_CHECK(g.open && !g.finished);
    while (count > 0) {
        // The items that fit before the block is due, in a loop on local
        // copies (stores to the item buffer may alias the coder's fields).
        const uint32_t room = (kCoderBlockThreshold - g.fill) / 2 + 1;
        const uint32_t take = count < room ? count : room;
        NUX_CHECK(g.count + take < kItemCountMax);
        uint8_t* p = g.items + g.fill;
        uint64_t* const freq = g.freq;
        for (uint32_t m = 0; m < take; ++m) {
            const uint32_t symbol = symbols[m];
            NUX_CHECK(symbol < kHuffSymbols);
            p[2 * m] = static_cast<uint8_t>(symbol);
            p[2 * m + 1] = static_cast<uint8_t>(symbol >> 8);
            ++freq[symbol];
        }
        g.fill += 2 * take;
        g.count += take;
        symbols += take;
        count -= take;
        if (g.fill > kCoderBlockThreshold) write_next_block();
    }
}

void coder_finish() {
    NUX_CHECK(g.open && !g.finished);
    while (g.count != 0) write_next_block();
    Bits b = g.bits;
    align(b);
    put(b, 0x00, 8);
    while (b.count > 0) {
        b.out[b.pos++] = static_cast<uint8_t>(b.acc);
        b.acc >>= 8;
        b.count -= 8;
    }
    if (b.pos >= kCoderOutputPiece) hand_out_piece(b);
    if (b.pos > 0) g.output(g.context, b.out, b.pos);
    b.pos = 0;
    g.bits = b;
    g.finished = true;
}

void coder_close() {
    if (!g.open) return;
    bmem_free(g.items);
    bmem_free(g.bits.out);
    g = Coder{};
}

bool coder_is_open() {
    return g.open;
}

// Package-merge: the list of the deepest level holds the leaves by weight;
// each shallower level merges the leaves with the pairs ("packages") of the
// level below. The 2n - 2 cheapest items of the top level select the code:
// a leaf's length is the number of levels at which it is selected, and the
// selected packages of a level select twice their number of items below.
void coder_limit_lengths(const uint64_t freq[kHuffSymbols], uint32_t limit,
                         uint8_t lengths[kHuffSymbols]) {
    uint16_t order[kHuffSymbols];
    uint32_t n = 0;
    for (uint32_t s = 0; s < kHuffSymbols; ++s)
        if (freq[s] != 0) order[n++] = static_cast<uint16_t>(s);
    NUX_CHECK(limit >= 1 && limit <= kHuffMaxLength && n >= 2 && n <= (1u << limit));
    std::sort(order, order + n, [freq](uint16_t a, uint16_t b) {
        return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });

    LimitScratch& x = g_limit;
    uint32_t cur = 0;
    const uint32_t deepest = limit - 1;
    for (uint32_t i = 0; i < n; ++i) {
        x.weight[cur][i] = freq[order[i]];
        x.leaf[deepest][i] = 1;
    }
    x.size[deepest] = n;
    for (uint32_t level = deepest; level-- > 0;) {
        const uint64_t* below = x.weight[cur];
        uint64_t* made = x.weight[cur ^ 1];
        const uint32_t packages = x.size[level + 1] / 2;
        uint32_t i = 0, k = 0, j = 0;
        while (i < n || k < packages) {
            const bool take_leaf =
                k == packages || (i < n && freq[order[i]] <= below[2 * k] + below[2 * k + 1]);
            if (take_leaf) {
                made[j] = freq[order[i++]];
            } else {
                made[j] = below[2 * k] + below[2 * k + 1];
                ++k;
            }
            x.leaf[level][j++] = take_leaf;
        }
        x.size[level] = j;
        cur ^= 1;
    }

    // +1 for the `chosen` lightest leaves of each level, as differences.
    int32_t step[kHuffSymbols + 1] = {};
    uint32_t take = 2 * n - 2;
    for (uint32_t level = 0; level < limit; ++level) {
        NUX_CHECK(take <= x.size[level]);
        uint32_t chosen = 0;
        for (uint32_t j = 0; j < take; ++j) chosen += x.leaf[level][j];
        ++step[0];
        --step[chosen];
        take = 2 * (take - chosen);
    }
    NUX_CHECK(take == 0);
    memset(lengths, 0, kHuffSymbols);
    int32_t length = 0;
    for (uint32_t i = 0; i < n; ++i) {
        length += step[i];
        lengths[order[i]] = static_cast<uint8_t>(length);
    }
}

uint32_t coder_bit_length(uint32_t value) {
    NUX_CHECK(g_started);
    const uint8_t* t = g_tables.bit_length;
    if (value >> 16) return value >> 24 ? 24 + t[value >> 24] : 16 + t[value >> 16];
    return value >> 8 ? 8 + t[value >> 8] : t[value];
}

int three_init() {
    MODULE_ENTER(g_started);
    guard_fill(g_tables.guard_before, sizeof g_tables.guard_before);
    guard_fill(g_tables.guard_after, sizeof g_tables.guard_after);
    g_tables.bit_length[0] = 0;
    for (uint32_t v = 1; v < 256; ++v) g_tables.bit_length[v] = g_tables.bit_length[v / 2] + 1;
    return 0;
}

int three_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_tables.guard_before);
    GUARD_CHECK(g_tables.guard_after);
    coder_close();
    g_started = false;
    return 0;
}
