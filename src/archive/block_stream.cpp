// Engine streams of blocks: written at the end of the new archive, decoded
// from either archive, and the check of every decoded entry.
#include "archive/block_stream.h"

#include <algorithm>

#include "cli/options.h"
#include "engine/framing.h"
#include "runtime/errors.h"
#include "stream/stream.h"

namespace {

constexpr int kMsgBadData = 1020;
constexpr int kMsgCrcFailed = 1027;
constexpr int kExitCrc = 3;
constexpr uint32_t kReadPiece = 4096;
constexpr uint16_t kEntryCodeFirst = 0x0E00;
constexpr uint16_t kEntryCodeLast = 0x0E7F;

// Primer for the decoder: the same events the encoder saw before BEGIN.
class PrimerSink : public ContentSink {
  public:
    void event(uint16_t code) override { exen_decoder_primer_event(code); }
    void data(const uint8_t* bytes, uint32_t count) override {
        if (count > 0) exen_decoder_primer(bytes, count);
    }
};

// Closes the decoder when an error unwinds through the reading.
struct DecoderHold {
    bool open = false;
    ~DecoderHold() {
        if (open) exen_decoder_close(true);
    }
};

void read_piece(Stream* input, uint32_t position, uint8_t* bytes, uint32_t count) {
    strm_seek(input, static_cast<int32_t>(position), 0);
    strm_read(input, bytes, static_cast<int32_t>(count), STRM_EXACT);
}

}  // namespace

void block_data_damaged() {
    error_set(0, -1, kMsgBadData);
    frame_raise(UNWIND_DAMAGED);
}

void block_check_failed() {
    error_set(0, kExitCrc, kMsgCrcFailed);
    frame_raise(UNWIND_DAMAGED);
}

uint32_t block_expected_size(uint64_t bytes) {
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

BlockEncoder::BlockEncoder(Stream* output, int frame_type, bool no_dictionary, uint64_t expected)
    : output_(output) {
    int32_t size = 0;
    strm_get_size(output, &size, 0);
    strm_seek(output, size, 0);
    offset_ = static_cast<uint32_t>(size);
    previous_type_ = exen_frame_type_select(frame_type);
    const int opened = exen_encoder_open(no_dictionary, switch_settings().method,
                                         block_expected_size(expected), write_block, this);
    if (opened < 0) {
        exen_frame_type_select(previous_type_);
        exen_open_fail(opened);
    }
    open_ = true;
}

BlockEncoder::~BlockEncoder() {
    // Only reached open when an error unwinds: the engine is between calls
    // unless the error came from inside it, and then it is left alone.
    if (open_ && !busy_) {
        discard_ = true;
        exen_encoder_close();
        open_ = false;
        exen_frame_type_select(previous_type_);
    }
}

void BlockEncoder::write_block(void* context, const uint8_t* bytes, uint32_t count, bool) {
    auto* encoder = static_cast<BlockEncoder*>(context);
    if (encoder->discard_) return;
    // A failure must not unwind through the engine: it is raised after the
    // engine call returns.
    if (strm_write(encoder->output_, bytes, static_cast<int32_t>(count), STRM_TOLERATE) !=
        static_cast<int32_t>(count)) {
        encoder->failed_ = true;
        encoder->discard_ = true;
        return;
    }
    encoder->written_ += count;
}

void BlockEncoder::check_written() {
    // The output stream has set the pending error.
    if (failed_) frame_raise(UNWIND_FILE);
}

void BlockEncoder::event(uint16_t code) {
    NUX_CHECK(open_);
    busy_ = true;
    exen_encoder_event(code);
    busy_ = false;
    check_written();
}

void BlockEncoder::data(const uint8_t* bytes, uint32_t count) {
    NUX_CHECK(open_);
    if (count == 0) return;
    busy_ = true;
    exen_encoder_feed(bytes, count);
    busy_ = false;
    check_written();
}

uint32_t BlockEncoder::close() {
    NUX_CHECK(open_);
    busy_ = true;
    exen_encoder_close();
    busy_ = false;
    open_ = false;
    exen_frame_type_select(previous_type_);
    check_written();
    NUX_CHECK(written_ <= UINT32_MAX);
    return static_cast<uint32_t>(written_);
}

void block_stream_decode(Stream* input, uint32_t offset, uint32_t length, const Recording* primer,
                         int32_t primer_take, EngineConsumer consumer, void* context, bool own) {
    if (length == 0) {
        if (own) NUX_INTERNAL();
        block_data_damaged();
    }
    uint8_t piece[kReadPiece];
    const uint32_t first = std::min(length, kReadPiece);
    read_piece(input, offset, piece, first);
    DecoderHold hold;
    const int opened = exen_decoder_open(piece, first, consumer, context);
    if (opened < 0) exen_open_fail(opened);
    hold.open = true;
    if (primer != nullptr) {
        PrimerSink sink;
        primer->replay(primer_take, &sink);
    }
    exen_decoder_feed(piece, first);
    uint32_t at = first;
    while (at < length && !exen_decoder_finished()) {
        const uint32_t count = std::min(length - at, kReadPiece);
        read_piece(input, offset + at, piece, count);
        exen_decoder_feed(piece, count);
        at += count;
    }
    // The stream must fill its stored length exactly.
    if (at != length || !exen_decoder_finished()) {
        if (own) NUX_INTERNAL();
        block_data_damaged();
    }
    // The last delivery happens at the close, and may still find damage:
    // the hold stays until it is through.
    exen_decoder_close(false);
    hold.open = false;
}

void EntryEvents::event(uint16_t code) {
    if (after_check_ || code < kEntryCodeFirst || code > kEntryCodeLast) block_data_damaged();
    if (code == EVENT_CHECK) after_check_ = true;
    check_.event(code);
}

void EntryEvents::data(const uint8_t* bytes, uint32_t count) {
    check_.data(bytes, count);
    if (check_.overlong()) block_data_damaged();
}

uint32_t EntryEvents::end(const uint32_t* expected) const {
    const uint32_t computed = check_.computed();
    if (!check_.captured() || check_.captured_value() != computed ||
        (expected != nullptr && *expected != computed)) {
        block_check_failed();
    }
    return computed;
}
