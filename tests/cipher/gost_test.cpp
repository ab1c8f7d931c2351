// The block cipher of nux_c.so against the test vectors of RFC 8891.
#include <gtest/gtest.h>

#include "gost.h"

namespace {

// Checks the cipher's building blocks before the whole: substitution, round function, key
// schedule, then one block in both directions.
const uint8_t kKey[32] = {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55,
                          0x44, 0x33, 0x22, 0x11, 0x00, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5,
                          0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

TEST(Gost, SubstitutionAndRoundFunctionMatchTheVectors) {
    // Each word is the expected result of one step and the input of the next, so five words give
    // four checks.
    const uint32_t t_chain[] = {0xfdb97531, 0x2a196f34, 0xebd9f03a, 0xb039bb3d, 0x68695433};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gost_t(t_chain[i]), t_chain[i + 1]) << i;
    // These cases are chained too: a result becomes the next k, and the old k the next a.
    struct {
        uint32_t k, a, out;
    } const g_cases[] = {{0x87654321, 0xfedcba98, 0xfdcbc20c},
                         {0xfdcbc20c, 0x87654321, 0x7e791a4b},
                         {0x7e791a4b, 0xfdcbc20c, 0xc76549ec},
                         {0xc76549ec, 0x7e791a4b, 0x9791c849}};
    for (const auto& c : g_cases) EXPECT_EQ(gost_g(c.k, c.a), c.out);
}

TEST(Gost, EnciphersAndDeciphersTheTestBlock) {
    const GostKey key = gost_key(kKey);
    // Key bytes are taken in big-endian groups of four: ff ee dd cc becomes 0xffeeddcc.
    const uint32_t schedule[8] = {0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                                  0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(key.k[i], schedule[i]);
    EXPECT_EQ(gost_encrypt(key, 0xfedcba9876543210ULL), 0x4ee901e5c2d8ca3dULL);
    EXPECT_EQ(gost_decrypt(key, 0x4ee901e5c2d8ca3dULL), 0xfedcba9876543210ULL);
}

}  // namespace
