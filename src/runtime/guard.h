// Guard blocks: known bytes beside a module's tables, checked on release.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes byte i as (i + 1) XOR 0x55.
void guard_fill(uint8_t* bytes, size_t size);
// Compares with the pattern; a mismatch is internal error 1005 at source/line.
void guard_check(const uint8_t* bytes, size_t size, const char* source, int line);

#define GUARD_CHECK(block) guard_check(block, sizeof(block), __FILE__, __LINE__)
