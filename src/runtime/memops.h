// Checked memory functions: a null pointer is an internal error.
#pragma once

#include <cstddef>

void mem_fill(void* dest, int byte, size_t length);
void mem_copy(void* dest, const void* src, size_t length);
void mem_move(void* dest, const void* src, size_t length);  // overlapping allowed
// 0 when equal, else -1 or 1 by the first differing byte; length 0 is an internal error.
int mem_compare(const void* a, const void* b, size_t length);
