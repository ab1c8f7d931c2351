// The two heaps. Every block carries a size word and guard bytes that are
// checked when it is freed, so overruns and double frees stop the program.
//
// General heap: blocks come from malloc. A small table of the blocks handed
// out (kept beside the heap, not inside the blocks) lets a free tell a live
// block from one already released without reading released memory.
//
// Table heap: a fixed 64 KB arena with a first-fit free list and coalescing of
// neighbouring free chunks, so it can never hold more than 64 KB.
#include "memory/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/lifecycle.h"

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_ASAN 1
#endif
#endif
#if defined(HEAP_ASAN)
// Released table-heap space is marked unaddressable, so a use after free shows.
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define HEAP_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define HEAP_POISON(addr, size) ((void)(addr), (void)(size))
#define HEAP_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

constexpr uint32_t kSizeBias = 0xAABBCCDDu;  // the size word holds size + kSizeBias
constexpr uint8_t kGuardByte = 0xAA;
constexpr uint8_t kLiveByte = 0xFF;

bool g_started = false;

uint32_t size_word(size_t size) {
    return static_cast<uint32_t>(size) + kSizeBias;
}

void store_le32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool all_guard(const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (p[i] != kGuardByte) return false;
    return true;
}

// ---------------------------------------------------------------------------
// General heap. Block: size word (4), live mark 0xFF 0xFF (2), 0xAA (10),
// user area, 0xAA (16).

constexpr size_t kGeneralGuard = 16;
constexpr size_t kGeneralOverhead = 2 * kGeneralGuard;
constexpr size_t kFillBelow = 512;  // smaller blocks are filled with 0xAA
// The size word must describe the block exactly.
constexpr size_t kGeneralMaxSize = UINT32_MAX - kGeneralOverhead;

// Open-addressing set of the live blocks (linear probing, backward-shift removal).
struct LiveEntry {
    uintptr_t block;  // 0: empty slot
    size_t size;
};

LiveEntry* g_live = nullptr;
size_t g_live_capacity = 0;  // a power of two, or 0 before the first block
size_t g_live_count = 0;
int g_live_shift = 64;

size_t live_home(uintptr_t block) {
    return static_cast<size_t>((static_cast<uint64_t>(block >> 4) * 0x9E3779B97F4A7C15ull) >>
                               g_live_shift);
}

void live_place(LiveEntry entry) {
    size_t i = live_home(entry.block);
    while (g_live[i].block != 0) i = (i + 1) & (g_live_capacity - 1);
    g_live[i] = entry;
}

bool live_grow() {
    const size_t capacity = g_live_capacity ? g_live_capacity * 2 : 64;
    auto* slots = static_cast<LiveEntry*>(calloc(capacity, sizeof(LiveEntry)));
    if (slots == nullptr) return false;
    LiveEntry* old = g_live;
    const size_t old_capacity = g_live_capacity;
    g_live = slots;
    g_live_capacity = capacity;
    g_live_shift = 64 - __builtin_ctzll(capacity);
    for (size_t i = 0; i < old_capacity; ++i)
        if (old[i].block != 0) live_place(old[i]);
    free(old);
    return true;
}

bool live_insert(uintptr_t block, size_t size) {
    if ((g_live_count + 1) * 2 > g_live_capacity && !live_grow()) return false;
    live_place(LiveEntry{block, size});
    ++g_live_count;
    return true;
}

LiveEntry* live_find(uintptr_t block) {
    if (g_live_capacity == 0) return nullptr;
    for (size_t i = live_home(block);; i = (i + 1) & (g_live_capacity - 1)) {
        if (g_live[i].block == block) return &g_live[i];
        if (g_live[i].block == 0) return nullptr;
    }
}

void live_erase(LiveEntry* entry) {
    const size_t mask = g_live_capacity - 1;
    size_t hole = static_cast<size_t>(entry - g_live);
    for (size_t j = (hole + 1) & mask; g_live[j].block != 0; j = (j + 1) & mask) {
        const size_t home = live_home(g_live[j].block);
        // Move the entry back into the hole unless its home lies in (hole, j].
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!stays) {
            g_live[hole] = g_live[j];
            hole = j;
        }
    }
    g_live[hole].block = 0;
    --g_live_count;
}

// ---------------------------------------------------------------------------
// Table heap. The arena is cut into chunks whose sizes are multiples of 16.
// Chunk header (three 32-bit words): chunk size with bit 0 set while in use,
// size of the previous chunk (0 for the first), and the user size (in use) or
// the next free chunk (free). A free chunk keeps the previous free chunk in the
// fourth word. A block in use starts at byte 12 of its chunk: size word (4),
// user area (16-byte aligned), 0xAA (4).

constexpr size_t kTableGuard = 4;
constexpr uint32_t kChunkAlign = 16;
constexpr uint32_t kBlockOffset = 12;  // the size word's place in a chunk
constexpr uint32_t kUserOffset = kBlockOffset + kTableGuard;
constexpr uint32_t kMinChunk = 32;
constexpr uint32_t kInUse = 1;
constexpr uint32_t kNoChunk = UINT32_MAX;
constexpr uint32_t kArenaSize = static_cast<uint32_t>(kTableHeapSize);

alignas(16) uint8_t g_arena[kTableHeapSize];
uint64_t g_table_live[kTableHeapSize / kChunkAlign / 64];  // one bit per chunk start
uint32_t g_free_head = kNoChunk;
bool g_arena_ready = false;

uint32_t word(uint32_t offset) {
    uint32_t value;
    memcpy(&value, g_arena + offset, sizeof value);
    return value;
}

void set_word(uint32_t offset, uint32_t value) {
    memcpy(g_arena + offset, &value, sizeof value);
}

uint32_t chunk_size(uint32_t chunk) {
    return word(chunk) & ~(kChunkAlign - 1);
}
bool chunk_in_use(uint32_t chunk) {
    return (word(chunk) & kInUse) != 0;
}
uint32_t chunk_prev_size(uint32_t chunk) {
    return word(chunk + 4);
}
uint32_t free_next(uint32_t chunk) {
    return word(chunk + 8);
}
uint32_t free_prev(uint32_t chunk) {
    return word(chunk + 12);
}

bool table_live(uint32_t chunk) {
    const uint32_t bit = chunk / kChunkAlign;
    return (g_table_live[bit / 64] >> (bit % 64)) & 1;
}

void set_table_live(uint32_t chunk, bool live) {
    const uint32_t bit = chunk / kChunkAlign;
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (live)
        g_table_live[bit / 64] |= mask;
    else
        g_table_live[bit / 64] &= ~mask;
}

// A chunk header that does not fit the arena means the heap was overwritten.
void check_chunk(uint32_t chunk) {
    const uint32_t size = chunk_size(chunk);
    if (size < kMinChunk || size > kArenaSize - chunk) NUX_INTERNAL();
    const uint32_t next = chunk + size;
    if (next < kArenaSize && chunk_prev_size(next) != size) NUX_INTERNAL();
}

void free_push(uint32_t chunk) {
    set_word(chunk + 8, g_free_head);
    set_word(chunk + 12, kNoChunk);
    if (g_free_head != kNoChunk) set_word(g_free_head + 12, chunk);
    g_free_head = chunk;
}

void free_unlink(uint32_t chunk) {
    const uint32_t next = free_next(chunk);
    const uint32_t prev = free_prev(chunk);
    if (prev == kNoChunk)
        g_free_head = next;
    else
        set_word(prev + 8, next);
    if (next != kNoChunk) set_word(next + 12, prev);
}

// Makes `chunk` a free chunk of `size` bytes and links it in.
void make_free(uint32_t chunk, uint32_t size) {
    set_word(chunk, size);
    if (chunk + size < kArenaSize) set_word(chunk + size + 4, size);
    free_push(chunk);
    HEAP_POISON(g_arena + chunk + kUserOffset, size - kUserOffset);
}

void arena_prepare() {
    if (g_arena_ready) return;
    g_arena_ready = true;
    set_word(4, 0);
    make_free(0, kArenaSize);
}

}  // namespace

void* bmem_alloc(size_t size) {
    if (size == 0 || size > kGeneralMaxSize) return nullptr;
    const size_t total = size + kGeneralOverhead;
    auto* block = static_cast<uint8_t*>(malloc(total));
    if (block == nullptr) return nullptr;
    if (!live_insert(reinterpret_cast<uintptr_t>(block), size)) {
        free(block);
        return nullptr;
    }
    if (total < kFillBelow) memset(block, kGuardByte, total);
    memset(block + 4, kGuardByte, kGeneralGuard - 4);
    memset(block + kGeneralGuard + size, kGuardByte, kGeneralGuard);
    block[4] = kLiveByte;
    block[5] = kLiveByte;
    store_le32(block, size_word(size));
    return block + kGeneralGuard;
}

void* bmem_alloc_or_fail(size_t size) {
    void* block = bmem_alloc(size);
    if (block == nullptr) {
        error_set(0, 8, 1012);
        frame_raise(UNWIND_MEMORY);
    }
    return block;
}

void bmem_free(void* pointer) {
    if (pointer == nullptr) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer) - kGeneralGuard;
    // Not a live block: freed already, or never handed out by this heap.
    LiveEntry* entry = live_find(address);
    if (entry == nullptr) NUX_INTERNAL();
    const size_t size = entry->size;
    auto* block = reinterpret_cast<uint8_t*>(address);
    if (block[4] != kLiveByte || block[5] != kLiveByte) NUX_INTERNAL();
    block[4] = kGuardByte;
    block[5] = kGuardByte;
    if (load_le32(block) != size_word(size) || !all_guard(block + 4, kGeneralGuard - 4) ||
        !all_guard(block + kGeneralGuard + size, kGeneralGuard))
        NUX_INTERNAL();
    block[kGeneralGuard - 1] = 0;
    const size_t total = size + kGeneralOverhead;
    if (total < kFillBelow) memset(block, kGuardByte, total);
    live_erase(entry);
    free(block);
}

void* bmem_table_alloc(size_t size) {
    if (size == 0 || size > kArenaSize) return nullptr;
    arena_prepare();
    const uint32_t need =
        (static_cast<uint32_t>(size) + kUserOffset + kTableGuard + kChunkAlign - 1) &
        ~(kChunkAlign - 1);
    uint32_t chunk = g_free_head;
    for (; chunk != kNoChunk; chunk = free_next(chunk)) {
        if (chunk >= kArenaSize || chunk % kChunkAlign != 0 || chunk_in_use(chunk)) NUX_INTERNAL();
        check_chunk(chunk);
        if (chunk_size(chunk) >= need) break;
    }
    if (chunk == kNoChunk) return nullptr;

    free_unlink(chunk);
    uint32_t have = chunk_size(chunk);
    HEAP_UNPOISON(g_arena + chunk + kUserOffset, have - kUserOffset);
    if (have - need >= kMinChunk) {
        make_free(chunk + need, have - need);
        have = need;
    }
    set_word(chunk, have | kInUse);
    if (chunk + have < kArenaSize) set_word(chunk + have + 4, have);
    set_word(chunk + 8, static_cast<uint32_t>(size));
    set_table_live(chunk, true);

    uint8_t* block = g_arena + chunk + kBlockOffset;
    store_le32(block, size_word(size));
    memset(block + kTableGuard, 0, size);
    memset(block + kTableGuard + size, kGuardByte, kTableGuard);
    return block + kTableGuard;
}

void* bmem_table_alloc_or_fail(size_t size) {
    void* block = bmem_table_alloc(size);
    if (block == nullptr) {
        error_set(0, 8, 1011);
        frame_raise(UNWIND_MEMORY);
    }
    return block;
}

void bmem_table_free(void* pointer) {
    if (pointer == nullptr) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t arena = reinterpret_cast<uintptr_t>(g_arena);
    // Only the start of a live block may be freed.
    if (address < arena + kUserOffset || address - arena >= kArenaSize) NUX_INTERNAL();
    const uintptr_t user = address - arena;
    if (user % kChunkAlign != 0) NUX_INTERNAL();
    uint32_t chunk = static_cast<uint32_t>(user - kUserOffset);
    if (!table_live(chunk) || !chunk_in_use(chunk)) NUX_INTERNAL();
    check_chunk(chunk);
    uint32_t size = chunk_size(chunk);
    const uint32_t user_size = word(chunk + 8);
    if (user_size == 0 || user_size > size - kUserOffset - kTableGuard) NUX_INTERNAL();

    uint8_t* block = g_arena + chunk + kBlockOffset;
    if (load_le32(block) != size_word(user_size) ||
        !all_guard(block + kTableGuard + user_size, kTableGuard))
        NUX_INTERNAL();
    block[kTableGuard - 1] = 0;
    set_table_live(chunk, false);

    // Merge with free neighbours.
    const uint32_t next = chunk + size;
    if (next < kArenaSize && !chunk_in_use(next)) {
        check_chunk(next);
        free_unlink(next);
        size += chunk_size(next);
    }
    if (chunk > 0) {
        const uint32_t prev = chunk - chunk_prev_size(chunk);
        if (prev >= chunk || chunk_size(prev) != chunk_prev_size(chunk)) NUX_INTERNAL();
        if (!chunk_in_use(prev)) {
            free_unlink(prev);
            size += chunk_size(prev);
            chunk = prev;
        }
    }
    make_free(chunk, size);
}

int bmem_init() {
    MODULE_ENTER(g_started);
    arena_prepare();
    return 0;
}

int bmem_done() {
    g_started = false;
    return 0;
}
