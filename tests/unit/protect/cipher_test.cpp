// The password key and the built-in methods: the key stays what archives
// were written with, streams round-trip, and a wrong key or a damaged first
// block is refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protect/builtin_cipher.h"
#include "protect/key.h"
#include "started_modules.h"

namespace {

// Two lowercase digits a byte, with the leading zero kept: 0x0a becomes "0a". The third char of
// the scratch text holds the terminator.
std::string hex(const uint8_t* bytes, int count) {
    char text[3];
    std::string out;
    for (int i = 0; i < count; ++i) {
        snprintf(text, sizeof text, "%02x", bytes[i]);
        out += text;
    }
    return out;
}

// Argon2id with the program's salt and parameters: a change here would make
// every protected archive unreadable.
TEST(Key, DerivationKeepsItsParameters) {
    uint8_t key[kKeySize];
    // The length is passed apart from the text and leaves out the terminator: "correct horse" is 7
    // + 1 + 5 = 13 bytes.
    ASSERT_EQ(key_derive("correct horse", 13, key), 0);
    EXPECT_EQ(hex(key, kKeySize), "6552aa5fd05a3711cefd4054af3ffcf0");
    char text[2 * kKeySize + 1];
    key_to_hex(key, text);
    uint8_t back[kKeySize];
    ASSERT_TRUE(key_from_hex(text, back));
    EXPECT_EQ(memcmp(back, key, kKeySize), 0);
    // The text form is strict: the same key in capitals is refused, and so is one that stops after
    // 8 digits.
    EXPECT_FALSE(key_from_hex("6552AA5FD05A3711CEFD4054AF3FFCF0", back));
    EXPECT_FALSE(key_from_hex("6552aa5f", back));
}

// Runs each test once for each built-in method. By convention slot 0 writes and slot 1 reads, so a
// round trip can't lean on state left in the writing slot.
class Builtin : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        start_modules_once();
        builtin_reset();
    }

    // Sends one request, worked on in place in the buffer. The vector's size is the capacity and
    // `length` the part that holds input, so a caller must enlarge the vector first if the result
    // may grow. The result length is copied out on failure too.
    int request(uint32_t op, uint32_t slot, uint32_t flags, std::vector<uint8_t>& buffer,
                uint32_t length, uint32_t* result = nullptr) {
        CipherRequest r{};
        r.operation = op;
        r.slot = slot;
        r.flags = flags;
        r.buffer = buffer.data();
        r.capacity = static_cast<uint32_t>(buffer.size());
        r.length = length;
        builtin_request(GetParam(), &r);
        if (result != nullptr) *result = r.result_length;
        return r.result_code;
    }

    void set_key(uint32_t slot, const char* hex_key) {
        // The buffer includes the terminator, 33 bytes for these keys, while the length given in
        // the request counts the 32 digits.
        std::vector<uint8_t> text(hex_key, hex_key + strlen(hex_key) + 1);
        ASSERT_EQ(request(CIPHER_SET_PASSWORD, slot, 0, text, 32), 0);
    }

    // Enciphers a three-block stream in slot 0; returns the stored blocks.
    std::vector<std::vector<uint8_t>> write_stream(const std::vector<std::vector<uint8_t>>& plain) {
        std::vector<std::vector<uint8_t>> stored;
        for (size_t i = 0; i < plain.size(); ++i) {
            std::vector<uint8_t> buffer(plain[i]);
            // Room for the trailer has to exist before the call; afterwards the buffer is cut to
            // the length reported, so the stored block carries no padding.
            buffer.resize(plain[i].size() + kCipherGrowthMax);
            // Three blocks get FIRST, no flag and LAST. A stream of a single block would get both
            // flags at once.
            uint32_t flags = (i == 0 ? CIPHER_FIRST : 0u) | (i + 1 == plain.size() ? CIPHER_LAST : 0u);
            uint32_t length = 0;
            EXPECT_EQ(request(CIPHER_ENCIPHER, 0, flags, buffer,
                              static_cast<uint32_t>(plain[i].size()), &length),
                      0);
            buffer.resize(length);
            stored.push_back(buffer);
        }
        return stored;
    }

    // Deciphers in `slot`; the result code of the first failing block, or 0.
    int read_stream(uint32_t slot, const std::vector<std::vector<uint8_t>>& stored,
                    std::vector<std::vector<uint8_t>>* plain) {
        for (size_t i = 0; i < stored.size(); ++i) {
            std::vector<uint8_t> buffer(stored[i]);
            // The capacity must not be below the stored size, or this resize would cut off input.
            // The largest sample block has 2560 data bytes.
            buffer.resize(4352);
            uint32_t flags = (i == 0 ? CIPHER_FIRST : 0u) | (i + 1 == stored.size() ? CIPHER_LAST : 0u);
            uint32_t length = 0;
            const int code = request(CIPHER_DECIPHER, slot, flags, buffer,
                                     static_cast<uint32_t>(stored[i].size()), &length);
            // Blocks deciphered before the failure stay in `plain`, so a caller that reuses the
            // vector has to clear it.
            if (code != 0) return code;
            buffer.resize(length);
            plain->push_back(buffer);
        }
        return 0;
    }

    static std::vector<std::vector<uint8_t>> sample() {
        std::vector<std::vector<uint8_t>> blocks = {std::vector<uint8_t>(488), std::vector<uint8_t>(2560),
                                                    std::vector<uint8_t>(77)};
        // Each byte follows from the one before: 1 gives 38, and 38 gives 1185, which is 161 in
        // eight bits. The value carries on from block to block, and every run gets the same data.
        uint8_t v = 1;
        for (auto& b : blocks)
            for (auto& byte : b) byte = v = static_cast<uint8_t>(v * 31 + 7);
        return blocks;
    }
};

// The two keys differ in one bit, the lowest of the last byte (ff against fe), so even the closest
// wrong key has to be noticed.
constexpr char kKeyA[] = "00112233445566778899aabbccddeeff";
constexpr char kKeyB[] = "00112233445566778899aabbccddeefe";

TEST_P(Builtin, StreamRoundTripsAndTheFirstBlockHidesTheData) {
    set_key(0, kKeyA);
    const auto plain = sample();
    const auto stored = write_stream(plain);
    // The first block grows from 488 bytes to 512 with the longer trailer and to 496 with the
    // shorter one.
    const uint32_t trailer = GetParam() == kBuiltinAuthenticate ? 24 : 8;
    ASSERT_EQ(stored[0].size(), plain[0].size() + trailer);
    EXPECT_NE(std::vector<uint8_t>(stored[0].begin(), stored[0].begin() + 488), plain[0]);
    // The reader's slot has the key, not the writer's stream state.
    set_key(1, kKeyA);
    std::vector<std::vector<uint8_t>> back;
    ASSERT_EQ(read_stream(1, stored, &back), 0);
    EXPECT_EQ(back, plain);
}

TEST_P(Builtin, WrongKeyOrDamagedFirstBlockIsRefused) {
    set_key(0, kKeyA);
    const auto stored = write_stream(sample());
    set_key(1, kKeyB);
    std::vector<std::vector<uint8_t>> back;
    EXPECT_LT(read_stream(1, stored, &back), 0);

    set_key(1, kKeyA);
    // One bit is flipped at the front, in the middle and at the end; for a stored block of 512
    // bytes that is offsets 0, 256 and 511.
    for (size_t at : {size_t{0}, stored[0].size() / 2, stored[0].size() - 1}) {
        auto damaged = stored;
        damaged[0][at] ^= 0x01;
        back.clear();
        // A changed byte of the trailer (in front, after the reversal) fails
        // the check; data bytes change only the data.
        const int code = read_stream(1, damaged, &back);
        if (at == 0) {
            // Away from the front both outcomes are accepted, a refusal or changed data. What must
            // not happen is success with the original data.
            EXPECT_LT(code, 0);
        } else if (code == 0) {
            EXPECT_NE(back[0], sample()[0]) << at;
        }
    }
    // Too short for its trailer.
    for (uint32_t length : {0u, 7u, 23u}) {
        // With the 8-byte trailer, 0 and 7 are too short but 23 is long enough to be tried, so it
        // is left out. The 24-byte trailer makes all three too short.
        if (GetParam() == kBuiltinAuthentication && length > 7) continue;
        std::vector<uint8_t> buffer(64, 0xAB);
        EXPECT_LT(request(CIPHER_DECIPHER, 1, CIPHER_FIRST, buffer, length), 0) << length;
    }
}

TEST_P(Builtin, TestBlocksAreDeterministic) {
    set_key(0, kKeyA);
    set_key(1, kKeyA);
    std::vector<uint8_t> a(1024, 0x5A), b(1024, 0x5A);
    ASSERT_EQ(request(CIPHER_ENCIPHER, 0, CIPHER_FIRST | CIPHER_NO_NONCE, a, 512), 0);
    ASSERT_EQ(request(CIPHER_ENCIPHER, 1, CIPHER_FIRST | CIPHER_NO_NONCE, b, 512), 0);
    // Compares all 1024 bytes, so what lies behind the result must match as well as the enciphered
    // part.
    EXPECT_EQ(a, b);
}

TEST_P(Builtin, EncipherRefusesABufferWithoutRoomForTheTrailer) {
    set_key(0, kKeyA);
    // 490 - 488 leaves 2 bytes, fewer than even the shorter trailer of 8 needs.
    std::vector<uint8_t> buffer(490);
    EXPECT_LT(request(CIPHER_ENCIPHER, 0, CIPHER_FIRST, buffer, 488), 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, Builtin,
                         ::testing::Values(kBuiltinAuthentication, kBuiltinAuthenticate));

}  // namespace
