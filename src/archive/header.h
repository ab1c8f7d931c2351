// The archive header: the catalogue tree serialised as events (NODE, FIELD,
// UP) through the engine's header setting, followed by the four raw bytes of
// its event check; and the event check itself, which the block readers use
// for file entries too.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

struct Stream;

// CRC32 over event codes (two little-endian bytes each) and data bytes from
// 0xFFFFFFFF, plus the capture of the four bytes that follow CHECK.
class EventCheck {
  public:
    // Feeds an event code. CHECK starts the capture (it is not itself
    // counted); BEGIN and END are not counted, nor any code after CHECK.
    void event(uint16_t code);
    // Feeds data: counted before CHECK, captured after it.
    void data(const uint8_t* bytes, uint32_t count);
    uint32_t computed() const { return crc_; }
    // True once CHECK came and exactly four bytes followed it so far.
    bool captured() const { return captured_count_ == 4; }
    uint32_t captured_value() const { return captured_value_; }
    // True when more than four bytes followed CHECK.
    bool overlong() const { return captured_count_ > 4; }
    void reset() { *this = EventCheck(); }

  private:
    uint32_t crc_ = 0xFFFFFFFFu;
    bool after_check_ = false;
    uint32_t captured_count_ = 0;
    uint32_t captured_value_ = 0;
};

// Serialises the catalogue under `root` into a new growable memory stream
// (position 0) holding the header stream. Every entry below the root is
// consumed. A field outside 1..16,388 bytes is internal.
Stream* header_write(dbnode root);
// Parses `length` header-stream bytes of `stream` from position 0 into the
// empty node `root`. Damage: 1032 or 1064 (UNWIND_DAMAGED), 1027 (exit 3)
// for a wrong event check, 1020 for undecodable data.
void header_read(Stream* stream, int32_t length, dbnode root);
// CRC32 of the stream's whole contents from position 0, in 256-byte pieces.
uint32_t header_crc(Stream* stream);
// The same over `length` bytes from position 0.
uint32_t header_crc_length(Stream* stream, int32_t length);
