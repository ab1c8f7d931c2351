// The engine streams inside blocks: writing one at the end of the new
// archive, decoding one stored stream (with the newer version as primer for
// version parts), and the per-entry check of decoded events.
#pragma once

#include <cstdint>

#include "archive/content.h"
#include "archive/header.h"
#include "engine/engine.h"

struct Stream;

// One engine stream written at the end of `output` with the given frame
// type and the method of -m. Compressed bytes go straight to the output.
// An error that unwinds while the stream is open drops it (the archive
// under construction is abandoned anyway).
class BlockEncoder {
  public:
    // `expected` is the size hint the engine sizes its window from.
    BlockEncoder(Stream* output, int frame_type, bool no_dictionary, uint64_t expected);
    ~BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    void event(uint16_t code);
    void data(const uint8_t* bytes, uint32_t count);
    // Ends the stream; returns its length in bytes.
    uint32_t close();
    // Where the stream starts in the output.
    uint32_t offset() const { return offset_; }

  private:
    static void write_block(void* context, const uint8_t* bytes, uint32_t count, bool last);
    void check_written();

    Stream* output_;
    uint32_t offset_ = 0;
    uint64_t written_ = 0;
    int previous_type_ = 0;
    bool open_ = false;
    bool busy_ = false;     // inside an engine call
    bool failed_ = false;   // a write failed; the error is pending
    bool discard_ = false;  // nothing more goes to the output
};

// Hands events to a block encoder (as data and events, or before BEGIN as
// primer).
class EncoderSink : public ContentSink {
  public:
    explicit EncoderSink(BlockEncoder* encoder) : encoder_(encoder) {}
    void event(uint16_t code) override { encoder_->event(code); }
    void data(const uint8_t* bytes, uint32_t count) override { encoder_->data(bytes, count); }

  private:
    BlockEncoder* encoder_;
};

// Decodes the engine stream of `length` stored bytes at `offset` of `input`
// into `consumer`, after feeding take `primer_take` of `primer` (nullptr for
// none) as primer. The stream must end exactly at `length`: otherwise, and
// for any damage the decoder finds, 1020 (unwinding code for damaged data).
// With `own` the bytes were just written by this run, and a stream that
// does not end where it should is an internal error instead.
void block_stream_decode(Stream* input, uint32_t offset, uint32_t length, const Recording* primer,
                         int32_t primer_take, EngineConsumer consumer, void* context, bool own);

// The expected size of a stream from the sizes of its data, clamped.
uint32_t block_expected_size(uint64_t bytes);

[[noreturn]] void block_data_damaged();  // 1020, unwinding code for damaged data
[[noreturn]] void block_check_failed();  // 1027 (exit code 3), damaged data

// The events of one entry as a block reader sees them: event codes within
// 0x0E00..0x0E7F, nothing but the entry's end after the four bytes that
// follow CHECK. Computes the event check on the way.
class EntryEvents {
  public:
    void begin() {
        check_.reset();
        after_check_ = false;
    }
    // 1020 for a code that cannot be part of an entry.
    void event(uint16_t code);
    void data(const uint8_t* bytes, uint32_t count);
    // At the entry's end: the captured and computed checks, and `expected`
    // when given, must agree (1027 otherwise). Returns the check.
    uint32_t end(const uint32_t* expected) const;

  private:
    EventCheck check_;
    bool after_check_ = false;
};
