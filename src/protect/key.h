// The password key K: Argon2id of the password with a fixed program salt, so
// each guess costs one full derivation and a lost header does not lose it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kKeySize = 16;
inline constexpr unsigned long long kKeyOpsLimit = 3;               // Argon2id passes
inline constexpr size_t kKeyMemLimit = size_t{32} * 1024 * 1024;  // bytes of memory
// The program's own salt (not secret, never changed: archives depend on it).
inline constexpr uint8_t kKeySalt[16] = {0x4e, 0x55, 0x58, 0x33, 0x32, 0x2d, 0x6b, 0x65,
                                         0x79, 0x2d, 0x76, 0x31, 0x9c, 0x2b, 0x71, 0xe4};

// Derives K; -1 when the memory for the derivation cannot be had.
int key_derive(const char* password, size_t length, uint8_t key[kKeySize]);
// K as 32 lower-case hex digits and a terminator.
void key_to_hex(const uint8_t key[kKeySize], char hex[2 * kKeySize + 1]);
// Back; false unless `hex` is exactly 32 hex digits.
bool key_from_hex(const char* hex, uint8_t key[kKeySize]);
