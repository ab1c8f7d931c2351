/*
 * Checks two running checksums against fixed results and against slow reference forms that take
 * one bit at a time. Each update takes the state so far and returns the next, so data can be fed
 * in pieces as long as the result of one call goes into the following one. Start value and final
 * inversion are left to the caller: the usual CRC-32 result needs all ones at the start and an
 * inversion at the end.
 */
#include "runtime/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bit-at-a-time forms of both checksums, for comparison.
uint32_t crc32_bitwise(uint32_t crc, const uint8_t* p, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        // The low bit goes first, which is why the polynomial appears in its reversed form and the
        // shift is to the right.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

// Shifts each message bit in at the bottom; a bit falling out at the top
// subtracts the polynomial.
uint16_t crc16_bitwise(uint16_t crc, const uint8_t* p, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // The top bit must be read before the shift drops it. From 0x8000 with a message bit
            // of 1, the shift gives 0x0001 and the subtraction 0x1020.
            const bool carry = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>((crc << 1) | ((p[i] >> bit) & 1));
            if (carry) crc ^= 0x1021;
        }
    }
    return crc;
}

std::vector<uint8_t> random_bytes(size_t count, unsigned seed) {
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace

TEST(Checksum, HundredRoundsOverTest1) {
    uint32_t c32 = 0xFFFFFFFFu;
    uint16_t c16 = 0;
    for (int round = 0; round < 100; ++round) {
        c32 = crc32_update(c32, "Test1", 5);
        c16 = crc16_update(c16, "Test1", 5);
    }
    EXPECT_EQ(c32, 0x6D3439ABu);
    EXPECT_EQ(c16, 0xA204);
}

TEST(Checksum, StandardCheckValues) {
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    // In the shift-in form, two trailing zero bytes give the plain CCITT remainder
    // (the XMODEM check value).
    const uint16_t c16 = crc16_update(0, "123456789", 9);
    EXPECT_EQ(crc16_update(c16, "\0\0", 2), 0x31C3);
    // An empty piece must hand back the state unchanged.
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
    EXPECT_EQ(crc16_update(0x1234, "", 0), 0x1234);
}

TEST(Checksum, MatchesBitwiseFormAtEveryLengthAndAlignment) {
    const std::vector<uint8_t> data = random_bytes(300, 7);
    for (size_t offset = 0; offset < 16; ++offset) {
        // The step is 1 up to length 16 and then grows (16, 18, 20), which covers every short
        // length while keeping the number of long ones down.
        for (size_t length = 0; offset + length <= data.size(); length += 1 + length / 16) {
            const uint8_t* p = data.data() + offset;
            ASSERT_EQ(crc32_update(0xFFFFFFFFu, p, length), crc32_bitwise(0xFFFFFFFFu, p, length))
                << offset << " " << length;
            ASSERT_EQ(crc16_update(0x5A5A, p, length), crc16_bitwise(0x5A5A, p, length))
                << offset << " " << length;
        }
    }
}

TEST(Checksum, PiecewiseUpdateEqualsOneCall) {
    const std::vector<uint8_t> data = random_bytes(4096 + 13, 11);
    const uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
    const uint16_t whole16 = crc16_update(0, data.data(), data.size());
    // The second piece starts at odd as well as even offsets; the last split leaves a tail of 13
    // bytes.
    for (size_t split : {size_t{1}, size_t{7}, size_t{16}, size_t{1000}, size_t{4096}}) {
        uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(c, whole) << split;
        uint16_t c16 = crc16_update(0, data.data(), split);
        c16 = crc16_update(c16, data.data() + split, data.size() - split);
        EXPECT_EQ(c16, whole16) << split;
    }
}
