// The layout of the built-in resource, shared by the program and the build-time
// packer in tools/: eight sections one after the other, then a 32-byte directory
// of their sizes (little-endian 32-bit, section 0 first).
//
// Some parts are stored scrambled: byte i of such a block (i counted from the
// block's start) holds ((i & 15) - plain) XOR (i & 15), modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kResSections = 8;
inline constexpr int32_t kResDirectoryBytes = kResSections * 4;
inline constexpr int32_t kResDictionaryMax = 65536;  // section 1, the word dictionary

// What each section holds.
enum ResSection : int {
    RES_SHORT_HELP = 0,
    RES_DICTIONARY = 1,  // stored scrambled
    RES_FULL_HELP = 3,
    RES_DEFAULT_CONFIG = 4,
};

// The stored byte for plain byte `plain` at position `i` of a scrambled block.
inline uint8_t res_scramble(size_t i, uint8_t plain) {
    const unsigned k = static_cast<unsigned>(i & 15);
    return static_cast<uint8_t>(((k - plain) & 0xFF) ^ k);
}

// The plain byte for stored byte `stored` at position `i` of a scrambled block.
inline uint8_t res_unscramble(size_t i, uint8_t stored) {
    const unsigned k = static_cast<unsigned>(i & 15);
    return static_cast<uint8_t>((k - (stored ^ k)) & 0xFF);
}

// Builds the resource image from the plain contents of the eight sections.
// Section 1 and the directory are stored scrambled, the others as given.
inline std::vector<uint8_t> res_pack(const std::string (&sections)[kResSections]) {
    std::vector<uint8_t> image;
    uint8_t directory[kResDirectoryBytes];
    for (int k = 0; k < kResSections; ++k) {
        const std::string& s = sections[k];
        for (size_t i = 0; i < s.size(); ++i) {
            const uint8_t plain = static_cast<uint8_t>(s[i]);
            image.push_back(k == RES_DICTIONARY ? res_scramble(i, plain) : plain);
        }
        const uint32_t size = static_cast<uint32_t>(s.size());
        for (int b = 0; b < 4; ++b) directory[k * 4 + b] = static_cast<uint8_t>(size >> (8 * b));
    }
    for (int32_t i = 0; i < kResDirectoryBytes; ++i) {
        image.push_back(res_scramble(static_cast<size_t>(i), directory[i]));
    }
    return image;
}
