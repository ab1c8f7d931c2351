// CRC-32 (reflected 0xEDB88320) and CRC-16 (CCITT 0x1021, shift-in form).
// No initial value or final inversion is applied here.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t value, const void* bytes, size_t length);
uint16_t crc16_update(uint16_t value, const void* bytes, size_t length);
// The 256-entry MSB-first table of the CRC-16 polynomial (hashing uses it too).
const uint16_t* crc16_table();
