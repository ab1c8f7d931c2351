/*
 * Fills a block with a position-dependent pattern and later reports the first byte that differs.
 */
#include "runtime/guard.h"

#include "runtime/errors.h"

// Starts 0x54, 0x57, 0x56 and repeats every 256 bytes.
static uint8_t guard_byte(size_t i) { return static_cast<uint8_t>((i + 1) ^ 0x55); }

void guard_fill(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes[i] = guard_byte(i);
}

void guard_check(const uint8_t* bytes, size_t size, const char* source, int line) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != guard_byte(i)) error_guard_damaged(source, line);
}
