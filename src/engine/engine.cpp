// The compression engine's entry points: sizing, the open/closed state of the
// one engine stream, the word dictionary for both directions, and the totals.
#include "engine/engine.h"

#include "cli/resource.h"
#include "engine/block_coder.h"
#include "engine/decoder.h"
#include "engine/fast_matcher.h"
#include "engine/match_finder.h"
#include "engine/symbol_layer.h"
#include "memory/budget.h"
#include "memory/heap.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

enum class State { kClosed, kEncoding, kDecoding };

constexpr uint32_t kInputCap = 16777216;  // expected sizes above count as this
constexpr int kDictionarySection = 1;

bool g_started = false;
State g_state = State::kClosed;
uint64_t g_total_fed = 0;
uint64_t g_total_consumed = 0;

// The encoder's state while open.
struct Encoder {
    bool begun = false;  // EVENT_BEGIN seen: data from here on is coded
    int method = ENGINE_METHOD_NORMAL;
    EngineSizes sizes{};
    uint16_t header_flags = 0;
    uint8_t* dictionary = nullptr;
    EngineOutput output = nullptr;
    void* context = nullptr;
};
Encoder g_encoder;

uint8_t* g_decoder_dictionary = nullptr;

// The word dictionary from the built-in resource, or nullptr when it cannot
// be had (no memory, or a resource without a complete dictionary).
uint8_t* dictionary_load() {
    auto* block = static_cast<uint8_t*>(bmem_alloc(kEngineDictionarySize));
    if (block == nullptr) return nullptr;
    if (res_section(nullptr, kDictionarySection, true, 0) != int32_t{kEngineDictionarySize} ||
        res_section(block, kDictionarySection, true, kEngineDictionarySize) !=
            int32_t{kEngineDictionarySize}) {
        bmem_free(block);
        return nullptr;
    }
    return block;
}

void symbols_ready(void*, const uint16_t* symbols, uint32_t count) {
    mf_feed(symbols, count);
}

void symbols_ready_fast(void*, const uint16_t* symbols, uint32_t count) {
    fast_feed(symbols, count);
}

// The fast method has a pipeline of its own (fast_matcher.h): one greedy
// pass instead of the match finder and the parser.
bool is_fast(const Encoder& encoder) {
    return encoder.method == ENGINE_METHOD_FAST;
}

// The match finder's effort for the methods that use it (all but the fast
// one): the better methods try every candidate; the normal method settles for
// 32 symbols and plans with the last few lengths of each match only; header
// mode takes the longest match, with neither second distance nor plan.
MfEffort match_effort(int method) {
    switch (method) {
        case ENGINE_METHOD_BETTER:
        case ENGINE_METHOD_BEST:
            return MfEffort{kMfBucketEntries, kMfSubBlock, {true, true, true}};
        case ENGINE_METHOD_HEADER:
            return MfEffort{kMfBucketEntries, 32, {false, false, false}};
        default:
            return MfEffort{kMfBucketEntries, 32, {true, true, false}};
    }
}

// Opens the three encoding stages: block coder, match finder and parser (or
// the fast method's greedy pass), symbol layer.
int encoder_stages_open(const Encoder& encoder) {
    const EngineSizes& sizes = encoder.sizes;
    // The better methods also end blocks where two codes cost less than one
    // (about 0.1 % smaller, for a few percent of the time).
    const bool ends_by_cost =
        encoder.method == ENGINE_METHOD_BETTER || encoder.method == ENGINE_METHOD_BEST;
    if (coder_open(encoder.output, encoder.context, ends_by_cost) < 0) return -1;
    const bool fast = is_fast(encoder);
    const int middle = fast
                           ? fast_open(sizes.window)
                           : mf_open(sizes.match_buffer, sizes.hash_bytes, sizes.window,
                                     engine_lookahead(encoder.method), match_effort(encoder.method),
                                     (encoder.header_flags & DEC_NO_HISTORIES) == 0);
    if (middle < 0 ||
        sym_open(encoder.dictionary, fast ? symbols_ready_fast : symbols_ready, nullptr) < 0) {
        fast_close();
        mf_close();
        coder_close();
        return -1;
    }
    return 0;
}

void encoder_stages_feed(const void* data, uint32_t count) {
    sym_feed(data, count);
}

// Symbols of the bytes before an event code come before it.
void encoder_stages_event(uint16_t code) {
    sym_flush();
    if (is_fast(g_encoder)) {
        fast_event(code);
    } else {
        mf_event(code);
    }
}

void encoder_stages_close() {
    sym_close();
    fast_close();
    mf_close();
    coder_close();
}

void encoder_release() {
    bmem_free(g_encoder.dictionary);
    g_encoder = Encoder{};
}

}  // namespace

uint32_t engine_window_ceiling(int method) {
    switch (method) {
        case ENGINE_METHOD_HEADER:
            return 32768;
        case ENGINE_METHOD_FAST:
            return 65536;
        case ENGINE_METHOD_NORMAL:
        case ENGINE_METHOD_BETTER:
            return 786432;
        case ENGINE_METHOD_BEST:
            return 1572864;
    }
    NUX_INTERNAL();
}

uint32_t engine_lookahead(int method) {
    engine_window_ceiling(method);  // checks the method
    return method == ENGINE_METHOD_BETTER || method == ENGINE_METHOD_BEST ? 16 : 0;
}

EngineSizes engine_sizes(int method, uint32_t budget, uint32_t expected) {
    const uint64_t ceiling = engine_window_ceiling(method);
    const uint64_t area = uint64_t{5} * budget;
    uint64_t window = area / 24;
    if (window > ceiling) window = ceiling;
    if (window < kEngineMinWindow) window = kEngineMinWindow;
    if (expected != 0) {
        // A window is never much larger than the input.
        const uint64_t fitted = uint64_t{expected < kInputCap ? expected : kInputCap} * 11 / 10;
        if (fitted < window) window = fitted;
        if (window < kEngineMinWindow) window = kEngineMinWindow;
    }
    const uint64_t buffer = window * 6 / 5;
    uint64_t hash;
    if (area / 6 < 4 * buffer) {
        hash = 2 * buffer;
    } else {
        hash = area / 6 - 2 * buffer;
        if (hash > 4 * buffer) hash = 4 * buffer;
    }
    return EngineSizes{static_cast<uint32_t>(window), static_cast<uint32_t>(buffer),
                       static_cast<uint32_t>(hash)};
}

void engine_header_make(uint32_t window, uint16_t flags, uint8_t* out) {
    const uint32_t value = (window >> 10) + 1;
    NUX_CHECK(value <= kDecWindowValueMax);
    out[0] = 0x10;
    out[1] = kDecFormatLevel;
    out[2] = static_cast<uint8_t>(value & 0xFF);
    out[3] = static_cast<uint8_t>(value >> 8);
    out[4] = static_cast<uint8_t>(flags & 0xFF);
    out[5] = static_cast<uint8_t>(flags >> 8);
    out[6] = out[7] = out[8] = out[9] = 0;
}

uint32_t engine_budget() {
    return budget_bytes();
}

int engine_encoder_open(bool no_dictionary, int method, uint32_t expected, EngineOutput output,
                        void* context) {
    NUX_CHECK(g_state == State::kClosed && output != nullptr);
    const bool header_mode = method == ENGINE_METHOD_HEADER;
    const bool dictionary = !no_dictionary && !header_mode;
    g_encoder = Encoder{};
    g_encoder.method = method;
    g_encoder.sizes = engine_sizes(method, engine_budget(), expected);
    g_encoder.header_flags = static_cast<uint16_t>((dictionary ? 0 : DEC_NO_DICTIONARY) |
                                                   (header_mode ? DEC_NO_HISTORIES : 0));
    g_encoder.output = output;
    g_encoder.context = context;
    if (dictionary) {
        g_encoder.dictionary = dictionary_load();
        if (g_encoder.dictionary == nullptr) return -1;
    }
    if (encoder_stages_open(g_encoder) < 0) {
        encoder_release();
        return -1;
    }
    g_state = State::kEncoding;
    uint8_t header[kEngineHeaderSize];
    engine_header_make(g_encoder.sizes.window, g_encoder.header_flags, header);
    output(context, header, kEngineHeaderSize);
    return 0;
}

void engine_encoder_feed(const void* data, uint32_t count) {
    NUX_CHECK(g_state == State::kEncoding);
    if (g_encoder.begun) g_total_fed += count;
    encoder_stages_feed(data, count);
}

void engine_encoder_event(uint16_t code) {
    NUX_CHECK(g_state == State::kEncoding);
    if (code == EVENT_BEGIN) g_encoder.begun = true;
    encoder_stages_event(code);
}

void engine_encoder_close() {
    NUX_CHECK(g_state == State::kEncoding);
    encoder_stages_close();
    encoder_release();
    g_state = State::kClosed;
}

int engine_decoder_open(const uint8_t* header, uint32_t length, EngineConsumer consumer,
                        void* context) {
    NUX_CHECK(g_state == State::kClosed && header != nullptr && consumer != nullptr);
    DecHeader fields{};
    const int result = dec_header_read(header, length, &fields);
    if (result < 0) return result;
    uint8_t* dictionary = nullptr;
    if ((fields.flags & DEC_NO_DICTIONARY) == 0) {
        dictionary = dictionary_load();
        if (dictionary == nullptr) return -1;
    }
    const int opened = dec_open(header, length, dictionary, consumer, context);
    if (opened < 0) {
        bmem_free(dictionary);
        return opened;
    }
    g_decoder_dictionary = dictionary;
    g_state = State::kDecoding;
    return 0;
}

void engine_decoder_primer(const void* data, uint32_t count) {
    NUX_CHECK(g_state == State::kDecoding);
    dec_primer(data, count);
}

void engine_decoder_primer_event(uint16_t code) {
    NUX_CHECK(g_state == State::kDecoding);
    dec_primer_event(code);
}

void engine_decoder_feed(const uint8_t* bytes, uint32_t count) {
    NUX_CHECK(g_state == State::kDecoding);
    g_total_consumed += count;
    dec_feed(bytes, count);
}

uint64_t engine_decoder_close(bool abandon) {
    NUX_CHECK(g_state == State::kDecoding);
    const uint64_t consumed = dec_close(abandon);
    bmem_free(g_decoder_dictionary);
    g_decoder_dictionary = nullptr;
    g_state = State::kClosed;
    return consumed;
}

bool engine_encoder_is_open() {
    return g_state == State::kEncoding;
}
bool engine_decoder_is_open() {
    return g_state == State::kDecoding;
}

uint64_t engine_total_fed() {
    return g_total_fed;
}
uint64_t engine_total_consumed() {
    return g_total_consumed;
}
void engine_totals_reset() {
    g_total_fed = 0;
    g_total_consumed = 0;
}

int engine_init() {
    MODULE_ENTER(g_started);
    g_state = State::kClosed;
    g_encoder = Encoder{};
    g_decoder_dictionary = nullptr;
    engine_totals_reset();
    return 0;
}

int engine_done() {
    if (!g_started) return 0;
    g_started = false;
    return 0;
}
