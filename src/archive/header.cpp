// The archive header: the catalogue tree written as NODE / FIELD / UP events
// through the engine's header setting, and read back from an archive that may
// come from anyone.
#include "archive/header.h"

#include <cstring>

#include "archive/catalogue.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "fs/file_record.h"
#include "memory/heap.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"
#include "stream/growable_stream.h"
#include "stream/stream.h"

namespace {

// Writes a catalogue tree as a coded event stream and builds the tree again from such a stream.
// header_write runs write_tree, which empties the tree as it goes and sends each event to the
// encoder and to an EventCheck. header_read feeds the stream to the decoder, whose callbacks let
// HeaderParser add nodes and fields under an empty root. The check is stored twice, among the
// coded events and as four plain bytes at the end, and both must equal the value computed while
// parsing. header_crc is a separate checksum over a stream's raw bytes.
constexpr int kMsgCrcFailed = 1027;
constexpr int kMsgHeaderFormat = 1032;
constexpr int kMsgHeaderDamaged = 1064;
constexpr int kExitCrc = 3;

constexpr int32_t kCheckSize = 4;
constexpr int32_t kReadPiece = 4096;
constexpr int32_t kCrcPiece = 256;
constexpr int kNodeKeySize = 4;
constexpr int kFieldNumberSize = 2;
// Event data collected before the next code: a field number and the longest field.
constexpr uint32_t kEventDataMax = kFieldNumberSize + kFieldMaxLength;
// Node names a reader accepts: what the database can hold as a key.
constexpr int kNameReadMax = kNodeNameMax < kDbMaxKeyLength ? kNodeNameMax : kDbMaxKeyLength;

// For decoded events that break the order or limits of the header; header_damaged is for a stream
// too short to hold what is needed. Both unwind with UNWIND_DAMAGED.
[[noreturn]] void header_format_damaged() {
    error_set(0, -1, kMsgHeaderFormat);
    frame_raise(UNWIND_DAMAGED);
}

[[noreturn]] void header_damaged() {
    error_set(0, -1, kMsgHeaderDamaged);
    frame_raise(UNWIND_DAMAGED);
}

uint32_t crc_of_code(uint32_t crc, uint16_t code) {
    // The low byte goes first, so code 0x0102 is counted as 02 01 whatever the machine's own byte
    // order.
    const uint8_t bytes[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
    return crc32_update(crc, bytes, sizeof bytes);
}

// Writing: the encoder, and the event check beside it.
struct HeaderWriter {
    EventCheck check;

    void event(uint16_t code) {
        exen_encoder_event(code);
        check.event(code);
    }
    void data(const uint8_t* bytes, uint32_t count) {
        if (count == 0) return;
        exen_encoder_feed(bytes, count);
        check.data(bytes, count);
    }
};

void write_frame_block(void* context, const uint8_t* bytes, uint32_t count, bool) {
    // The context is the output stream that header_write gave to exen_encoder_open.
    strm_write(static_cast<Stream*>(context), bytes, static_cast<int32_t>(count), STRM_EXACT);
}

// Emits every entry of the tree below `root` depth first, always taking the
// first entry left in the current node and removing what was written.
void write_tree(HeaderWriter* w, dbnode root, uint8_t* buffer) {
    dbnode current = root;
    for (;;) {
        // The iteration starts afresh on every round, because the round before removed an entry or
        // moved to another node.
        db_iter_start(current);
        dbnode child = 0;
        int number = 0;
        // A result of 0 means a field. Otherwise a nonzero child is a node to enter, and zero
        // means that nothing is left here.
        if (db_iter_next_entry(current, &child, &number) == 0) {
            int length = static_cast<int>(kFieldMaxLength);
            if (db_iter_attr(buffer + kFieldNumberSize, &length) != 0 || length < 1) NUX_INTERNAL();
            record_put16(buffer, 0, static_cast<uint16_t>(number));
            w->event(EVENT_FIELD);
            w->data(buffer, static_cast<uint32_t>(kFieldNumberSize + length));
            // Without the removal the next round would find the same field again and UP would
            // never be reached.
            db_set_attr(current, number, nullptr, 0);
        } else if (child != 0) {
            uint32_t key = 0;
            // Passed in as the room for the name and read afterwards as its length. The name
            // follows the key, so a name of 3 bytes gives 7 bytes of data.
            int key_length = kDbMaxKeyLength;
            db_info(child, &key, buffer + kNodeKeySize, &key_length, nullptr, nullptr);
            record_put32(buffer, 0, key);
            w->event(EVENT_NODE);
            w->data(buffer, static_cast<uint32_t>(kNodeKeySize + key_length));
            current = child;
        } else {
            // Every node ends with UP, the root included. A root holding just one node with one
            // field gives NODE, FIELD, UP, UP.
            w->event(EVENT_UP);
            if (current == root) return;
            dbnode parent = 0;
            // The parent must be looked up before the node is deleted. The deletion also lets the
            // parent's next round move on to another entry.
            db_info(current, nullptr, nullptr, nullptr, nullptr, &parent);
            db_delete(current);
            current = parent;
        }
    }
}

// Reading: what the decoder delivers becomes nodes and fields under the root.
class HeaderParser {
  public:
    // The buffer is borrowed and must hold kEventDataMax bytes.
    HeaderParser(dbnode root, uint8_t* buffer) : root_(root), current_(root), buffer_(buffer) {}

    static void consume(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
        auto* parser = static_cast<HeaderParser*>(context);
        // The decoder uses one callback for both kinds of delivery, and a null data pointer marks
        // a code.
        if (data != nullptr) {
            parser->on_data(data, count);
        } else {
            parser->on_event(code);
        }
    }

    bool ended() const { return state_ == State::kEnded; }
    const EventCheck& check() const { return check_; }

  private:
    // The decoder delivers what follows BEGIN, which is never coded itself.
    enum class State {
        kTree,       // inside the root
        kAfterRoot,  // after the root's UP: CHECK comes next
        kCheck,      // the four check bytes
        kEnded,      // after END: nothing may follow
    };

    void on_data(const uint8_t* data, uint32_t count) {
        if (count == 0) return;
        switch (state_) {
            // Data may come in several pieces and is gathered in buffer_ until the next code.
            // fill_ never exceeds kEventDataMax, so the subtraction cannot wrap.
            case State::kTree:
                // Only NODE and FIELD carry data.
                if (pending_ == 0 || count > kEventDataMax - fill_) header_format_damaged();
                memcpy(buffer_ + fill_, data, count);
                fill_ += count;
                check_.data(data, count);
                return;
            case State::kCheck:
                check_.data(data, count);
                // Refused at the fifth byte already, without waiting for END.
                if (check_.overlong()) header_format_damaged();
                return;
            default:
                header_format_damaged();
        }
    }

    void on_event(uint16_t code) {
        // Must run first, since a node or field is complete only when the next code arrives. For
        // NODE followed by UP, the node is added and becomes current_, and only then does UP
        // return to its parent.
        finish_pending();
        switch (state_) {
            case State::kTree:
                if (code != EVENT_NODE && code != EVENT_FIELD && code != EVENT_UP)
                    header_format_damaged();
                check_.event(code);
                if (code == EVENT_UP) {
                    go_up();
                } else {
                    pending_ = code;
                    fill_ = 0;
                }
                return;
            case State::kAfterRoot:
                if (code != EVENT_CHECK) header_format_damaged();
                check_.event(code);
                state_ = State::kCheck;
                return;
            case State::kCheck:
                if (code != EVENT_END || !check_.captured()) header_format_damaged();
                state_ = State::kEnded;
                return;
            case State::kEnded:
                header_format_damaged();
        }
    }

    void finish_pending() {
        const uint16_t code = pending_;
        // Cleared so that data arriving after an UP finds nothing pending and is refused by
        // on_data.
        pending_ = 0;
        if (code == EVENT_NODE) {
            add_node();
        } else if (code == EVENT_FIELD) {
            add_field();
        }
    }

    void add_node() {
        if (fill_ < static_cast<uint32_t>(kNodeKeySize)) header_format_damaged();
        const uint32_t key = record_get32(buffer_, 0);
        const uint8_t* name = buffer_ + kNodeKeySize;
        // Four key bytes and "AB" with its zero byte make fill_ 7 and name_length 3. Length 0 is a
        // node without a name, and db_add then gets a null pointer.
        const uint32_t name_length = fill_ - kNodeKeySize;
        if (key > kDbMaxNumericKey) header_format_damaged();
        // A name is a text with its zero byte, and nothing after it.
        if (name_length > 0 &&
            (name_length > static_cast<uint32_t>(kNameReadMax) || name[name_length - 1] != 0 ||
             memchr(name, 0, name_length - 1) != nullptr))
            header_format_damaged();
        dbnode child = 0;
        if (db_add(current_, key, name_length > 0 ? name : nullptr, static_cast<int>(name_length),
                   &child) != 0)
            header_format_damaged();
        // The new node becomes the current one, so fields and nodes that follow go below it until
        // its UP.
        current_ = child;
    }

    void add_field() {
        // A field needs at least one byte after its number, the same rule write_tree keeps when it
        // refuses lengths below 1.
        if (fill_ <= static_cast<uint32_t>(kFieldNumberSize)) header_format_damaged();
        const int number = record_get16(buffer_, 0);
        if (number > kDbMaxAttrNumber) header_format_damaged();
        int length = 0;
        // Only the result -2 lets the field be stored; any other answer for this number rejects
        // the header.
        if (db_get_attr(current_, number, nullptr, &length) != -2) header_format_damaged();
        db_set_attr(current_, number, buffer_ + kFieldNumberSize,
                    static_cast<int>(fill_ - kFieldNumberSize));
    }

    void go_up() {
        // The root's own UP ends the tree. current_ is not moved, so no sequence of UP codes can
        // climb above the root.
        if (current_ == root_) {
            state_ = State::kAfterRoot;
            return;
        }
        dbnode parent = 0;
        db_info(current_, nullptr, nullptr, nullptr, nullptr, &parent);
        current_ = parent;
    }

    dbnode root_;
    dbnode current_;
    uint8_t* buffer_;
    uint32_t fill_ = 0;
    uint16_t pending_ = 0;  // NODE or FIELD whose data is being collected
    State state_ = State::kTree;
    EventCheck check_;
};

// Releases what a header reading holds, also when an error unwinds through it.
struct ReadResources {
    uint8_t* buffer = nullptr;
    bool decoder_open = false;
    ~ReadResources() {
        // The decoder is closed before the buffer is freed, because that buffer holds both its
        // input piece and the data the parser gathers.
        if (decoder_open) exen_decoder_close(true);
        bmem_free(buffer);
    }
};

// Reads exactly `count` bytes; a stream that ends sooner is a damaged header.
void read_piece(Stream* stream, uint8_t* bytes, int32_t count) {
    // A count that does not match raises the error here, so callers can use the whole piece.
    if (strm_read(stream, bytes, count, 0) != count) header_damaged();
}

}  // namespace

void EventCheck::event(uint16_t code) {
    // BEGIN and END never count, and nothing counts after CHECK, so writer and reader reach the
    // same value although the parser is never given BEGIN.
    if (after_check_ || code == EVENT_END || code == EVENT_BEGIN) return;
    if (code == EVENT_CHECK) {
        after_check_ = true;
        return;
    }
    crc_ = crc_of_code(crc_, code);
}

void EventCheck::data(const uint8_t* bytes, uint32_t count) {
    if (!after_check_) {
        crc_ = crc32_update(crc_, bytes, count);
        return;
    }
    // The count stops at five: enough to tell an overlong value.
    for (uint32_t i = 0; i < count && captured_count_ <= 4; ++i, ++captured_count_) {
        // The lowest byte comes first: 78 56 34 12 gives 0x12345678. A fifth byte is counted but
        // not stored, as a shift by 32 is undefined for a 32-bit value.
        if (captured_count_ < 4)
            captured_value_ |= static_cast<uint32_t>(bytes[i]) << (8 * captured_count_);
    }
}

// Uses up the tree: afterwards the root has no entries left. The caller receives a stream
// positioned at its start and has to close it.
Stream* header_write(dbnode root) {
    catalogue_remove_working(root);
    Stream* out = vstrm_open();
    auto* buffer = static_cast<uint8_t*>(bmem_alloc_or_fail(kEventDataMax));
    // The frame type outlives this call, so the previous one is put back both on success and when
    // the encoder does not open.
    const int previous_type = exen_frame_type_select(FRAME_TYPE_DIRECTORY);
    const int opened = exen_encoder_open(true, ENGINE_METHOD_HEADER, 0, write_frame_block, out);
    if (opened < 0) {
        bmem_free(buffer);
        strm_close(out, 0);
        exen_frame_type_select(previous_type);
        exen_open_fail(opened);
    }
    HeaderWriter writer;
    exen_encoder_event(EVENT_BEGIN);
    write_tree(&writer, root, buffer);
    bmem_free(buffer);

    uint8_t check[kCheckSize];
    // Taken after the root's UP, when every node and field has been counted.
    record_put32(check, 0, writer.check.computed());
    writer.event(EVENT_CHECK);
    // Feeds the encoder directly, since the value is no part of the check it carries.
    exen_encoder_feed(check, kCheckSize);
    exen_encoder_event(EVENT_END);
    // The encoder is closed before the plain check is written, so that anything it still passes to
    // write_frame_block lands ahead of those four bytes.
    exen_encoder_close();
    exen_frame_type_select(previous_type);

    strm_write(out, check, kCheckSize, STRM_EXACT);
    strm_seek(out, 0, 0);
    return out;
}

void header_read(Stream* stream, int32_t length, dbnode root) {
    // The parser adds straight into the root, so entries already there would mix with those read.
    NUX_CHECK(db_table_info(root).entries == 0);
    // Ensures that the seek to the last four bytes cannot go negative.
    if (length < kCheckSize) header_damaged();
    uint8_t raw[kCheckSize];
    strm_seek(stream, length - kCheckSize, 0);
    read_piece(stream, raw, kCheckSize);
    const uint32_t expected = record_get32(raw, 0);

    ReadResources held;
    // One allocation serves two uses: the first kEventDataMax bytes gather event data for the
    // parser, and the rest holds the piece being read.
    held.buffer = static_cast<uint8_t*>(bmem_alloc_or_fail(kEventDataMax + kReadPiece));
    uint8_t* piece = held.buffer + kEventDataMax;
    HeaderParser parser(root, held.buffer);

    const int32_t compressed = length - kCheckSize;
    // The first piece is given to exen_decoder_open and then fed as well. With length 5000 the
    // coded part is 4996 bytes, read as 4096 and then 900.
    int32_t at = compressed < kReadPiece ? compressed : kReadPiece;
    strm_seek(stream, 0, 0);
    if (at > 0) read_piece(stream, piece, at);
    const int opened =
        exen_decoder_open(piece, static_cast<uint32_t>(at), HeaderParser::consume, &parser);
    if (opened < 0) exen_open_fail(opened);
    held.decoder_open = true;
    exen_decoder_feed(piece, static_cast<uint32_t>(at));
    while (at < compressed && !exen_decoder_finished()) {
        const int32_t count = compressed - at < kReadPiece ? compressed - at : kReadPiece;
        read_piece(stream, piece, count);
        exen_decoder_feed(piece, static_cast<uint32_t>(count));
        at += count;
    }
    exen_decoder_close(false);
    held.decoder_open = false;

    // Tested before the check values, because a stream that stopped before END may not have
    // delivered a whole check.
    if (!parser.ended()) header_format_damaged();
    const EventCheck& check = parser.check();
    // Everything decoded is already under the root at this point, so the root stays filled when
    // this raises an error.
    if (check.captured_value() != expected || check.computed() != expected) {
        error_set(0, kExitCrc, kMsgCrcFailed);
        frame_raise(UNWIND_DAMAGED);
    }
}

uint32_t header_crc(Stream* stream) {
    int32_t size = 0;
    // Takes the stream's whole size, so for a stream from header_write the four plain check bytes
    // are included.
    strm_get_size(stream, &size, 0);
    return header_crc_length(stream, size);
}

uint32_t header_crc_length(Stream* stream, int32_t length) {
    // A length of 0 returns this starting value unchanged.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t piece[kCrcPiece];
    strm_seek(stream, 0, 0);
    for (int32_t at = 0; at < length; at += kCrcPiece) {
        // The last piece is cut to what remains, so 600 bytes are read as 256, 256 and 88.
        const int32_t count = length - at < kCrcPiece ? length - at : kCrcPiece;
        strm_read(stream, piece, count, STRM_EXACT);
        crc = crc32_update(crc, piece, static_cast<size_t>(count));
    }
    return crc;
}
