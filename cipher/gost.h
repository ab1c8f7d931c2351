// The GOST 28147-89 block cipher (64-bit blocks, 256-bit key) with the
// S-box of RFC 8891.
#pragma once

#include <cstdint>

struct GostKey {
    uint32_t k[8];
};

// The key from 32 bytes, K1 = bytes 0 to 3 (big-endian) and so on.
GostKey gost_key(const uint8_t bytes[32]);
uint64_t gost_encrypt(const GostKey& key, uint64_t block);
uint64_t gost_decrypt(const GostKey& key, uint64_t block);
// One round's substitution layer and its round function.
uint32_t gost_t(uint32_t a);
uint32_t gost_g(uint32_t k, uint32_t a);
