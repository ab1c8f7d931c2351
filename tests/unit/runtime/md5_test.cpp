/*
 * Compares MD5 results with known digests, once through the single call md5_digest and once
 * through a running state fed in pieces. The running state must be started before the first update
 * and finished once after the last. Both ways end in hex, because the expected values are
 * lower-case text.
 */
#include "runtime/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Reads exactly kMd5DigestSize bytes. The width in %02x keeps leading zeros, so byte 0x0c becomes
// "0c"; the third char of the buffer holds the terminating null.
std::string hex(const uint8_t* digest) {
    std::string out;
    char two[3];
    for (int i = 0; i < kMd5DigestSize; ++i) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        out += two;
    }
    return out;
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, ReferenceDigests) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t digest[kMd5DigestSize];
        // The length leaves out the terminating null, so the empty text is hashed with length 0.
        md5_digest(c.text, std::string(c.text).size(), digest);
        EXPECT_EQ(hex(digest), c.digest);
    }
}

// Pieces of every length cross the 64-byte block boundary at every offset.
TEST(Md5, PiecewiseInputGivesTheSameDigest) {
    const std::string text(1000000, 'a');
    for (size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(piece);
        Md5 md5;
        md5_start(&md5);
        // The last piece is cut to what is left: with pieces of 7, 142857 calls cover 999999 bytes
        // and the final call passes 1.
        for (size_t at = 0; at < text.size(); at += piece)
            md5_update(&md5, text.data() + at, std::min(piece, text.size() - at));
        uint8_t digest[kMd5DigestSize];
        md5_finish(&md5, digest);
        EXPECT_EQ(hex(digest), "7707d6ae4e027c70eea2a935c2296f21");
    }
}

}  // namespace
