/*
 * Copies archive blocks to the output while changing their cipher, without unpacking the data.
 * recipher_set first chooses the slots, where -1 means no cipher on that side, and
 * recipher_copy_block then passes each stream of a block through recipher_stream. Because a cipher
 * may change a frame's length, block offsets, block lengths and packed sizes are taken from the
 * positions actually reached. Input that does not fit its recorded sizes unwinds as damage.
 */
#include "protect/recipher.h"

#include <cstring>

#include "archive/block_catalogue.h"
#include "archive/catalogue.h"
#include "engine/framing.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "protect/cipher_dispatch.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "stream/stream.h"

namespace {

constexpr int kMsgBadData = 1020;
constexpr int kMsgUnsupported = 1078;
// Leaves room for the largest readable frame plus the growth that enciphering may add.
constexpr uint32_t kBufferSize = kFrameReadMax + kCipherGrowthMax;

int g_old = -1;
int g_new = -1;

[[noreturn]] void bad_data() {
    error_set(0, -1, kMsgBadData);
    frame_raise(UNWIND_DAMAGED);
}

// Reads stored bytes of the block; past its end is damage.
struct Source {
    Stream* input;
    uint32_t position;  // in the archive stream
    uint32_t end;

    void read(uint8_t* bytes, uint32_t count) {
        // Comparing with the bytes left avoids position + count, which could wrap in 32 bits. It
        // relies on position not exceeding end, which recipher_copy_block checks at the start.
        if (count > end - position) bad_data();
        strm_seek(input, static_cast<int32_t>(position), 0);
        strm_read(input, bytes, static_cast<int32_t>(count), STRM_EXACT);
        position += count;
    }
};

struct Sink {
    Stream* output;
    uint32_t position;

    void write(const uint8_t* bytes, uint32_t count) {
        strm_seek(output, static_cast<int32_t>(position), 0);
        strm_write(output, bytes, static_cast<int32_t>(count), STRM_EXACT);
        position += count;
    }
};

// One engine stream from the signature to the block flagged last.
void recipher_stream(Source& source, Sink& sink) {
    uint8_t signature[kFrameSignatureSize];
    source.read(signature, sizeof signature);
    if (memcmp(signature, kFrameSignature, sizeof signature) != 0) bad_data();
    sink.write(signature, sizeof signature);
    uint8_t buffer[kBufferSize];
    for (;;) {
        uint8_t head[kFrameHeadSize];
        source.read(head, sizeof head);
        // The length is stored low byte first: 0x34 0x12 means 0x1234, or 4660 bytes.
        uint32_t length = head[0] | static_cast<uint32_t>(head[1]) << 8;
        if (length == 0 || length > kFrameReadMax) bad_data();
        source.read(buffer, length);
        // Frames of type 4 (the directory) are never enciphered.
        if ((head[2] & 4) == 0) {
            uint32_t flags = 0;
            if (head[2] & FRAME_FIRST) flags |= CIPHER_FIRST;
            if (head[2] & FRAME_LAST) flags |= CIPHER_LAST;
            // Deciphering comes first so that enciphering gets the plain bytes and their length.
            // With one slot at -1, protection is just added or just removed.
            if (g_old >= 0) length = cipher_decipher(g_old, flags, buffer, kBufferSize, length);
            if (g_new >= 0) length = cipher_encipher(g_new, flags, buffer, kBufferSize, length);
            // The frame may have grown past what a reader accepts, so the limit is checked again
            // before the length goes into the head. The flags byte stays as it was.
            if (length == 0 || length > kFrameReadMax) bad_data();
            head[0] = static_cast<uint8_t>(length);
            head[1] = static_cast<uint8_t>(length >> 8);
        }
        sink.write(head, sizeof head);
        sink.write(buffer, length);
        if (head[2] & FRAME_LAST) return;
    }
}

}  // namespace

void recipher_set(int old_slot, int new_slot) {
    NUX_CHECK(old_slot >= -1 && old_slot <= 1 && new_slot >= -1 && new_slot <= 1);
    g_old = old_slot;
    g_new = new_slot;
}

bool recipher_active() {
    return g_old >= 0 || g_new >= 0;
}

uint32_t recipher_copy_block(Archive* archive, dbnode block, uint32_t target) {
    BlockInfo info = block_info_read(block);
    if (info.type != BLOCK_SOLID && info.type != BLOCK_VERSION) {
        error_set(0, -1, kMsgUnsupported);
        frame_raise(UNWIND_ERROR);
    }
    int32_t end = 0;
    strm_get_size(archive->output, &end, 0);
    Source source{archive->input, info.offset, info.offset + info.length};
    // The sum of offset and length can wrap: 0xFFFFFF00 + 0x200 gives 0x100, which is below the
    // start.
    if (source.end < source.position) bad_data();
    Sink sink{archive->output, static_cast<uint32_t>(end)};
    if (info.type == BLOCK_SOLID) {
        recipher_stream(source, sink);
    } else {
        // Each entry with a part has a stream of its own; its new length
        // goes into the entry's record.
        for (uint32_t i = 0; i < info.count; ++i) {
            const dbnode entry = block_entry(block, i);
            uint8_t record[kFileRecordSize];
            entry_record(entry, record);
            const uint32_t part = record_get32(record, FREC_PACKED);
            // An entry without a part has no signature or frames, so reading a stream here would
            // consume the next entry's bytes.
            if (part == 0) continue;
            const uint32_t start = source.position;
            const uint32_t written = sink.position;
            if (part > source.end - start) bad_data();
            recipher_stream(source, sink);
            // The stream ends at its last-flagged frame, which must coincide with the recorded
            // part size; otherwise the following entries would be read from the wrong place.
            if (source.position != start + part) bad_data();
            record_put32(record, FREC_PACKED, sink.position - written);
            entry_set_record(entry, record);
        }
    }
    // Bytes left over after the last stream belong to no entry and count as damage.
    if (source.position != source.end) bad_data();
    // The block's place is updated only after the whole copy succeeded. With the output ending at
    // 1000 before and 5200 after, the block gets offset 1000 and length 4200.
    info.offset = static_cast<uint32_t>(end);
    info.length = sink.position - static_cast<uint32_t>(end);
    block_info_write(block, info);
    dbex_rename(catalogue_node_make(archive->catalogue, kNodeNewBlocks), target, nullptr, 0, block);
    return 1;
}
