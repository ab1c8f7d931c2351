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

constexpr uint32_t kInCapacity = 16384;     // input bytes held at once
constexpr uint32_t kInPad = 64;             // zero bytes after the input for wide reads
constexpr uint32_t kItemBitsMax = 128;      // unread bits needed before an item while input follows
constexpr uint32_t kHistory = 4112;         // entries of each history
constexpr uint64_t kTotalMax = 0x44000000;  // symbols produced, primer included
constexpr uint32_t kPrimerChunk = 2048;     // primer bytes turned into symbols at a time
constexpr uint32_t kPrimerSymbols = 2 * kPrimerChunk + 16;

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
    HuffDecoder code;
    uint8_t guard_code[16];

    uint32_t d1, d2;  // last two distances, 0 = none yet

    uint16_t words[kHistory];  // word history ring, 0 = empty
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
    if (++g.word_next == kHistory) g.word_next = 0;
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

// Decodes coded items while bits allow; `soft` is the last bit position at
// which an item may start, `hard` the end of the input.
void symbols(uint32_t& pos, uint32_t soft, uint32_t hard) {
    const HuffDecoder& code = g.code;
    // Bits from pos on, `have` of them valid: runs of short literal codes are
    // read from one load.
    uint64_t word = 0;
    uint32_t have = 0;
    while (g.remaining > 0 && pos <= soft) {
        if (have < kHuffLookupBits) {
            word = peek(pos);
            have = 56;
        }
        const uint32_t entry = code.lookup[word & (kHuffLookupSize - 1)];
        uint32_t s = huff_entry_node(entry);
        const uint32_t bits = huff_entry_bits(entry);
        pos += bits;
        if (s < 264) {
            word >>= bits;
            have -= bits;
            --g.remaining;
            if (pos > hard) bad();
            emit(static_cast<uint16_t>(s));
            g.d2 = g.d1;
            if (g.phase == Phase::kDone) return;
            continue;
        }
        have = 0;
        while (s >= kHuffSymbols) {
            const uint32_t bit = (g.in[pos >> 3] >> (pos & 7)) & 1;
            ++pos;
            s = code.child[s - kHuffSymbols][bit];
        }
        --g.remaining;

        if (s < 264) {
            if (pos > hard) bad();
            emit(static_cast<uint16_t>(s));
            g.d2 = g.d1;
        } else if (s < 272) {
            const uint32_t low = take(pos, 13);
            if (pos > hard) bad();
            emit(static_cast<uint16_t>((s - 264) << 13 | low));
            g.d2 = g.d1;
        } else if (s < 288) {
            const uint32_t cls = s - 272;
            const uint32_t length = kLengthBase[cls] + take(pos, kLengthBits[cls]);
            if (pos > hard) bad();
            const uint32_t distance = g.d2;
            copy(distance, length);
            g.d2 = g.d1;
            g.d1 = distance;
        } else {
            const uint32_t k = (s - 288) >> 4;
            const uint32_t kind = (s - 288) & 15;
            if (kind == 0 || kind == 15) {
                const uint32_t index = (uint32_t{1} << k) + take(pos, k);
                if (pos > hard) bad();
                if (!g.histories || index > kHistory) bad();
                if (kind == 0) {
                    const uint16_t symbol = g.words[history_slot(g.word_next, index)];
                    if (symbol == 0) bad();
                    emit(symbol);
                } else {
                    const uint32_t slot = history_slot(g.match_next, index);
                    const uint32_t length = g.match_length[slot];
                    if (length == 0) bad();
                    copy(static_cast<uint32_t>(g_win.total - g.match_position[slot]), length);
                }
                g.d2 = g.d1;
            } else {
                const uint32_t length = kLengthBase[kind] + take(pos, kLengthBits[kind]);
                const uint32_t distance = (uint32_t{1} << k) + take(pos, k);
                if (pos > hard) bad();
                copy(distance, length);
                g.d2 = g.d1;
                g.d1 = distance;
            }
        }
        if (g.phase == Phase::kDone) return;
    }
    if (g.remaining == 0) g.phase = Phase::kBlock;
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
