// The framing of engine streams inside an archive: a 6-byte signature, then
// blocks of [16-bit little-endian payload length][flag byte][payload]. Flag
// bit 0 = first block, bit 1 = last block, bits 2..4 = the frame type. The
// payload passes through the selected cipher unless the frame type has bit 2.
//
// One stream at a time, either written or read.
#pragma once

#include <cstdint>

#include "engine/engine.h"

inline constexpr uint8_t kFrameSignature[6] = {0x19, 0x96, 0x05, 0x30, 0x16, 0x30};
inline constexpr uint32_t kFrameSignatureSize = 6;
inline constexpr uint32_t kFrameHeadSize = 3;
inline constexpr uint32_t kFrameFirstCapacity = 488;  // engine bytes in a first block
inline constexpr uint32_t kFrameCapacity = 2560;      // engine bytes in a later block
inline constexpr uint32_t kFrameHeldBack = 128;       // carried into the next block
inline constexpr uint32_t kFrameWriteMax = 3072;      // payload limit when writing
inline constexpr uint32_t kFrameReadMax = 4352;       // payload limit when reading
inline constexpr uint32_t kFrameBufferSize = 3091;    // the writer's block buffer

enum FrameFlag : uint8_t {
    FRAME_FIRST = 1,
    FRAME_LAST = 2,
};

enum FrameType : int {
    FRAME_TYPE_DATA = 0,       // solid file data
    FRAME_TYPE_DIRECTORY = 4,  // archive directory, never enciphered
    FRAME_TYPE_VERSION = 8,    // new version with the previous one as primer
    FRAME_TYPE_VERSION_NEW = 24,
};

// Receives the signature (6 bytes, last = false) and every block with its
// 3-byte head.
using FrameBlockWriter = void (*)(void* context, const uint8_t* bytes, uint32_t count, bool last);

// Configuration, only while no stream is open (else internal error). Both
// return the previous setting. Frame types: 0, 4, 8, 24. Slots: -1 none, 0, 1.
int exen_frame_type_select(int type);
int exen_cipher_select(int slot);

// Writing. Open: 0, or -1 when memory is short (callers report 1012, exit 8).
int exen_encoder_open(bool no_dictionary, int method, uint32_t expected, FrameBlockWriter writer,
                      void* context);
void exen_encoder_feed(const void* data, uint32_t count);
void exen_encoder_event(uint16_t code);
void exen_encoder_close();

// The block writer alone, for engine output produced elsewhere: open (0, or
// -1 when memory is short), put engine bytes in any pieces, close (writes
// the last block). exen_encoder_open runs the engine into it.
int exen_writer_open(FrameBlockWriter writer, void* context);
void exen_writer_put(const uint8_t* bytes, uint32_t count);
void exen_writer_close();

// Reading. `first` must start with the signature and hold the whole first
// block (callers read min(size, 1024) bytes or more). Open: 0; -1 not enough
// memory; -2 or -3 unreadable stream start (callers raise 1020).
int exen_decoder_open(const uint8_t* first, uint32_t length, EngineConsumer consumer,
                      void* context);
// A failed open as the fatal error it stands for: -1 → 1012 (exit 8, unwind
// code 1), anything else → 1020 (unwind code 5).
[[noreturn]] void exen_open_fail(int result);
// Primer, before the first stored bytes: the same primer the encoder saw.
void exen_decoder_primer(const void* data, uint32_t count);
void exen_decoder_primer_event(uint16_t code);
// Stored bytes from the signature on (the first call passes the first piece
// again); blocks may be split across calls anywhere. Bytes after the block
// flagged last are left alone. Damaged framing raises 1020 with UNWIND_DAMAGED.
void exen_decoder_feed(const uint8_t* bytes, uint32_t count);
// True once the block flagged last has been read completely.
bool exen_decoder_finished();
// Without `abandon`, a stream whose last block has not been read completely
// is damaged (1020); the decoder then finishes its input. With it (after an
// error unwound through the reader) everything is only released.
void exen_decoder_close(bool abandon);

// The cipher behind the frames. Each call works in place on `length` bytes of
// a buffer of `capacity` bytes and returns the resulting length.
uint32_t exen_block_encipher(int slot, uint8_t* buffer, uint32_t capacity, uint32_t length,
                             bool first, bool last);
uint32_t exen_block_decipher(int slot, uint8_t* buffer, uint32_t capacity, uint32_t length,
                             bool first, bool last);

int exen_init();
int exen_done();
