// The private virtual memory: one linear space addressed by 32-bit offsets,
// backed by a page cache of at most 640 resident 4 KB pages and a swap file.
// Everything whose size grows with the number of files lives here. The space
// starts at 64 MB and grows on demand in steps of 64 MB up to kVirtSpaceLimit;
// each step first reserves its disk space in the swap file.
//
// Callers never hold a pointer into the space: they copy a record out with
// virt_read, change it, and store it back with virt_write.
#pragma once

#include <cstdint>

struct Stream;

// A block address in the space; 0 means no block. Valid block addresses are at
// least 4100 (the first 4096 bytes are never handed out, then a 4-byte guard).
using vaddr = int32_t;

inline constexpr int64_t kVirtSpaceSize = 64 * 1024 * 1024;  // first size, and each growth step
// The largest the space grows: the highest multiple of 1 MB that signed 32-bit
// addresses (and the 32-bit positions of the streams below) still reach.
inline constexpr int64_t kVirtSpaceLimit = 2047LL * 1024 * 1024;
inline constexpr int32_t kVirtReserved = 4096;          // never handed out
inline constexpr int32_t kVirtSlabSize = 16640;         // top-level unit
inline constexpr int32_t kVirtSmallUnit = 32;           // unit inside a slab
inline constexpr int32_t kVirtPageSize = 4096;          // page of the cache
inline constexpr int32_t kVirtResidentPages = 640;      // resident page limit
inline constexpr int kVirtPoolStreams = 8;              // memory streams lent to the cache
inline constexpr int32_t kVirtGuardBytes = 8;           // head and tail word of a block
inline constexpr uint32_t kVirtHeadMagic = 0x4326D5AD;  // head word = size + this
inline constexpr int kVirtUsagePercent = 40;            // virt_check_usage limit

// A new block of n bytes (n > 0), contents undefined. When no room is left the
// space grows by a step; a space at its limit, or a step whose disk space the
// swap directory cannot provide, stops the command with error 1019
// (unwinding code 4).
vaddr virt_alloc(int32_t n);
// Frees a block after checking its guard words; its pages are dropped from the
// cache without write-back. 0 is ignored and gives -1; otherwise 0.
int virt_free(vaddr addr);
// The user size of a block, after checking its guard words.
int32_t virt_size(vaddr addr);
// A new block of n bytes holding the old content up to the smaller size; the
// old block is freed.
vaddr virt_realloc(vaddr addr, int32_t n);

// Copies between ordinary memory and any address range of the space (len > 0).
void virt_read(void* buffer, vaddr addr, int32_t len);
void virt_write(const void* buffer, vaddr addr, int32_t len);
// Copies len bytes inside the space front to back (len 0 does nothing; not safe
// when the ranges overlap with the destination above the source).
void virt_copy(vaddr dest, vaddr src, int32_t len);
// Sets len bytes to `byte` (len 0 does nothing).
void virt_fill(vaddr addr, int byte, int32_t len);

// Stops the command with error 1019 when the first 64 MB of the space are more
// than 40 % used, as measured by the high-water mark of allocated block ends.
void virt_check_usage();
// The highest end offset of any block allocated so far.
int64_t virt_high_water();
// Bytes of the space held by live blocks: each block with its guard words,
// rounded up to whole 32-byte units (small blocks) or slabs (large ones).
int64_t virt_bytes_in_use();
// The current size of the space (kVirtSpaceSize, plus the steps grown since).
int64_t virt_space_size();
// Test hook: when set, the reservation of a growth step fails with this
// errno value instead of asking the disk (0 turns it off).
void virt_set_reserve_fault(int error_number);

// The memory pool that holds the resident pages: up to 8 memory streams.
// Adding a stream raises the cache's page limit (at most 640 pages); removing
// one (never the first) writes its pages back first. The caller closes a
// removed stream.
void virt_pool_add(Stream* memory_stream);
void virt_pool_remove(Stream* memory_stream);
// Resident capacity in bytes (resident page limit x 4096).
int64_t virt_pool_bytes();

// The top-level allocator entry of slab i (inspection): in-use and run bits,
// the small-block bit and the slab's free capacity hint.
uint16_t virt_slab_entry(int32_t slab);

// The cached stream over the space, for seek/read/write through the stream layer.
Stream* virt_stream();
// The full name of the swap file (nullptr before start-up), so that file
// selection never archives it.
const char* virt_swap_name();

// Where the swap file goes. The configuration fills swap_file_directory
// (SwapFileDirectory) before the module starts.
struct VirtSettings {
    char swap_file_directory[384];
};
VirtSettings& virt_settings();
// Chooses the swap directory: the configured directory (trailing blanks
// removed) if a temporary file can be created there, else the system's
// temporary directory ($TMPDIR, else /tmp) tested the same way, else "./".
// Called when the configuration is applied; start-up calls it when nobody has.
void virt_choose_swap_dir();
// The chosen swap directory with its trailing separator, nullptr before the choice.
const char* virt_swap_dir();

// Module start and stop (start builds the substitution, the pool, the swap
// file, the page cache and the allocator; stop discards everything).
int virt_init();
int virt_done();
