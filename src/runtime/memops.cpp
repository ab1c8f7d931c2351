/*
 * Wraps the C memory calls with pointer checks, which apply even when the length is 0.
 */
#include "runtime/memops.h"

#include <cstring>

#include "runtime/errors.h"

void mem_fill(void* dest, int byte, size_t length) {
    if (dest == nullptr) NUX_INTERNAL();
    memset(dest, byte, length);
}

void mem_copy(void* dest, const void* src, size_t length) {
    if (dest == nullptr || src == nullptr) NUX_INTERNAL();
    memcpy(dest, src, length);
}

void mem_move(void* dest, const void* src, size_t length) {
    if (dest == nullptr || src == nullptr) NUX_INTERNAL();
    memmove(dest, src, length);
}

int mem_compare(const void* a, const void* b, size_t length) {
    if (a == nullptr || b == nullptr || length == 0) NUX_INTERNAL();
    // memcmp fixes only the sign of its result, so it is reduced to -1, 0 or 1 for callers that
    // compare exact values.
    const int order = memcmp(a, b, length);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
