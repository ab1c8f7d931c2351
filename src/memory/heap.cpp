// PLACEHOLDER until the heap work lands.
#include "memory/heap.h"

#include <cstdlib>

void* bmem_alloc(size_t size) { return size ? malloc(size) : nullptr; }
void* bmem_alloc_or_fail(size_t size) { return malloc(size); }
void bmem_free(void* block) { free(block); }
void* bmem_table_alloc(size_t size) { return size ? calloc(1, size) : nullptr; }
void* bmem_table_alloc_or_fail(size_t size) { return calloc(1, size); }
void bmem_table_free(void* block) { free(block); }
int bmem_init() { return 0; }
int bmem_done() { return 0; }
