/*
 * Answers environment lookups, builds the temporary directory path and draws random values. The
 * path lives in one static buffer, so each successful temp_dir call overwrites the previous text.
 * Random values come from an MD5 digest over several inputs, folded down to 32 or 64 bits.
 */
#include "runtime/environment.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/fs_system.h"
#include "platform/fs_time.h"
#include "runtime/md5.h"
#include "runtime/path.h"

namespace {

constexpr char kSystemTemp[] = {kPathSeparator, 't', 'm', 'p', '\0'};
constexpr size_t kKernelRandomBytes = 16;

char g_temp_dir[kPathMax];
uint32_t g_random_calls = 0;

// Least significant byte first, whatever the host's byte order; word() reads the digest the same
// way.
void feed32(Md5* md5, uint32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    md5_update(md5, bytes, sizeof bytes);
}

uint32_t word(const uint8_t* digest, int index) {
    const uint8_t* p = digest + 4 * index;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

const char* env_get(const char* name) {
    return plat_env_get(name);
}

const char* temp_dir() {
    const char* base = plat_env_get("TMPDIR");
    // An empty value must be replaced here, because base[n - 1] below needs at least one
    // character.
    if (base == nullptr || base[0] == '\0') base = kSystemTemp;
    size_t n = strlen(base);
    const bool slash = base[n - 1] == kPathSeparator;
    // Counts a separator still to be added and leaves one byte for the terminating zero.
    if (n + (slash ? 0 : 1) >= kPathMax) return nullptr;
    memcpy(g_temp_dir, base, n);
    if (!slash) g_temp_dir[n++] = kPathSeparator;
    g_temp_dir[n] = '\0';
    return g_temp_dir;
}

uint32_t random_value(uint32_t* second) {
    Md5 md5;
    md5_start(&md5);
    // The counter changes the input even when two calls fall in the same millisecond.
    feed32(&md5, ++g_random_calls);
    feed32(&md5, plat_ticks_ms());
    feed32(&md5, static_cast<uint32_t>(plat_time_now().seconds));
    feed32(&md5, static_cast<uint32_t>(rand()));
    uint32_t memory[8];
    plat_memory_status(memory);
    for (uint32_t figure : memory) feed32(&md5, figure);
    uint8_t entropy[kKernelRandomBytes] = {};
    plat_random_bytes(entropy, sizeof entropy);
    md5_update(&md5, entropy, sizeof entropy);
    uint8_t digest[kMd5DigestSize];
    md5_finish(&md5, digest);
    const uint32_t w0 = word(digest, 0), w1 = word(digest, 1), w2 = word(digest, 2),
                   w3 = word(digest, 3);
    if (second != nullptr) *second = w1 ^ w3;
    return w0 ^ w1 ^ w2 ^ w3;
}
