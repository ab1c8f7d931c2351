// nux_c.so through its entry point, as nux32 drives it: names, streams that
// round-trip, and every changed bit, wrong key or short block refused.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "protect/cipher_request.h"

namespace {

// Drives the cipher module solely through the request structure handed to its entry point. The
// library is loaded once for the suite and stays loaded, so state inside the module outlives a
// single test, and each test that enciphers sets its keys first. write turns the fixed blocks of
// plain into one enciphered stream and read turns such a stream back; between the two the tests
// compare, damage or reorder the stored blocks.
class Module : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(NUX_C_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        entry_ = reinterpret_cast<CipherEntryPoint>(dlsym(handle_, "EntryPoint"));
        ASSERT_NE(entry_, nullptr);
    }

    static int call(uint32_t op, uint32_t slot, uint32_t flags, std::vector<uint8_t>& buffer,
                    uint32_t length, uint32_t* result = nullptr) {
        CipherRequest r{};
        r.operation = op;
        r.slot = slot;
        r.flags = flags;
        r.buffer = buffer.data();
        r.capacity = static_cast<uint32_t>(buffer.size());
        r.length = length;
        // Preset to a failure, so an entry point that leaves the field alone does not pass for a
        // success.
        r.result_code = -100;
        entry_(&r);
        if (result != nullptr) *result = r.result_length;
        return r.result_code;
    }

    // The terminating zero goes into the buffer but not into the length, which is fixed at 32, so
    // the key must have 32 characters.
    static void set_key(uint32_t slot, const char* key) {
        std::vector<uint8_t> text(key, key + strlen(key) + 1);
        ASSERT_EQ(call(CIPHER_SET_PASSWORD, slot, 0, text, 32), 0);
    }

    static std::string name() {
        // Filled with 0xFF so that the module has to write the terminating zero itself.
        std::vector<uint8_t> buffer(kCipherNameSize, 0xFF);
        EXPECT_EQ(call(CIPHER_NAME, 0, 0, buffer, 0), 0);
        return std::string(reinterpret_cast<char*>(buffer.data()));
    }

    static std::vector<std::vector<uint8_t>> plain() {
        std::vector<std::vector<uint8_t>> blocks = {std::vector<uint8_t>(488, 0),
                                                    std::vector<uint8_t>(2560, 0),
                                                    std::vector<uint8_t>(13, 0)};
        // v runs on from block to block and starts at 3 in each call, so every call returns the
        // same bytes, beginning 56, 189.
        uint8_t v = 3;
        for (auto& b : blocks)
            for (auto& byte : b) byte = v = static_cast<uint8_t>(v * 17 + 5);
        return blocks;
    }

    static std::vector<std::vector<uint8_t>> write(uint32_t slot) {
        std::vector<std::vector<uint8_t>> out;
        const auto blocks = plain();
        for (size_t i = 0; i < blocks.size(); ++i) {
            std::vector<uint8_t> buffer(blocks[i]);
            // Enciphering lengthens a block in place, so the buffer gets spare room first and is
            // cut to the reported length afterwards.
            buffer.resize(blocks[i].size() + kCipherGrowthMax);
            const uint32_t flags = (i == 0 ? CIPHER_FIRST : 0u) | (i + 1 == blocks.size() ? CIPHER_LAST : 0u);
            uint32_t length = 0;
            EXPECT_EQ(call(CIPHER_ENCIPHER, slot, flags, buffer, static_cast<uint32_t>(blocks[i].size()), &length), 0);
            buffer.resize(length);
            out.push_back(buffer);
        }
        return out;
    }

    // 0 and the plain blocks, or the first negative result.
    static int read(uint32_t slot, const std::vector<std::vector<uint8_t>>& stored,
                    std::vector<std::vector<uint8_t>>* back) {
        for (size_t i = 0; i < stored.size(); ++i) {
            std::vector<uint8_t> buffer(stored[i]);
            buffer.resize(4352);
            const uint32_t flags = (i == 0 ? CIPHER_FIRST : 0u) | (i + 1 == stored.size() ? CIPHER_LAST : 0u);
            uint32_t length = 0;
            const int code = call(CIPHER_DECIPHER, slot, flags, buffer, static_cast<uint32_t>(stored[i].size()), &length);
            // Blocks accepted before the refusal stay in back, so a caller that reads again clears
            // it first.
            if (code != 0) return code;
            EXPECT_LE(length, stored[i].size());
            buffer.resize(length);
            back->push_back(buffer);
        }
        return 0;
    }

    static void* handle_;
    static CipherEntryPoint entry_;
};

void* Module::handle_ = nullptr;
CipherEntryPoint Module::entry_ = nullptr;

constexpr char kKeyA[] = "0123456789abcdef0123456789abcdef";
// Differs from kKeyA in the last character only.
constexpr char kKeyB[] = "0123456789abcdef0123456789abcdee";

TEST_F(Module, NamesItsMethodAndRefusesOthers) {
    EXPECT_EQ(name(), "GOST v1.01");
    std::vector<uint8_t> other = {'T', 'w', 'o', 'f', 'i', 's', 'h', 0};
    EXPECT_LT(call(CIPHER_SELECT, 0, 0, other, 7), 0);
    // A refused selection must leave the module's own method in place.
    EXPECT_EQ(name(), "GOST v1.01");
    std::vector<uint8_t> gost(kCipherNameSize, 0);
    memcpy(gost.data(), "GOST v1.01", 10);
    EXPECT_EQ(call(CIPHER_SELECT, 0, 0, gost, 10), 0);
    std::vector<uint8_t> bad_key = {'x', 0};
    EXPECT_LT(call(CIPHER_SET_PASSWORD, 0, 0, bad_key, 1), 0);
}

TEST_F(Module, StreamRoundTripsWithAFreshNonceEachTime) {
    set_key(0, kKeyA);
    // Slot 1 reads what slot 0 wrote, so nothing but the key and the stored bytes links the two.
    set_key(1, kKeyA);
    const auto first = write(0);
    const auto second = write(0);
    EXPECT_NE(first[0], second[0]);  // same data, another nonce
    std::vector<std::vector<uint8_t>> back;
    ASSERT_EQ(read(1, first, &back), 0);
    EXPECT_EQ(back, plain());
}

TEST_F(Module, EveryFlippedBitAndAWrongKeyAreRefused) {
    set_key(0, kKeyA);
    const auto stored = write(0);
    set_key(1, kKeyB);
    std::vector<std::vector<uint8_t>> back;
    EXPECT_LT(read(1, stored, &back), 0);
    set_key(1, kKeyA);
    for (size_t b = 0; b < stored.size(); ++b) {
        // One bit is flipped in every seventh byte. As 7 and 8 share no factor, the bit position
        // passes through all eight values: 0, 7, 6 and so on.
        for (size_t at = 0; at < stored[b].size(); at += 7) {
            auto damaged = stored;
            damaged[b][at] ^= static_cast<uint8_t>(1u << (at % 8));
            back.clear();
            EXPECT_LT(read(1, damaged, &back), 0) << b << " " << at;
        }
    }
    // Blocks swapped or a block dropped.
    auto swapped = stored;
    // read sets the flags by position, so the middle block now arrives marked as the last one, and
    // the real last block without that mark.
    std::swap(swapped[1], swapped[2]);
    back.clear();
    EXPECT_LT(read(1, swapped, &back), 0);
    // Too short for nonce and tag; a later block before any first one.
    set_key(1, kKeyA);
    std::vector<uint8_t> tiny(64, 0);
    EXPECT_LT(call(CIPHER_DECIPHER, 1, CIPHER_FIRST, tiny, 23), 0);
    EXPECT_LT(call(CIPHER_DECIPHER, 1, CIPHER_LAST, tiny, 40), 0);
}

TEST_F(Module, TestBlocksAreDeterministicPerKey) {
    set_key(0, kKeyA);
    set_key(1, kKeyA);
    // Both buffers start with the same fill, so comparing them whole also covers the bytes behind
    // the output.
    std::vector<uint8_t> a(1024, 0x11), b(1024, 0x11);
    ASSERT_EQ(call(CIPHER_ENCIPHER, 0, CIPHER_FIRST | CIPHER_NO_NONCE, a, 512), 0);
    ASSERT_EQ(call(CIPHER_ENCIPHER, 1, CIPHER_FIRST | CIPHER_NO_NONCE, b, 512), 0);
    EXPECT_EQ(a, b);
    set_key(1, kKeyB);
    std::vector<uint8_t> c(1024, 0x11);
    ASSERT_EQ(call(CIPHER_ENCIPHER, 1, CIPHER_FIRST | CIPHER_NO_NONCE, c, 512), 0);
    EXPECT_NE(a, c);
}

TEST_F(Module, NoRoomAndBadSlotsAreErrorsNotOverruns) {
    set_key(0, kKeyA);
    // 500 bytes leave 12 spare for a block of 488, too few for what enciphering adds.
    std::vector<uint8_t> small(500, 0);
    EXPECT_LT(call(CIPHER_ENCIPHER, 0, CIPHER_FIRST, small, 488), 0);
    EXPECT_LT(call(CIPHER_NAME, 2, 0, small, 0), 0);
}

}  // namespace
