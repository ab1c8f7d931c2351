// The page cache: a stream over a slow backing stream that keeps recently used
// pages in a fast cache store, slot k at offset k x page size of the store.
// Least recently used pages are evicted; dirty pages are written back on
// eviction. Supports read, write, seek, tell, close and discard.
//
// Discard drops the cached pages lying wholly inside [position, position +
// count) without writing them back. Closing frees the cache only: the owner
// closes the backing stream and the cache store, and dirty pages are not
// written back.
#pragma once

#include <cstdint>

struct Stream;

// Creates a page cache over `backing` with `store` holding up to `slots` pages
// of `page_size` bytes (a power of two). With `fresh_backing` the backing
// stream has no meaningful contents yet: no page is read from it until the
// first dirty page has been written back. The slot limit starts at `slots`.
Stream* strm_cache_open(Stream* backing, Stream* store, int32_t page_size, int32_t slots,
                        bool fresh_backing);

// Sets the number of slots the cache may use (0 to the slots it was created
// with; otherwise internal error). Lowering it below the slots in use evicts
// least recently used pages (with write-back) until they fit. With 0 slots
// every transfer goes straight to the backing stream.
void strm_cache_set_limit(Stream* cache, int32_t slots);

// Inspection for tests and diagnostics.
int32_t strm_cache_slots_in_use(Stream* cache);
// The page address held by slot k, or -1 when the slot is not occupied.
int32_t strm_cache_slot_page(Stream* cache, int32_t slot);
bool strm_cache_slot_dirty(Stream* cache, int32_t slot);
