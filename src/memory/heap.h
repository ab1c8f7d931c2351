// The general heap and the 64 KB table heap, with guarded blocks.
#pragma once

#include <cstddef>

inline constexpr size_t kTableHeapSize = 0x10000;

void* bmem_alloc(size_t size);          // nullptr for 0 or when unavailable
void* bmem_alloc_or_fail(size_t size);  // failure: 1012, unwind code 1
void bmem_free(void* block);            // nullptr ignored; guards checked

void* bmem_table_alloc(size_t size);          // zero-filled; nullptr for 0 or full
void* bmem_table_alloc_or_fail(size_t size);  // failure: 1011, unwind code 1
void bmem_table_free(void* block);

int bmem_init();
int bmem_done();
