// Dynamic arrays in virtual memory: growable arrays of fixed-size elements
// whose storage and descriptor both live in the virtual space. An array is
// named by the virtual address of its descriptor. Nine descriptors, each with
// one 128-byte line of its data, are cached in ordinary memory.
//
// Chunked arrays keep their storage in 16 KB chunks, so growing them never
// copies the whole content.
#pragma once

#include <cstdint>

#include "memory/virtual_memory.h"

// An array handle: the descriptor's virtual address; 0 means no array.
using darray = int32_t;

inline constexpr int32_t kDarrayLine = 128;           // line size, capacity granule
inline constexpr int32_t kDarrayChunk = 16384;        // chunk size of chunked arrays
inline constexpr int kDarrayCacheSlots = 9;           // cached descriptors
inline constexpr int32_t kDarrayDescriptorSize = 42;  // descriptor bytes in the space

// A contiguous array of `count` elements of undefined content.
darray darray_create(int32_t element_size, int32_t count);
// The same, stored in 16 KB chunks.
darray darray_create_chunked(int32_t element_size, int32_t count);
// Frees the storage and the descriptor; the handle is dead afterwards.
void darray_free(darray handle);

// Stores n elements at `index`, growing the array; count becomes
// max(count, index + n).
void darray_write(darray handle, const void* source, int32_t index, int32_t n);
// Copies n elements out; index + n must not pass the count.
void darray_read(darray handle, void* destination, int32_t index, int32_t n);
void darray_put(darray handle, const void* source, int32_t index);
void darray_get(darray handle, void* destination, int32_t index);

int32_t darray_count(darray handle);
// Sets the count. Storage grows by half again when too small; with `exact`
// the capacity becomes exactly what the count needs (rounded to 128 bytes),
// which can shrink the array.
void darray_set_count(darray handle, int32_t count, bool exact);

// Inspection for the record database and tests.
int32_t darray_element_size(darray handle);
int32_t darray_capacity(darray handle);  // bytes of storage
// Number of chunks of a chunked array and the storage bytes of chunk j.
int32_t darray_chunk_count(darray handle);
int32_t darray_chunk_capacity(darray handle, int32_t j);

// The growth rule: the capacity for `needed` bytes (half again, rounded to 128,
// then to 16 KB above 16 KB).
int32_t darray_grown_capacity(int32_t needed);

int darray_init();
int darray_done();
