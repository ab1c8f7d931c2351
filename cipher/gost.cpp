/*
 * Runs a 64-bit block through 32 Feistel rounds on two 32-bit halves. The key bytes become eight
 * words, round_key picks one for each round, and gost_g mixes it into the low half. Decryption
 * walks the same rounds in reverse order. No state is kept between calls, so chaining or counting
 * is up to the caller.
 */
#include "gost.h"

namespace {

constexpr uint8_t kSbox[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

// Round i uses K1..K8 three times, then K8..K1.
int round_key(int i) {
    // Rounds 23 and 24 both give index 7, and round 31 gives index 0.
    return i < 24 ? i % 8 : 31 - i;
}

}  // namespace

GostKey gost_key(const uint8_t bytes[32]) {
    GostKey key;
    for (int i = 0; i < 8; ++i) {
        key.k[i] = static_cast<uint32_t>(bytes[4 * i]) << 24 |
                   static_cast<uint32_t>(bytes[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
    }
    return key;
}

uint32_t gost_t(uint32_t a) {
    uint32_t out = 0;
    for (int i = 0; i < 8; ++i) out |= static_cast<uint32_t>(kSbox[i][(a >> (4 * i)) & 15]) << (4 * i);
    return out;
}

uint32_t gost_g(uint32_t k, uint32_t a) {
    // The sum wraps modulo 2^32, as the cipher requires.
    const uint32_t x = gost_t(a + k);
    return x << 11 | x >> 21;
}

uint64_t gost_encrypt(const GostKey& key, uint64_t block) {
    uint32_t a1 = static_cast<uint32_t>(block >> 32);
    uint32_t a0 = static_cast<uint32_t>(block);
    for (int i = 0; i < 31; ++i) {
        const uint32_t next = gost_g(key.k[round_key(i)], a0) ^ a1;
        a1 = a0;
        a0 = next;
    }
    // The last round leaves the halves unswapped, its result going into the high word. That lets
    // gost_decrypt use the same steps with only the key order reversed.
    return static_cast<uint64_t>(gost_g(key.k[round_key(31)], a0) ^ a1) << 32 | a0;
}

uint64_t gost_decrypt(const GostKey& key, uint64_t block) {
    uint32_t a1 = static_cast<uint32_t>(block >> 32);
    uint32_t a0 = static_cast<uint32_t>(block);
    for (int i = 31; i > 0; --i) {
        const uint32_t next = gost_g(key.k[round_key(i)], a0) ^ a1;
        a1 = a0;
        a0 = next;
    }
    return static_cast<uint64_t>(gost_g(key.k[round_key(0)], a0) ^ a1) << 32 | a0;
}
