// The framing of engine streams (signature and length-prefixed blocks) between
// the engine and the archive writer or reader.
#include "engine/framing.h"

#include <cstring>

#include "memory/heap.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

enum class Mode { kNone, kWriting, kReading };

enum class ReadPhase { kSignature, kHead, kPayload, kDone };

bool g_started = false;
Mode g_mode = Mode::kNone;
int g_frame_type = FRAME_TYPE_DATA;
int g_cipher_slot = -1;

// Writing: the block buffer holds a 3-byte head and up to 3088 payload bytes.
struct Writer {
    uint8_t* buffer = nullptr;
    uint32_t fill = 0;  // engine bytes in the payload area
    bool first = true;
    bool signature_written = false;
    FrameBlockWriter write = nullptr;
    void* context = nullptr;
};
Writer g_writer;

// Reading: a resumable state machine over the stored bytes.
struct Reader {
    uint8_t* buffer = nullptr;  // one payload, up to kFrameReadMax bytes
    ReadPhase phase = ReadPhase::kSignature;
    uint32_t position = 0;  // bytes of the signature, head or payload gathered
    uint8_t head[kFrameHeadSize] = {};
    uint32_t length = 0;  // payload length from the head
};
Reader g_reader;

constexpr uint32_t kPayloadCapacity = kFrameBufferSize - kFrameHeadSize;

bool enciphered(int flags_or_type) {
    return g_cipher_slot != -1 && (flags_or_type & 4) == 0;
}

[[noreturn]] void bad_data() {
    error_set(0, -1, 1020);
    frame_raise(UNWIND_DAMAGED);
}

// Writes the buffered engine bytes as one block. A block that is not the last
// keeps its final 128 bytes back as the start of the next block.
void write_block(bool last) {
    Writer& w = g_writer;
    uint8_t* payload = w.buffer + kFrameHeadSize;
    uint32_t length = w.fill;
    uint8_t held[kFrameHeldBack];
    if (!last) {
        NUX_CHECK(w.fill > kFrameHeldBack);
        length = w.fill - kFrameHeldBack;
        memcpy(held, payload + length, kFrameHeldBack);
    }
    NUX_CHECK(length > 0);
    if (enciphered(g_frame_type)) {
        length =
            exen_block_encipher(g_cipher_slot, payload, kPayloadCapacity, length, w.first, last);
        NUX_CHECK(length > 0 && length <= kFrameWriteMax);
    }
    w.buffer[0] = static_cast<uint8_t>(length & 0xFF);
    w.buffer[1] = static_cast<uint8_t>(length >> 8);
    w.buffer[2] =
        static_cast<uint8_t>((w.first ? FRAME_FIRST : 0) | (last ? FRAME_LAST : 0) | g_frame_type);
    w.write(w.context, w.buffer, length + kFrameHeadSize, last);
    if (!last) {
        memcpy(payload, held, kFrameHeldBack);
        w.fill = kFrameHeldBack;
        w.first = false;
    }
}

void writer_output(void*, const uint8_t* bytes, uint32_t count) {
    exen_writer_put(bytes, count);
}

void reader_release() {
    bmem_free(g_reader.buffer);
    g_reader = Reader{};
}

void writer_release() {
    bmem_free(g_writer.buffer);
    g_writer = Writer{};
}

}  // namespace

int exen_frame_type_select(int type) {
    NUX_CHECK(g_mode == Mode::kNone);
    NUX_CHECK(type == FRAME_TYPE_DATA || type == FRAME_TYPE_DIRECTORY ||
              type == FRAME_TYPE_VERSION || type == FRAME_TYPE_VERSION_NEW);
    const int previous = g_frame_type;
    g_frame_type = type;
    return previous;
}

int exen_cipher_select(int slot) {
    NUX_CHECK(g_mode == Mode::kNone);
    NUX_CHECK(slot >= -1 && slot <= 1);
    const int previous = g_cipher_slot;
    g_cipher_slot = slot;
    return previous;
}

int exen_writer_open(FrameBlockWriter writer, void* context) {
    NUX_CHECK(g_mode == Mode::kNone && writer != nullptr);
    auto* buffer = static_cast<uint8_t*>(bmem_alloc(kFrameBufferSize));
    if (buffer == nullptr) return -1;
    g_writer = Writer{};
    g_writer.buffer = buffer;
    g_writer.write = writer;
    g_writer.context = context;
    g_mode = Mode::kWriting;
    return 0;
}

void exen_writer_put(const uint8_t* bytes, uint32_t count) {
    NUX_CHECK(g_mode == Mode::kWriting);
    Writer& w = g_writer;
    if (count == 0) return;
    if (!w.signature_written) {
        w.signature_written = true;
        w.write(w.context, kFrameSignature, kFrameSignatureSize, false);
    }
    while (count > 0) {
        const uint32_t capacity = w.first ? kFrameFirstCapacity : kFrameCapacity;
        if (w.fill == capacity) write_block(false);
        uint32_t take = capacity - w.fill;
        if (take > count) take = count;
        memcpy(w.buffer + kFrameHeadSize + w.fill, bytes, take);
        w.fill += take;
        bytes += take;
        count -= take;
    }
}

void exen_writer_close() {
    NUX_CHECK(g_mode == Mode::kWriting && g_writer.signature_written);
    write_block(true);
    writer_release();
    g_mode = Mode::kNone;
}

int exen_encoder_open(bool no_dictionary, int method, uint32_t expected, FrameBlockWriter writer,
                      void* context) {
    if (exen_writer_open(writer, context) < 0) return -1;
    if (engine_encoder_open(no_dictionary, method, expected, writer_output, nullptr) < 0) {
        writer_release();
        g_mode = Mode::kNone;
        return -1;
    }
    return 0;
}

void exen_encoder_feed(const void* data, uint32_t count) {
    NUX_CHECK(g_mode == Mode::kWriting);
    engine_encoder_feed(data, count);
}

void exen_encoder_event(uint16_t code) {
    NUX_CHECK(g_mode == Mode::kWriting);
    engine_encoder_event(code);
}

void exen_encoder_close() {
    NUX_CHECK(g_mode == Mode::kWriting);
    engine_encoder_close();
    exen_writer_close();
}

int exen_decoder_open(const uint8_t* first, uint32_t length, EngineConsumer consumer,
                      void* context) {
    NUX_CHECK(g_mode == Mode::kNone && first != nullptr);
    if (length < kFrameSignatureSize + kFrameHeadSize ||
        memcmp(first, kFrameSignature, kFrameSignatureSize) != 0)
        return -2;
    const uint8_t* head = first + kFrameSignatureSize;
    uint32_t payload = head[0] | static_cast<uint32_t>(head[1]) << 8;
    if (payload == 0 || payload > kFrameReadMax ||
        payload > length - kFrameSignatureSize - kFrameHeadSize)
        return -2;
    auto* buffer = static_cast<uint8_t*>(bmem_alloc(kFrameReadMax));
    if (buffer == nullptr) return -1;
    memcpy(buffer, head + kFrameHeadSize, payload);
    if (enciphered(head[2])) {
        payload = exen_block_decipher(g_cipher_slot, buffer, kFrameReadMax, payload,
                                      (head[2] & FRAME_FIRST) != 0, (head[2] & FRAME_LAST) != 0);
    }
    const int result = engine_decoder_open(buffer, payload, consumer, context);
    if (result < 0) {
        bmem_free(buffer);
        return result;
    }
    g_reader = Reader{};
    g_reader.buffer = buffer;
    g_mode = Mode::kReading;
    return 0;
}

void exen_open_fail(int result) {
    NUX_CHECK(result < 0);
    if (result == -1) {
        error_set(0, 8, 1012);
        frame_raise(UNWIND_MEMORY);
    }
    bad_data();
}

void exen_decoder_primer(const void* data, uint32_t count) {
    NUX_CHECK(g_mode == Mode::kReading && g_reader.phase == ReadPhase::kSignature &&
              g_reader.position == 0);
    engine_decoder_primer(data, count);
}

void exen_decoder_primer_event(uint16_t code) {
    NUX_CHECK(g_mode == Mode::kReading && g_reader.phase == ReadPhase::kSignature &&
              g_reader.position == 0);
    engine_decoder_primer_event(code);
}

void exen_decoder_feed(const uint8_t* bytes, uint32_t count) {
    NUX_CHECK(g_mode == Mode::kReading);
    Reader& r = g_reader;
    while (count > 0) {
        switch (r.phase) {
            case ReadPhase::kSignature:
                if (*bytes != kFrameSignature[r.position]) bad_data();
                ++bytes;
                --count;
                if (++r.position == kFrameSignatureSize) {
                    r.phase = ReadPhase::kHead;
                    r.position = 0;
                }
                break;
            case ReadPhase::kHead:
                r.head[r.position++] = *bytes++;
                --count;
                if (r.position == kFrameHeadSize) {
                    r.length = r.head[0] | static_cast<uint32_t>(r.head[1]) << 8;
                    if (r.length == 0 || r.length > kFrameReadMax) bad_data();
                    r.phase = ReadPhase::kPayload;
                    r.position = 0;
                }
                break;
            case ReadPhase::kPayload: {
                const bool decipher = enciphered(r.head[2]);
                const uint8_t* payload = r.buffer;
                uint32_t length = r.length;
                if (r.position == 0 && count >= r.length && !decipher) {
                    // The whole block is at hand: hand it on without copying.
                    payload = bytes;
                    bytes += r.length;
                    count -= r.length;
                } else {
                    uint32_t take = r.length - r.position;
                    if (take > count) take = count;
                    memcpy(r.buffer + r.position, bytes, take);
                    r.position += take;
                    bytes += take;
                    count -= take;
                    if (r.position < r.length) break;
                    if (decipher) {
                        length = exen_block_decipher(g_cipher_slot, r.buffer, kFrameReadMax,
                                                     r.length, (r.head[2] & FRAME_FIRST) != 0,
                                                     (r.head[2] & FRAME_LAST) != 0);
                    }
                }
                r.phase = (r.head[2] & FRAME_LAST) != 0 ? ReadPhase::kDone : ReadPhase::kHead;
                r.position = 0;
                engine_decoder_feed(payload, length);
                break;
            }
            case ReadPhase::kDone:
                // Bytes after the last block belong to whatever follows the stream.
                return;
        }
    }
}

bool exen_decoder_finished() {
    NUX_CHECK(g_mode == Mode::kReading);
    return g_reader.phase == ReadPhase::kDone;
}

void exen_decoder_close(bool abandon) {
    NUX_CHECK(g_mode == Mode::kReading);
    // A stream that ends inside a block (or before the last one) is truncated.
    if (!abandon && g_reader.phase != ReadPhase::kDone) bad_data();
    engine_decoder_close(abandon);
    reader_release();
    g_mode = Mode::kNone;
}

// exen_block_encipher and exen_block_decipher live with the cipher dispatch.

int exen_init() {
    MODULE_ENTER(g_started);
    g_mode = Mode::kNone;
    g_frame_type = FRAME_TYPE_DATA;
    g_cipher_slot = -1;
    g_writer = Writer{};
    g_reader = Reader{};
    return 0;
}

int exen_done() {
    if (!g_started) return 0;
    writer_release();
    reader_release();
    g_mode = Mode::kNone;
    g_started = false;
    return 0;
}
