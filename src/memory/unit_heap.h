// The two-level unit allocator behind the virtual memory. The top level hands
// out runs of 16,640-byte slabs; requests below the small-block threshold share
// slabs in 32-byte units, each slab keeping its own unit table in its first
// 1104 bytes (inside the space, reached through a page-access routine).
//
// A control area starts with fixed fields followed by one 16-bit entry per unit:
// bit 15 in use, bit 14 first unit of a run, bit 13 last unit of a run, and at
// the top level bit 12 "slab holds small blocks" with bits 0..11 holding the
// slab's free capacity hint in small units.
#pragma once

#include <cstdint>

inline constexpr uint16_t kUheapTag = 12345;
inline constexpr uint16_t kUnitUsed = 0x8000;
inline constexpr uint16_t kUnitFirst = 0x4000;
inline constexpr uint16_t kUnitLast = 0x2000;
inline constexpr uint16_t kUnitSmall = 0x1000;
inline constexpr uint16_t kUnitHintMask = 0x0FFF;
// Requests (guards included) below this many bytes share slabs in small units.
inline constexpr int32_t kUheapSmallThreshold = 15408;

// Page-access routine: with lock 1 returns an ordinary-memory copy of `length`
// bytes of the managed space at `offset`; with lock 0 writes that copy back.
using UheapPageAccess = uint8_t* (*)(int32_t offset, int32_t length, int lock, int32_t context);

// The header size for an area of `size` bytes in `unit`-byte units: the fixed
// fields and one entry per unit, rounded to the next multiple of 16 above.
int32_t uheap_header_size(int64_t size, int32_t unit);

// Initialises `area` as a unit heap over `size` bytes of `unit`-byte units.
// first_offset < 0 places unit 0 right after the header; small_unit 0 makes
// the heap flat (no second level, no routine needed).
void uheap_init(uint8_t* area, int64_t size, int32_t unit, int32_t small_unit, int32_t first_offset,
                UheapPageAccess access, int32_t context, int32_t direction);
// Grows a heap to manage `size` bytes: the new units follow the old ones,
// free. The caller's area must already be large enough for the header of
// the new size (uheap_header_size); a smaller size is an internal error.
void uheap_grow(uint8_t* area, int64_t size);
// The most top-level units a two-level heap may have, after any growth.
inline constexpr int32_t kUheapMaxTopUnits = 1 << 17;
// An offset in the managed space for `bytes` bytes, or -1 when there is no room.
int32_t uheap_alloc(uint8_t* area, int32_t bytes);
// Frees the run (or small block) that starts at `offset`; anything else is an
// internal error.
void uheap_free(uint8_t* area, int32_t offset);

// Inspection: the unit count, units in use, and one unit's table entry.
int32_t uheap_unit_count(const uint8_t* area);
int32_t uheap_units_used(const uint8_t* area);
uint16_t uheap_entry(const uint8_t* area, int32_t unit);
