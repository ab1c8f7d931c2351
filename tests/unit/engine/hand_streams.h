// Small engine streams written bit by bit, for tests of the framing layer and
// the nuxengine tool. Their codes were worked out by hand from the format's
// code construction, so they do not come from this program's own encoder.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// LSB-first bit writer.
class HandBits {
  public:
    void put(uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) bit((value >> i) & 1);
    }
    // A Huffman code, root branch first.
    void code(const char* branches) {
        for (const char* b = branches; *b; ++b) bit(*b == '1');
    }
    void align() {
        while (used_ != 0) bit(0);
    }
    void byte(uint8_t value) {
        align();
        put(value, 8);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    void bit(uint32_t b) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() |= static_cast<uint8_t>(b << used_);
        used_ = (used_ + 1) & 7;
    }
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// Engine header: window of 32,768 symbols; flags 3 = no dictionary, no histories.
inline void hand_header(HandBits& out, uint16_t flags = 3) {
    const uint8_t header[10] = {0x10, 0x10, 33, 0, static_cast<uint8_t>(flags), 0, 0, 0, 0, 0};
    for (uint8_t b : header) out.put(b, 8);
}

// Length-table items.
inline void hand_length(HandBits& out, int length) {  // 1..7
    out.put(7, 3);
    out.put(static_cast<uint32_t>(length), 4);
}
inline void hand_zero(HandBits& out) {
    out.put(0, 3);
}
inline void hand_repeat(HandBits& out, int count) {  // count symbols repeat the previous length
    out.put(6, 3);
    out.put(static_cast<uint32_t>(count), 12);
}

// One value of a literal stream: a byte, or an event code below 0x2000.
struct HandItem {
    bool event;
    uint16_t value;
};

// An engine stream of one block whose coded symbols are 'a' (97, code "0"),
// 0 (code "11", a zero byte) and 264 (code "10", a symbol below 0x2000 given
// by 13 extra bits, used for event codes). Lengths 97:1, 0:2, 264:2.
inline std::vector<uint8_t> hand_literal_stream(const std::vector<HandItem>& items) {
    HandBits out;
    hand_header(out);
    out.byte(0x01);
    hand_length(out, 2);    // 0
    hand_zero(out);         // 1
    hand_repeat(out, 95);   // 2..96
    hand_length(out, 1);    // 97
    hand_zero(out);         // 98
    hand_repeat(out, 165);  // 99..263
    hand_length(out, 2);    // 264
    hand_zero(out);         // 265
    hand_repeat(out, 502);  // 266..767
    out.put(static_cast<uint32_t>(items.size()), 16);
    for (const HandItem& item : items) {
        if (item.event) {
            out.code("10");
            out.put(item.value, 13);
        } else if (item.value == 'a') {
            out.code("0");
        } else {
            out.code("11");  // only the zero byte besides 'a'
        }
    }
    out.byte(0x00);
    return out.bytes();
}

// `count` letters 'a' followed by END.
inline std::vector<uint8_t> hand_letters(size_t count) {
    std::vector<HandItem> items(count, HandItem{false, 'a'});
    items.push_back(HandItem{true, 0x0A00});
    return hand_literal_stream(items);
}

// The engine-stream length of hand_letters(count).
inline size_t hand_letters_size(size_t count) {
    return 10 + (114 + count + 7) / 8 + 1;
}

// One copy of 11 symbols from 11 back (the whole of an 11-byte primer), then
// END. Coded symbols 264 (code "1") and 345 = 288 + 16 * 3 + 9 (code "0":
// length class 9 = 11 + x with 2 bits, distance 2^3 + y with 3 bits).
inline std::vector<uint8_t> hand_primer_copy_stream() {
    HandBits out;
    hand_header(out);
    out.byte(0x01);
    hand_zero(out);         // 0
    hand_repeat(out, 263);  // 1..263
    hand_length(out, 1);    // 264
    hand_zero(out);         // 265
    hand_repeat(out, 79);   // 266..344
    hand_length(out, 1);    // 345
    hand_zero(out);         // 346
    hand_repeat(out, 421);  // 347..767
    out.put(2, 16);
    out.code("0");
    out.put(0, 2);  // length 11
    out.put(3, 3);  // distance 8 + 3
    out.code("1");
    out.put(0x0A00, 13);
    out.byte(0x00);
    return out.bytes();
}

// Frames an engine stream by hand: the signature, then blocks of the given
// payload sizes (the last block takes the rest), each with its flags and
// `type` in bits 2..4.
inline std::vector<uint8_t> hand_frame(const std::vector<uint8_t>& engine,
                                       const std::vector<uint32_t>& sizes, uint8_t type = 0) {
    std::vector<uint8_t> out = {0x19, 0x96, 0x05, 0x30, 0x16, 0x30};
    size_t at = 0;
    for (size_t i = 0; i <= sizes.size(); ++i) {
        const bool last = i == sizes.size();
        if (!last && at + sizes[i] >= engine.size()) {
            throw std::out_of_range("hand_frame: block sizes reach past the stream");
        }
        const uint32_t size = last ? static_cast<uint32_t>(engine.size() - at) : sizes[i];
        out.push_back(static_cast<uint8_t>(size & 0xFF));
        out.push_back(static_cast<uint8_t>(size >> 8));
        out.push_back(static_cast<uint8_t>((i == 0 ? 1 : 0) | (last ? 2 : 0) | type));
        out.insert(out.end(), engine.begin() + static_cast<long>(at),
                   engine.begin() + static_cast<long>(at + size));
        at += size;
    }
    return out;
}
