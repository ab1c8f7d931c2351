#include "runtime/checksum.h"

#include <array>

#include "runtime/errors.h"

namespace {

// CRC-32 runs over every archived byte, so it processes 16 bytes per step with
// one table per byte position ("slicing"): table s holds the CRC of a byte
// followed by s zero bytes.
constexpr int kSlices = 16;
using Crc32Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Crc32Tables make_crc32_tables() {
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int s = 1; s < kSlices; ++s)
        for (int i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

// MSB-first table of the CCITT polynomial 0x1021.
constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

constexpr Crc32Tables kCrc32 = make_crc32_tables();
constexpr std::array<uint16_t, 256> kCrc16 = make_crc16_table();

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t crc32_raw(uint32_t crc, const uint8_t* p, size_t length) {
    // Bring the pointer to a 4-byte boundary so the wide loads are aligned.
    while (length > 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        crc = (crc >> 8) ^ kCrc32[0][(crc ^ *p++) & 0xFF];
        --length;
    }
    const auto& t = kCrc32;
    while (length >= 16) {
        const uint32_t a = load_le32(p) ^ crc;
        const uint32_t b = load_le32(p + 4);
        const uint32_t c = load_le32(p + 8);
        const uint32_t d = load_le32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        length -= 16;
    }
    while (length-- > 0) crc = (crc >> 8) ^ kCrc32[0][(crc ^ *p++) & 0xFF];
    return crc;
}

uint16_t crc16_raw(uint16_t value, const uint8_t* p, size_t length) {
    while (length-- > 0) value = static_cast<uint16_t>((value << 8) | *p++) ^ kCrc16[value >> 8];
    return value;
}

// Both checksums are verified once against known results before their first use.
bool self_test() {
    static const uint8_t kSample[] = {'T', 'e', 's', 't', '1'};
    uint32_t c32 = 0xFFFFFFFFu;
    uint16_t c16 = 0;
    for (int round = 0; round < 100; ++round) {
        c32 = crc32_raw(c32, kSample, sizeof kSample);
        c16 = crc16_raw(c16, kSample, sizeof kSample);
    }
    if (c32 != 0x6D3439ABu || c16 != 0xA204) NUX_INTERNAL();
    return true;
}

inline void ensure_self_test() {
    static const bool passed = self_test();
    (void)passed;
}

}  // namespace

uint32_t crc32_update(uint32_t value, const void* bytes, size_t length) {
    ensure_self_test();
    return crc32_raw(value, static_cast<const uint8_t*>(bytes), length);
}

const uint16_t* crc16_table() {
    return kCrc16.data();
}

uint16_t crc16_update(uint16_t value, const void* bytes, size_t length) {
    ensure_self_test();
    return crc16_raw(value, static_cast<const uint8_t*>(bytes), length);
}
