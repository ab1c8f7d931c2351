/*
 * Hashes a byte stream in 64-byte blocks, keeping the running state, the byte count and the
 * unfinished block in the caller's Md5 object. A digest takes md5_start, then md5_update for each
 * piece in order, then md5_finish, and how the input is cut into pieces does not change the
 * result. transform does the mixing, while update decides when a block is full. The first start
 * also tests the implementation on a known text.
 */
#include "runtime/md5.h"

#include <cstring>

#include "runtime/errors.h"

namespace {

// Shift amounts per round and step, and the sine-derived constants.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie between 1 and 31, since a shift by 32 is undefined; the entries of kShift run from 4
// to 23.
uint32_t rotate_left(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // The words are built low byte first whatever the machine's byte order, so the bytes 01 02
        // 00 00 give 0x201.
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The four rounds of 16 steps differ in the mixing function f and in the order g visits the
    // words: step 16 takes word 1, step 17 takes (5 * 17 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotate_left(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The old state is added in, not replaced, which chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void start(Md5* md5) {
    md5->state[0] = 0x67452301;
    md5->state[1] = 0xefcdab89;
    md5->state[2] = 0x98badcfe;
    md5->state[3] = 0x10325476;
    md5->length = 0;
}

// Tops up a partly filled block first, then hashes whole blocks straight from the input and keeps
// the rest. With 10 bytes held and 70 arriving, 54 complete the block and 16 are stored for the
// next call.
void update(Md5* md5, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t used = static_cast<size_t>(md5->length % 64);
    md5->length += length;
    if (used != 0) {
        const size_t take = length < 64 - used ? length : 64 - used;
        memcpy(md5->block + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        if (used < 64) return;
        transform(md5->state, md5->block);
    }
    for (; length >= 64; bytes += 64, length -= 64) transform(md5->state, bytes);
    if (length != 0) memcpy(md5->block, bytes, length);
}

void finish(Md5* md5, uint8_t digest[kMd5DigestSize]) {
    // Taken before the padding, because update adds the padding bytes to the length as well.
    const uint64_t bits = md5->length * 8;
    static const uint8_t kPad[64] = {0x80};
    const size_t used = static_cast<size_t>(md5->length % 64);
    // Pads to 8 bytes short of a block end, with at least one byte. 14 bytes used take 42 to reach
    // 56; 60 used leave no room for the length and take 60 to reach 120. The most needed is 64,
    // the size of kPad.
    update(md5, kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(md5, tail, 8);
    // Each state word is written low byte first: digest[5] is bits 8 to 15 of state[1].
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(md5->state[i / 4] >> (8 * (i % 4)));
}

// Checks the implementation once against the digest of "message digest".
void self_check() {
    static bool checked = false;
    if (checked) return;
    static const uint8_t kExpected[kMd5DigestSize] = {0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7,
                                                      0x93, 0x8d, 0x52, 0x5a, 0x2f, 0x31,
                                                      0xaa, 0xf1, 0x61, 0xd0};
    Md5 md5;
    // Calls the inner functions because md5_start would enter self_check again while `checked` is
    // still false, and recurse without end.
    start(&md5);
    update(&md5, "message digest", 14);
    uint8_t digest[kMd5DigestSize];
    finish(&md5, digest);
    if (memcmp(digest, kExpected, sizeof digest) != 0) NUX_INTERNAL();
    checked = true;
}

}  // namespace

void md5_start(Md5* md5) {
    self_check();
    start(md5);
}

void md5_update(Md5* md5, const void* data, size_t length) {
    // An empty piece returns here, so a null `data` with length 0 never reaches memcpy.
    if (length != 0) update(md5, data, length);
}

void md5_finish(Md5* md5, uint8_t digest[kMd5DigestSize]) {
    finish(md5, digest);
}

void md5_digest(const void* data, size_t length, uint8_t digest[kMd5DigestSize]) {
    Md5 md5;
    md5_start(&md5);
    md5_update(&md5, data, length);
    md5_finish(&md5, digest);
}
