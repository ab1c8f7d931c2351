#include "engine/symbol_layer.h"

#include <array>
#include <cstring>

#include "engine/decoder.h"
#include "engine/dictionary.h"
#include "engine/symbol_decoder.h"
#include "engine/word_transform.h"
#include "memory/heap.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;

constexpr uint32_t kSegment = 1024;  // bytes examined from one starting offset
constexpr uint32_t kStep = 32;       // advance of the starting offset when nothing is found
constexpr uint32_t kSeed = 32;       // where a region's first window is tried in a segment

// 16-bit text: windows of 8 units (16 bytes); a region of at least 64 bytes.
constexpr uint32_t kTextWindow = 16;
constexpr uint32_t kTextSegmentMin = 58;  // the window end limit must be 50 past the start
constexpr uint32_t kTextSpanMin = 48;     // window starts of the first and last unit apart

// Stereo tables: windows of five 4-byte records (20 bytes); a region of at
// least 32 bytes (eight records).
constexpr uint32_t kRecord = 4;
constexpr uint32_t kStereoWindow = 20;
constexpr uint32_t kStereoSegmentMin = 64;  // the window end limit must be 56 past the start
constexpr uint32_t kStereoSpanMin = 12;
constexpr uint32_t kStereoSeeds = 4;  // seeds at 32, 33, 34 and 35

// The bytes that make a sample value look like text: a, A, e, E, s, S, i, I,
// space and the full stop.
constexpr std::array<bool, 256> kTextCharacters = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'a', 'A', 'e', 'E', 's', 'S', 'i', 'I', ' ', '.'}) t[c] = true;
    return t;
}();

struct Layer {
    bool open;
    const uint8_t* dict;
    const DictIndex* index;  // of dict, or nullptr: words are searched in dict itself
    SymbolSink sink;
    void* context;
    uint8_t* chunk;     // kSymChunk bytes
    uint32_t fill;      // bytes waiting in chunk
    uint16_t* symbols;  // kSymChunk symbols
};
Layer g_layer;

// The index of the word search, made from the dictionary of an open and kept
// for the next one: the engine opens every stream with the same dictionary.
struct IndexCache {
    void* block;
    DictIndex* index;
};
IndexCache g_index;

void index_release() {
    bmem_free(g_index.block);
    g_index = IndexCache{};
}

// The index of `dict`, or nullptr when there is no memory for one or the
// dictionary can have none (the words are then searched in the dictionary
// itself, with the same result).
const DictIndex* index_of(const uint8_t* dict) {
    if (g_index.index != nullptr && dict_index_from(g_index.index, dict)) return g_index.index;
    index_release();
    const uint32_t bytes = dict_index_bytes(dict);
    if (bytes == 0) return nullptr;
    void* block = bmem_alloc(bytes);
    if (block == nullptr) return nullptr;
    DictIndex* index = dict_index_build(dict, block, bytes);
    NUX_CHECK(index != nullptr);
    g_index = IndexCache{block, index};
    return index;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline uint16_t load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A 16-bit text window at p: every odd byte 0, at most two even bytes 0.
bool text_window(const uint8_t* p) {
    constexpr uint64_t kOdd = 0xFF00FF00FF00FF00ull;
    const uint64_t low = load64(p);
    const uint64_t high = load64(p + 8);
    if ((low | high) & kOdd) return false;
    // Each 16-bit unit now holds one even byte; adding 0x7FFF sets the unit's
    // top bit unless the byte is 0. Summing those bits counts the even bytes
    // that are not 0.
    constexpr uint64_t kAdd = 0x7FFF7FFF7FFF7FFFull;
    constexpr uint64_t kTop = 0x8000800080008000ull;
    const uint64_t units = (((low + kAdd) & kTop) >> 15) + (((high + kAdd) & kTop) >> 15);
    const uint32_t nonzero = static_cast<uint32_t>((units * 0x0001000100010001ull) >> 48);
    return nonzero + 2 >= kTextWindow / 2;
}

// The change from one sample value to the next as a signed byte step, or
// false when it does not fit one.
inline bool step_fits(uint16_t from, uint16_t to, uint8_t* low) {
    const uint16_t d = static_cast<uint16_t>(to - from);
    *low = static_cast<uint8_t>(d);
    return d < 0x80 || d >= 0xFF80;
}

inline bool looks_like_text(uint16_t value) {
    return value < 256 && kTextCharacters[value];
}

// A stereo window at p: five records of two little-endian 16-bit values. Over
// the four pairs of neighbouring records, at most one of the sixteen values
// looked at (the middle records count twice) is a text byte, every change of
// either value fits a signed byte, and no pair leaves both values unchanged.
[[gnu::always_inline]] inline bool stereo_window(const uint8_t* p) {
    uint32_t texty = 0;
    uint16_t a0 = load16(p);
    uint16_t b0 = load16(p + 2);
    for (uint32_t r = 1; r < 5; ++r) {
        const uint16_t a1 = load16(p + r * kRecord);
        const uint16_t b1 = load16(p + r * kRecord + 2);
        uint8_t da;
        uint8_t db;
        if (!step_fits(a0, a1, &da) || !step_fits(b0, b1, &db)) return false;
        if (da == 0 && db == 0) return false;
        texty +=
            looks_like_text(a0) + looks_like_text(b0) + looks_like_text(a1) + looks_like_text(b1);
        if (texty > 1) return false;
        a0 = a1;
        b0 = b1;
    }
    return true;
}

// The transform of one chunk into `out`.
struct ChunkWork {
    const uint8_t* dict;
    const DictIndex* index;  // of dict, or nullptr
    const uint8_t* bytes;
    uint32_t pending;  // first byte not yet turned into symbols
    uint16_t* out;
    uint32_t count;  // symbols written
};

// Bytes through the word transform.
uint32_t words(const ChunkWork& w, const uint8_t* bytes, uint32_t count, uint16_t* out) {
    return w.index != nullptr ? words_transform_indexed(w.index, bytes, count, out)
                              : words_transform(w.dict, bytes, count, out);
}

// Sends the bytes from the pending start to `end` through the word transform.
void words_up_to(ChunkWork& w, uint32_t end) {
    w.count += words(w, w.bytes + w.pending, end - w.pending, w.out + w.count);
}

// Looks for 16-bit text in the segment [s, s + m); on success the bytes before
// the region and the region itself are turned into symbols.
bool text_test(ChunkWork& w, uint32_t s, uint32_t m) {
    if (m < kTextSegmentMin) return false;
    const uint8_t* b = w.bytes;
    const uint32_t e = s + m - 8;
    uint32_t x = s + kSeed;
    if (!text_window(b + x)) {
        ++x;
        if (!text_window(b + x)) return false;
    }
    uint32_t a = x;
    while (a > s + 2 && text_window(b + a - 2)) a -= 2;
    uint32_t f = x;
    while (f + 20 < e && text_window(b + f + 4)) f += 4;
    while (f + 18 < e && text_window(b + f + 2)) f += 2;
    if (f - a < kTextSpanMin) return false;

    words_up_to(w, a);
    const uint32_t end = f + kTextWindow;
    w.pending = end;
    uint8_t text[kSegment / 2];
    uint32_t n = 0;
    for (uint32_t i = a; i < end; i += 2) text[n++] = b[i];
    w.out[w.count++] = SYM_TEXT16;
    w.count += words(w, text, n, w.out + w.count);
    w.out[w.count++] = SYM_TEXT16;
    return true;
}

// Looks for a stereo sample table in the segment [s, s + m); on success the
// bytes before the table and the table itself are turned into symbols: the
// first record's four bytes, the steps of the first values, the steps of the
// second values.
bool stereo_test(ChunkWork& w, uint32_t s, uint32_t m) {
    if (m < kStereoSegmentMin) return false;
    const uint8_t* b = w.bytes;
    const uint32_t e = s + m - 8;
    uint32_t x = s + kSeed;
    while (!stereo_window(b + x)) {
        if (++x == s + kSeed + kStereoSeeds) return false;
    }
    uint32_t p = x;
    while (p > s + kRecord && stereo_window(b + p - kRecord)) p -= kRecord;
    uint32_t f = x;
    while (f + 24 < e && stereo_window(b + f + kRecord)) f += kRecord;
    if (f - p < kStereoSpanMin) return false;

    words_up_to(w, p);
    const uint32_t end = f + kStereoWindow;
    w.pending = end;
    const uint32_t records = (end - p) / kRecord;
    uint16_t* out = w.out + w.count;
    *out++ = SYM_STEREO;
    for (uint32_t i = 0; i < kRecord; ++i) *out++ = b[p + i];
    uint16_t* second = out + (records - 1);
    for (uint32_t r = 1; r < records; ++r) {
        const uint8_t* at = b + p + r * kRecord;
        *out++ = static_cast<uint8_t>(load16(at) - load16(at - kRecord));
        *second++ = static_cast<uint8_t>(load16(at + 2) - load16(at - kRecord + 2));
    }
    *second++ = SYM_STEREO;
    w.count = static_cast<uint32_t>(second - w.out);
    return true;
}

// One chunk of n bytes into symbols at out (room for n).
uint32_t chunk_symbols(const uint8_t* dict, const DictIndex* index, const uint8_t* bytes,
                       uint32_t n, uint16_t* out) {
    if (dict == nullptr) {
        for (uint32_t i = 0; i < n; ++i) out[i] = bytes[i];
        return n;
    }
    ChunkWork w{dict, index, bytes, 0, out, 0};
    uint32_t o = 0;
    while (o < n) {
        const uint32_t m = n - o < kSegment ? n - o : kSegment;
        if (text_test(w, o, m) || stereo_test(w, o, m)) {
            o = w.pending;
        } else {
            o += kStep;
        }
    }
    words_up_to(w, n);
    NUX_CHECK(w.count <= n);
    return w.count;
}

void process(const uint8_t* bytes, uint32_t n) {
    const uint32_t count = chunk_symbols(g_layer.dict, g_layer.index, bytes, n, g_layer.symbols);
    if (count > 0) g_layer.sink(g_layer.context, g_layer.symbols, count);
}

}  // namespace

uint32_t symbol_layer_chunk(const uint8_t* dictionary, const uint8_t* bytes, uint32_t count,
                            uint16_t* symbols, uint32_t capacity) {
    NUX_CHECK(count <= kSymChunk && capacity >= count);
    return chunk_symbols(dictionary, nullptr, bytes, count, symbols);
}

int sym_open(const uint8_t* dictionary, SymbolSink sink, void* context) {
    NUX_CHECK(!g_layer.open && sink != nullptr);
    auto* chunk = static_cast<uint8_t*>(bmem_alloc(kSymChunk));
    auto* symbols = static_cast<uint16_t*>(bmem_alloc(kSymChunk * sizeof(uint16_t)));
    if (chunk == nullptr || symbols == nullptr) {
        bmem_free(chunk);
        bmem_free(symbols);
        return -1;
    }
    const DictIndex* index = dictionary != nullptr ? index_of(dictionary) : nullptr;
    g_layer = Layer{true, dictionary, index, sink, context, chunk, 0, symbols};
    return 0;
}

void sym_feed(const void* data, uint32_t count) {
    NUX_CHECK(g_layer.open);
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0) {
        // Whole chunks straight from the caller's bytes; without the
        // dictionary no byte needs to wait for the ones after it.
        if (g_layer.fill == 0 && (count >= kSymChunk || g_layer.dict == nullptr)) {
            const uint32_t n = count < kSymChunk ? count : kSymChunk;
            process(bytes, n);
            bytes += n;
            count -= n;
            continue;
        }
        uint32_t n = kSymChunk - g_layer.fill;
        if (n > count) n = count;
        memcpy(g_layer.chunk + g_layer.fill, bytes, n);
        g_layer.fill += n;
        bytes += n;
        count -= n;
        if (g_layer.fill == kSymChunk) sym_flush();
    }
}

void sym_flush() {
    NUX_CHECK(g_layer.open);
    if (g_layer.fill == 0) return;
    const uint32_t n = g_layer.fill;
    g_layer.fill = 0;
    process(g_layer.chunk, n);
}

void sym_close() {
    if (!g_layer.open) return;
    bmem_free(g_layer.chunk);
    bmem_free(g_layer.symbols);
    g_layer = Layer{};
}

bool sym_is_open() {
    return g_layer.open;
}

int one_init() {
    MODULE_ENTER(g_started);
    return 0;
}

int one_done() {
    if (!g_started) return 0;
    sym_close();
    index_release();
    g_started = false;
    return 0;
}
