// The decoder's bit-stream layer: blocks of Huffman-coded items (literals,
// copies, history references) read from an LSB-first bit stream, producing
// symbols into the window and on to the symbol decoder.
//
// Input is kept in a buffer that always holds the unread bytes. While more
// input may follow, items are decoded only while at least 128 unread bits are
// present, which is more than any single item takes, so decoding can stop and
// resume between any two items. At the final feed decoding runs to the end
// byte; an item that would need bits beyond the input is damaged data.
#include "engine/decoder.h"

#include <cstring>

#include "engine/huffman.h"
#include "engine/symbol_decoder.h"
#include "engine/window.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bit reader loads little-endian words"
#endif

namespace {

bool g_started = false;

constexpr uint32_t kInCapacity = 16384;  // input bytes held at once
constexpr uint32_t kInPad = 64;          // zero bytes after the input for wide reads
constexpr uint32_t kItemBitsMax = 128;   // unread bits needed before an item while input follows
constexpr uint32_t kHistory = 4112;      // entries of each history
// The word history is kept in a larger ring, so that a symbol may be written
// to the next slot whether or not it enters the history: that slot is never
// one that an index reaches.
constexpr uint32_t kWordRing = 8192;
constexpr uint64_t kTotalMax = 0x44000000;  // symbols produced, primer included
constexpr uint32_t kPrimerChunk = 2048;     // primer bytes turned into symbols at a time
constexpr uint32_t kPrimerSymbols = 2 * kPrimerChunk + 16;
constexpr uint32_t kCopySlack = 16;  // symbols a copy may write past its end
constexpr uint32_t kShortCopy = 16;  // copies up to this length offer their words one by one

enum class Phase : uint8_t {
    kBlock,    // align, then the block byte (1) or the end byte (0)
    kTable,    // length-table items
    kCount,    // the block's 16-bit item count
    kSymbols,  // coded items
    kDone,     // end byte read or END delivered: nothing more is decoded
};

// Length classes: base length and extra bits.
constexpr uint16_t kLengthBase[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 15, 23, 39, 71, 0, 0};
constexpr uint8_t kLengthBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 15, 15};

struct Decoder {
    bool open;
    bool primer_closed;
    bool histories;
    const uint8_t* dict;
    uint64_t fed;          // engine-stream bytes fed, header included
    uint32_t header_left;  // header bytes still to skip
    Phase phase;

    uint32_t in_len;  // bytes in `in`
    uint32_t bitpos;  // next unread bit of `in`
    uint8_t in[kInCapacity + kInPad];
    uint8_t guard_in[16];

    uint32_t table_index;  // next symbol of the length table
    uint8_t previous;      // previous length of the table
    uint32_t remaining;    // coded items left in the block
    uint8_t lengths[kHuffSymbols];
    HuffDecoder code;  // its lookup table is read directly by the item loop
    uint8_t guard_code[16];

    uint32_t d1, d2;  // last two distances, 0 = none yet

    uint16_t words[kWordRing];  // word history ring, 0 = empty
    uint32_t word_next;
    uint32_t match_position[kHistory];  // match history ring: position, length (0 = empty)
    uint16_t match_length[kHistory];
    uint32_t match_next;
    uint8_t guard_history[16];

    uint16_t gather[kSymGather];  // produced symbols waiting for the symbol decoder
    uint32_t gather_fill;
    uint8_t guard_gather[16];

    uint8_t primer[kPrimerChunk];  // primer bytes waiting for the dictionary's transform
    uint32_t primer_fill;
    uint16_t primer_symbols[kPrimerSymbols];
    uint8_t guard_primer[16];
};
Decoder g;

[[noreturn]] void bad() {
    sd_bad_data();
}

inline uint64_t peek(uint32_t pos) {
    uint64_t word;
    memcpy(&word, g.in + (pos >> 3), 8);
    return word >> (pos & 7);
}

// The next n bits (n <= 32), advancing pos.
inline uint32_t take(uint32_t& pos, uint32_t n) {
    const uint32_t value = static_cast<uint32_t>(peek(pos) & ((uint64_t{1} << n) - 1));
    pos += n;
    return value;
}

void word_push(uint16_t symbol) {
    g.words[g.word_next] = symbol;
    g.word_next = (g.word_next + 1) & (kWordRing - 1);
}

void match_push(uint32_t position, uint32_t length) {
    g.match_position[g.match_next] = position;
    g.match_length[g.match_next] = static_cast<uint16_t>(length);
    if (++g.match_next == kHistory) g.match_next = 0;
}

// Index i of a history: the entry i back from the newest.
inline uint32_t history_slot(uint32_t next, uint32_t i) {
    return next >= i ? next - i : next + kHistory - i;
}

void finish_gather() {
    sd_decode(g.gather, g.gather_fill, true);
    g.gather_fill = 0;
    g.phase = Phase::kDone;
}

// The gather buffer is full: decode it, keeping what waits for more symbols.
void gather_full() {
    const uint32_t used = sd_decode(g.gather, kSymGather, false);
    if (sd_ended()) {
        g.phase = Phase::kDone;
        return;
    }
    NUX_CHECK(used > 0);  // a full buffer that cannot be decoded is damaged data
    g.gather_fill = kSymGather - used;
    memmove(g.gather, g.gather + used, g.gather_fill * sizeof(uint16_t));
}

// One produced symbol (literal or word-history reference).
inline void emit(uint16_t symbol) {
    if (g_win.total >= kTotalMax) bad();
    win_put(symbol);
    if (symbol >= SYM_HISTORY_MIN && g.histories) word_push(symbol);
    g.gather[g.gather_fill++] = symbol;
    if (g.gather_fill == kSymGather) gather_full();
}

// Whether any of the symbols is above 00FF (four at a time).
inline bool any_above_byte(const uint16_t* s, uint32_t n) {
    uint64_t high = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t group;
        memcpy(&group, s + i, 8);
        high |= group;
    }
    for (; i < n; ++i) high |= s[i];
    return (high & 0xFF00FF00FF00FF00ull) != 0;
}

// A copy of `length` symbols from `distance` back (0: no distance yet).
void copy(uint32_t distance, uint32_t length) {
    if (distance == 0 || distance > win_max_distance()) bad();
    if (g_win.total + length > kTotalMax) bad();
    const uint32_t position = static_cast<uint32_t>(g_win.total);
    bool word = false;  // a copied symbol enters the word history
    for (uint32_t left = length; left > 0;) {
        uint32_t piece = kSymGather - g.gather_fill;
        if (piece > left) piece = left;
        uint16_t* out = g.gather + g.gather_fill;
        win_copy(distance, piece, out);
        if (any_above_byte(out, piece)) {
            for (uint32_t i = 0; i < piece; ++i) {
                if (out[i] < SYM_HISTORY_MIN) continue;
                word = true;
                if (g.histories) word_push(out[i]);
            }
        }
        g.gather_fill += piece;
        left -= piece;
        if (g.gather_fill == kSymGather) {
            gather_full();
            if (g.phase == Phase::kDone) return;
        }
    }
    if (g.histories && (length > 3 || (length >= 2 && word))) match_push(position, length);
}

// Reads one item of the length table.
void table_item(uint32_t& pos) {
    const uint32_t c = take(pos, 3);
    uint32_t repeat = 0;
    uint8_t length = 0;
    switch (c) {
        case 0:
            break;
        case 1:
        case 2:
        case 3:
        case 4:
            length = static_cast<uint8_t>(c + 7);
            break;
        case 5:
            repeat = take(pos, 2) + 2;
            break;
        case 6:
            repeat = take(pos, 12);
            break;
        default: {
            const uint32_t m = take(pos, 4);
            if (m == 0) bad();
            length = static_cast<uint8_t>(m <= 7 ? m : m + 4);
            break;
        }
    }
    if (pos > g.in_len * 8) bad();
    if (c == 5 || c == 6) {
        if (g.table_index == 0 || g.table_index + repeat > kHuffSymbols) bad();
        memset(g.lengths + g.table_index, g.previous, repeat);
        g.table_index += repeat;
        g.previous = 0;
    } else {
        g.lengths[g.table_index++] = length;
        g.previous = length;
    }
}

// Produced symbols while no boundary is near go straight to the window ring;
// they are copied on to the gather buffer when the sink is stored. `end` is
// the ring position of the next boundary: the end of the window unit, a full
// gather buffer, or the symbol-count limit. The globals are brought up to
// date (sink_store) before anything else looks at them.
struct Sink {
    uint16_t* to;    // ring position of the next symbol
    uint16_t* base;  // `to` when loaded
    uint16_t* end;
};

inline Sink sink_load() {
    Sink k;
    k.to = k.base = g_win.ring + g_win.next;
    uint64_t room = g_win.unit_room;
    if (room > kSymGather - g.gather_fill) room = kSymGather - g.gather_fill;
    const uint64_t left = g_win.total < kTotalMax ? kTotalMax - g_win.total : 0;
    if (room > left) room = left;
    k.end = k.to + room;
    return k;
}

inline void sink_store(const Sink& k) {
    const auto produced = static_cast<uint32_t>(k.to - k.base);
    memcpy(g.gather + g.gather_fill, k.base, size_t{produced} * 2);
    g_win.next += produced;
    g_win.unit_room -= produced;
    g_win.total += produced;
    g.gather_fill += produced;
}

// A copy of `length` symbols from `distance` back to the ring at `to`, the
// source at `from`: either before `to` in the ring (from == to - distance),
// or, for a distance of at least kWinUnitSymbols, in the ring's previous lap
// after `to`, where the source and kCopySlack + 8 symbols after it lie before
// the ring's end. At least length + kCopySlack symbols are free after `to`
// (up to kCopySlack - 1 more symbols are written).
// Returns true when a copied symbol enters the word history (always false
// when the histories are not kept).
inline bool copy_near(uint16_t* to, const uint16_t* from, uint32_t distance, uint32_t length) {
    uint64_t high = 0;  // OR of the symbols copied (and of a few more)
    if (distance >= 8) {
        // Eight at a time: each group lies wholly before what it fills. Short
        // copies always take two groups, so their length costs no branch.
        const uint32_t groups_end = length > 2 * 8 ? length : 2 * 8;
        for (uint32_t i = 0; i < groups_end; i += 8) {
            uint64_t a, b;
            memcpy(&a, from + i, 8);
            memcpy(&b, from + i + 4, 8);
            memcpy(to + i, &a, 8);
            memcpy(to + i + 4, &b, 8);
            high |= a | b;
        }
    } else if (distance >= 4) {
        for (uint32_t i = 0; i < length; i += 4) {
            uint64_t a;
            memcpy(&a, from + i, 8);
            memcpy(to + i, &a, 8);
            high |= a;
        }
    } else if (distance == 1) {
        const uint64_t a = uint64_t{from[0]} * 0x0001000100010001ull;
        for (uint32_t i = 0; i < length; i += 4) memcpy(to + i, &a, 8);
        high = a;
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            const uint16_t symbol = from[i];
            to[i] = symbol;
            high |= symbol;
        }
    }
    // Without histories whether a symbol enters does not matter.
    if ((high & 0xFF00FF00FF00FF00ull) == 0 || !g.histories) return false;
    uint32_t next = g.word_next;
    if (length <= kShortCopy) {
        // A short copy of text mixes words and bytes unpredictably: one symbol
        // at a time without a branch on its kind.
        uint32_t entered = 0;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t symbol = to[i];
            const uint32_t enters = symbol >= SYM_HISTORY_MIN;
            g.words[next] = static_cast<uint16_t>(symbol);
            next = (next + enters) & (kWordRing - 1);
            entered |= enters;
        }
        g.word_next = next;
        return entered != 0;
    }
    // Four at a time: the lanes of symbols from 0108 on, found by adding
    // 7EF8 to the low 15 bits.
    uint64_t entered = 0;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint64_t group;
        memcpy(&group, to + i, 8);
        const uint64_t enters =
            (group | ((group & 0x7FFF7FFF7FFF7FFFull) + 0x7EF87EF87EF87EF8ull)) &
            0x8000800080008000ull;
        if (enters == 0) continue;
        entered |= enters;
        if (enters == 0x8000800080008000ull && next + 4 <= kWordRing) {
            memcpy(g.words + next, &group, 8);
            next = (next + 4) & (kWordRing - 1);
            continue;
        }
        for (uint32_t j = i; j < i + 4; ++j) {
            // Written to the next slot; moves the slot on when it enters.
            g.words[next] = to[j];
            next = (next + (to[j] >= SYM_HISTORY_MIN)) & (kWordRing - 1);
        }
    }
    for (; i < length; ++i) {
        entered |= to[i] >= SYM_HISTORY_MIN;
        g.words[next] = to[i];
        next = (next + (to[i] >= SYM_HISTORY_MIN)) & (kWordRing - 1);
    }
    g.word_next = next;
    return entered != 0;
}

// Where a copy can be made by copy_near, away from any boundary: at least
// one symbol back and no farther back than the reach, with length +
// kCopySlack symbols before `end` (the unit's end, a full gather buffer or the
// symbol-count limit). Sources in the ring's current lap (no farther back than
// the symbols it holds) and, from kWinUnitSymbols back on, sources in its
// previous lap that do not run into the ring's end; nullptr for any other copy.
// A previous-lap source is still held: it is no farther back than the ring's
// size less one unit, so neither this copy nor its slack writes over it.
inline const uint16_t* near_source(const Sink& k, uint32_t distance, uint32_t length) {
    if (length + kCopySlack > static_cast<uint32_t>(k.end - k.to) || distance > g_win.reach)
        return nullptr;
    const auto back = static_cast<uint32_t>(k.to - g_win.ring);  // symbols before `to`
    if (distance - 1 < back) return k.to - distance;
    // The ring's previous lap: the ring is full once a lap has been written.
    if (distance < kWinUnitSymbols || distance > g_win.ring_size - kWinUnitSymbols ||
        g_win.total < g_win.ring_size)
        return nullptr;
    const uint32_t at = back + g_win.ring_size - distance;  // ring index of the source
    if (at + length + kCopySlack + 8 > g_win.ring_size) return nullptr;
    return g_win.ring + at;
}

// The item loop's bit reader: the bits from `pos` on, `have` of them valid
// (a load gives at least 56).
struct BitCursor {
    uint64_t bits;
    uint32_t have;
    uint32_t pos;
};

inline void need(BitCursor& b, uint32_t n) {
    if (b.have < n) {
        b.bits = peek(b.pos);
        b.have = 56;
    }
}

inline void skip(BitCursor& b, uint32_t n) {
    b.bits >>= n;
    b.have -= n;
    b.pos += n;
}

inline uint32_t field(BitCursor& b, uint32_t n) {
    const auto value = static_cast<uint32_t>(b.bits & ((uint64_t{1} << n) - 1));
    skip(b, n);
    return value;
}

// Decodes coded items while bits allow; `soft` is the last bit position at
// which an item may start, `hard` the end of the input.
void symbols(uint32_t& pos_io, uint32_t soft, uint32_t hard) {
    uint32_t pos = pos_io;
    uint32_t remaining = g.remaining;
    if (remaining == 0 || pos > soft) return;
    // The distances: D1 is d1; D2 is d2 right after the item that set d1
    // (the one that left `set_at` items to go), else d1, as every item sets D2
    // to the D1 before it.
    uint32_t d1 = g.d1;
    uint32_t d2 = g.d2;
    uint32_t set_at = remaining;
    // Symbols from this value on enter the word history.
    const uint32_t enter = g.histories ? SYM_HISTORY_MIN : 0x10000;
    Sink k = sink_load();
    bool stop = false;
    // Writes a symbol to the word history's next slot and moves the slot on
    // when the symbol enters the history; the next slot is never one that an
    // index reaches.
    auto offer = [enter](uint32_t symbol) {
        g.words[g.word_next] = static_cast<uint16_t>(symbol);
        g.word_next = (g.word_next + (symbol >= enter)) & (kWordRing - 1);
    };
    BitCursor b{0, 0, pos};
    for (;;) {
        // A code takes at most kHuffMaxDepth bits, its extra bits at most 44.
        need(b, kHuffLookupBits);
        const uint32_t entry = g.code.lookup[b.bits & (kHuffLookupSize - 1)];
        uint32_t s = huff_entry_node(entry);
        if (s < 264 && k.to != k.end) {
            // The most common item: a short literal with room for it.
            // Below 0108: it does not enter the word history.
            skip(b, huff_entry_bits(entry));
            if (b.pos <= soft) {
                *k.to++ = static_cast<uint16_t>(s);
                if (--remaining != 0 && k.to != k.end) continue;
            } else {
                // Past `soft` only the final input may go, and not past its end.
                if (b.pos > hard) bad();
                *k.to++ = static_cast<uint16_t>(s);
                --remaining;
            }
        } else if (s - 264 < 8 && k.to != k.end) {
            // A literal with 13 extra bits, in text mostly a word code: the
            // next most common item. It may enter the word history.
            skip(b, huff_entry_bits(entry));
            need(b, 13);
            const uint32_t symbol = (s - 264) << 13 | field(b, 13);
            // Past `soft` only the final input may go, and not past its end.
            if (b.pos > hard) bad();
            *k.to++ = static_cast<uint16_t>(symbol);
            offer(symbol);
            --remaining;
        } else {
            uint32_t taken = huff_entry_bits(entry);
            if (s >= kHuffSymbols) {
                need(b, kHuffMaxDepth);
                do {
                    s = g.code.child[s - kHuffSymbols][(b.bits >> taken) & 1];
                    ++taken;
                } while (s >= kHuffSymbols);
            }
            skip(b, taken);

            // The item: a symbol to produce, or a copy.
            uint16_t symbol = 0;
            bool is_copy = false;
            uint32_t distance = 0;
            uint32_t length = 0;
            if (s < 264) {
                symbol = static_cast<uint16_t>(s);
            } else {
                need(b, 44);
                if (s < 272) {
                    symbol = static_cast<uint16_t>((s - 264) << 13 | field(b, 13));
                } else if (s < 288) {
                    const uint32_t cls = s - 272;
                    length = kLengthBase[cls] + field(b, kLengthBits[cls]);
                    is_copy = true;
                    distance = set_at == remaining ? d2 : d1;
                    d2 = d1;
                    d1 = distance;
                    set_at = remaining - 1;
                } else {
                    const uint32_t c = (s - 288) >> 4;
                    const uint32_t kind = (s - 288) & 15;
                    if (kind == 0 || kind == 15) {
                        const uint32_t index = (uint32_t{1} << c) + field(b, c);
                        if (!g.histories || index > kHistory) bad();
                        if (kind == 0) {
                            symbol = g.words[(g.word_next - index) & (kWordRing - 1)];
                            if (symbol == 0) bad();
                        } else {
                            const uint32_t slot = history_slot(g.match_next, index);
                            length = g.match_length[slot];
                            if (length == 0) bad();
                            is_copy = true;
                            const uint64_t total =
                                g_win.total + static_cast<uint64_t>(k.to - k.base);
                            distance = static_cast<uint32_t>(total - g.match_position[slot]);
                        }
                    } else {
                        length = kLengthBase[kind] + field(b, kLengthBits[kind]);
                        is_copy = true;
                        distance = (uint32_t{1} << c) + field(b, c);
                        d2 = d1;
                        d1 = distance;
                        set_at = remaining - 1;
                    }
                }
            }
            // Past `soft` only the final input may go, and not past its end.
            if (b.pos > hard) bad();
            --remaining;

            if (!is_copy) {
                if (k.to != k.end) {
                    *k.to++ = symbol;
                    offer(symbol);
                } else {
                    sink_store(k);
                    emit(symbol);
                    k = sink_load();
                    if (g.phase == Phase::kDone) {
                        stop = true;
                        break;
                    }
                }
            } else if (const uint16_t* from = near_source(k, distance, length)) {
                const bool word = copy_near(k.to, from, distance, length);
                const uint64_t total = g_win.total + static_cast<uint64_t>(k.to - k.base);
                k.to += length;
                if (g.histories && (length > 3 || (length >= 2 && word)))
                    match_push(static_cast<uint32_t>(total), length);
            } else {
                // Any other copy the long way, after the checks.
                sink_store(k);
                copy(distance, length);
                k = sink_load();
                if (g.phase == Phase::kDone) {
                    stop = true;
                    break;
                }
            }
        }
        // A full gather buffer is decoded at once.
        if (k.to == k.end) {
            sink_store(k);
            if (g.gather_fill == kSymGather) gather_full();
            k = sink_load();
            if (g.phase == Phase::kDone) {
                stop = true;
                break;
            }
        }
        if (remaining == 0 || b.pos > soft) break;
    }
    sink_store(k);
    g.remaining = remaining;
    g.d1 = d1;
    g.d2 = set_at == remaining ? d2 : d1;
    pos_io = b.pos;
    if (remaining == 0 && !stop) g.phase = Phase::kBlock;
}

// Decodes what the input allows. With `final` the input is complete: decoding
// goes on to the end byte.
void run(bool final) {
    const uint32_t hard = g.in_len * 8;
    if (!final && hard < kItemBitsMax) return;
    const uint32_t soft = final ? hard : hard - kItemBitsMax;
    uint32_t pos = g.bitpos;
    while (g.phase != Phase::kDone && pos <= soft) {
        switch (g.phase) {
            case Phase::kBlock: {
                pos = (pos + 7) & ~7u;
                const uint32_t byte = take(pos, 8);
                if (pos > hard) bad();
                if (byte == 0) {
                    g.bitpos = pos;
                    finish_gather();
                    return;
                }
                if (byte != 1) bad();
                g.phase = Phase::kTable;
                g.table_index = 0;
                g.previous = 0;
                break;
            }
            case Phase::kTable:
                while (g.table_index < kHuffSymbols && pos <= soft) table_item(pos);
                if (g.table_index == kHuffSymbols) {
                    if (!huff_decoder_build(g.lengths, &g.code)) bad();
                    g.phase = Phase::kCount;
                }
                break;
            case Phase::kCount:
                g.remaining = take(pos, 16);
                if (pos > hard || g.remaining == 0) bad();
                g.phase = Phase::kSymbols;
                break;
            case Phase::kSymbols:
                symbols(pos, soft, hard);
                break;
            case Phase::kDone:
                break;
        }
    }
    g.bitpos = pos;
    if (final && g.phase != Phase::kDone) bad();
}

// Drops the bytes already read, keeping the partly read one.
void compact() {
    const uint32_t used = g.bitpos >> 3;
    g.in_len -= used;
    memmove(g.in, g.in + used, g.in_len);
    g.bitpos &= 7;
    memset(g.in + g.in_len, 0, kInPad);
}

void primer_symbol(uint16_t symbol) {
    if (g_win.total >= kTotalMax) bad();
    win_put(symbol);
    if (symbol >= SYM_HISTORY_MIN && g.histories) word_push(symbol);
}

// Turns the waiting primer bytes into symbols as the encoder did.
void primer_flush() {
    if (g.primer_fill == 0) return;
    const uint32_t n =
        symbol_layer_chunk(g.dict, g.primer, g.primer_fill, g.primer_symbols, kPrimerSymbols);
    NUX_CHECK(n <= kPrimerSymbols);
    for (uint32_t i = 0; i < n; ++i) primer_symbol(g.primer_symbols[i]);
    g.primer_fill = 0;
}

void primer_close() {
    if (g.primer_closed) return;
    primer_flush();
    g.primer_closed = true;
}

void release() {
    win_close();
    sd_close();
    g.open = false;
    g.dict = nullptr;
}

}  // namespace

int dec_header_read(const uint8_t* bytes, uint32_t length, DecHeader* header) {
    if (length < kDecHeaderSize) return -2;
    header->level = bytes[1];
    header->window_value = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    header->flags = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    if (header->level > kDecFormatLevel || header->window_value > kDecWindowValueMax) return -3;
    return 0;
}

int dec_open(const uint8_t* first, uint32_t length, const uint8_t* dictionary,
             EngineConsumer consumer, void* context) {
    NUX_CHECK(!g.open && first != nullptr && consumer != nullptr);
    DecHeader header;
    const int result = dec_header_read(first, length, &header);
    if (result != 0) return result;
    const bool use_dictionary = (header.flags & DEC_NO_DICTIONARY) == 0;
    NUX_CHECK(!use_dictionary || dictionary != nullptr);
    if (win_open(win_units_for(header.window_value)) != 0) return -1;

    g.open = true;
    g.primer_closed = false;
    g.histories = (header.flags & DEC_NO_HISTORIES) == 0;
    g.dict = use_dictionary ? dictionary : nullptr;
    g.fed = 0;
    g.header_left = kDecHeaderSize;
    g.phase = Phase::kBlock;
    g.in_len = 0;
    g.bitpos = 0;
    memset(g.in, 0, kInPad);
    g.remaining = 0;
    g.d1 = g.d2 = 0;
    memset(g.words, 0, sizeof g.words);
    memset(g.match_length, 0, sizeof g.match_length);
    g.word_next = g.match_next = 0;
    g.gather_fill = 0;
    g.primer_fill = 0;
    sd_open(g.dict, consumer, context);
    return 0;
}

void dec_primer(const void* data, uint32_t count) {
    NUX_CHECK(g.open && !g.primer_closed);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (g.dict == nullptr) {
        for (uint32_t i = 0; i < count; ++i) primer_symbol(bytes[i]);
        return;
    }
    while (count > 0) {
        uint32_t n = kPrimerChunk - g.primer_fill;
        if (n > count) n = count;
        memcpy(g.primer + g.primer_fill, bytes, n);
        g.primer_fill += n;
        bytes += n;
        count -= n;
        if (g.primer_fill == kPrimerChunk) primer_flush();
    }
}

void dec_primer_event(uint16_t code) {
    NUX_CHECK(g.open && !g.primer_closed);
    if (code == EVENT_BEGIN) {
        primer_close();
        return;
    }
    primer_flush();
    primer_symbol(code);
}

void dec_feed(const uint8_t* bytes, uint32_t count) {
    NUX_CHECK(g.open);
    primer_close();
    g.fed += count;
    const uint32_t skip = count < g.header_left ? count : g.header_left;
    g.header_left -= skip;
    bytes += skip;
    count -= skip;
    while (count > 0 && g.phase != Phase::kDone) {
        uint32_t n = kInCapacity - g.in_len;
        if (n > count) n = count;
        memcpy(g.in + g.in_len, bytes, n);
        g.in_len += n;
        bytes += n;
        count -= n;
        run(false);
        compact();
    }
}

uint64_t dec_close(bool abandon) {
    NUX_CHECK(g.open);
    if (!abandon && g.phase != Phase::kDone) {
        primer_close();
        if (g.header_left > 0) bad();
        run(true);
    }
    const uint64_t fed = g.fed;
    release();
    return fed;
}

bool dec_is_open() {
    return g.open;
}

bool dec_finished() {
    return g.open && g.phase == Phase::kDone;
}

int seven_init() {
    MODULE_ENTER(g_started);
    guard_fill(g.guard_in, sizeof g.guard_in);
    guard_fill(g.guard_code, sizeof g.guard_code);
    guard_fill(g.guard_history, sizeof g.guard_history);
    guard_fill(g.guard_gather, sizeof g.guard_gather);
    guard_fill(g.guard_primer, sizeof g.guard_primer);
    return 0;
}

int seven_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g.guard_in);
    GUARD_CHECK(g.guard_code);
    GUARD_CHECK(g.guard_history);
    GUARD_CHECK(g.guard_gather);
    GUARD_CHECK(g.guard_primer);
    if (g.open) release();
    g_started = false;
    return 0;
}
