// The MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kMd5DigestSize = 16;

struct Md5 {
    uint32_t state[4];
    uint64_t length;  // bytes fed so far
    uint8_t block[64];
};

void md5_start(Md5* md5);
void md5_update(Md5* md5, const void* data, size_t length);
// Writes the 16-byte digest; the object must be started again before reuse.
void md5_finish(Md5* md5, uint8_t digest[kMd5DigestSize]);
// The digest of one buffer.
void md5_digest(const void* data, size_t length, uint8_t digest[kMd5DigestSize]);
