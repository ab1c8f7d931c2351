/*
 * Keeps a copy of the packed resource in one virtual-storage block and serves its sections from
 * there. Loading checks the directory at the image's end before it allocates the block, and each
 * section request decodes the directory again from the stored copy. Everything depends on g_res: a
 * block of 0 means not loaded, a state in which a section request is an internal error and a load
 * is allowed. res_done returns to that state.
 */
#include "cli/resource.h"

#include <cstring>

#include "memory/virtual_memory.h"
#include "runtime/errors.h"
#include "runtime/guard.h"

// The image written by the build (tools/nuxspec_pack).
extern const uint8_t kNuxspecImage[];
extern const int32_t kNuxspecImageSize;

namespace {

struct ResourceState {
    vaddr block = 0;  // the copy in virtual storage, 0 when not loaded
    int32_t size = 0;
    uint8_t guard[16];
};
ResourceState g_res;

// Decodes a scrambled 32-byte directory into the eight section sizes.
void decode_directory(const uint8_t* stored, uint32_t (&sizes)[kResSections]) {
    for (int k = 0; k < kResSections; ++k) {
        uint32_t size = 0;
        for (int b = 0; b < 4; ++b) {
            // The position runs over the whole directory, since res_pack scrambles its 32 bytes as
            // one block: byte 0 of size 1 has i = 4.
            const size_t i = static_cast<size_t>(k * 4 + b);
            size |= static_cast<uint32_t>(res_unscramble(i, stored[i])) << (8 * b);
        }
        sizes[k] = size;
    }
}

void read_directory(uint32_t (&sizes)[kResSections]) {
    if (g_res.block == 0) NUX_INTERNAL();
    uint8_t stored[kResDirectoryBytes];
    virt_read(stored, g_res.block + g_res.size - kResDirectoryBytes, kResDirectoryBytes);
    decode_directory(stored, sizes);
}

}  // namespace

void res_load_image(const uint8_t* image, int32_t size) {
    if (g_res.block != 0) NUX_INTERNAL();
    if (image == nullptr || size < kResDirectoryBytes) NUX_INTERNAL();
    // The sections must fill the image exactly.
    uint32_t sizes[kResSections];
    decode_directory(image + size - kResDirectoryBytes, sizes);
    // The sum is 64-bit so that eight large sizes cannot wrap round to the expected total. Passing
    // the test also keeps each size within int32_t, which the casts in res_section need.
    int64_t total = 0;
    for (uint32_t s : sizes) total += s;
    if (total != size - kResDirectoryBytes) NUX_INTERNAL();
    if (sizes[RES_DICTIONARY] > static_cast<uint32_t>(kResDictionaryMax)) NUX_INTERNAL();

    g_res.block = virt_alloc(size);
    g_res.size = size;
    virt_write(image, g_res.block, size);
    guard_fill(g_res.guard, sizeof g_res.guard);
}

void res_load() {
    res_load_image(kNuxspecImage, kNuxspecImageSize);
}

int32_t res_section(void* buffer, int k, bool transformed, int32_t capacity) {
    if (k < 0 || k >= kResSections) NUX_INTERNAL();
    uint32_t sizes[kResSections];
    read_directory(sizes);
    const int32_t size = static_cast<int32_t>(sizes[k]);
    if (buffer == nullptr) return size;
    // A buffer without a sufficient capacity could be overrun: refuse it.
    if (capacity < size) NUX_INTERNAL();
    if (size == 0) return 0;

    int32_t start = 0;
    for (int j = 0; j < k; ++j) start += static_cast<int32_t>(sizes[j]);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    virt_read(bytes, g_res.block + start, size);
    if (transformed) {
        // Positions count from the section's own start, not the image's, as they did when res_pack
        // scrambled it.
        for (int32_t i = 0; i < size; ++i)
            bytes[i] = res_unscramble(static_cast<size_t>(i), bytes[i]);
    }
    return size;
}

int res_done() {
    if (g_res.block == 0) return 0;
    GUARD_CHECK(g_res.guard);
    virt_free(g_res.block);
    g_res.block = 0;
    g_res.size = 0;
    return 0;
}
