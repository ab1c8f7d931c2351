#include "memory/virtual_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "memory/heap.h"
#include "memory/unit_heap.h"
#include "platform/file_io.h"
#include "runtime/environment.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/path.h"
#include "stream/file_stream.h"
#include "stream/memory_stream.h"
#include "stream/page_cache.h"
#include "stream/stream.h"
#include "stream/temp_file.h"

namespace {

// The first pool stream, and the smallest one accepted before giving up.
constexpr int32_t kFirstPoolBytes = 1572864;
constexpr int32_t kMinPoolBytes = 131072;
// Usage check: the space counts as exhausted above this share of it.
constexpr int64_t kUsageUnit = 1000;
constexpr int64_t kUsageScale = kVirtSpaceSize / kUsageUnit;  // 67108
// The system's temporary directory when $TMPDIR names none.
constexpr char kSystemTemp[] = "/tmp";
// Message: "Requested command exhausted all virtual memory ..."
constexpr int kMsgExhausted = 1019;

// Byte substitution of the swap file: x -> rotate_left(x XOR kMask, 3) + kAdd
// (mod 256), a permutation of the byte values. The tables are built at start;
// whole words go through the same formula eight bytes at a time.
constexpr uint8_t kMask = 0xA5;
constexpr uint8_t kAdd = 0x3B;
uint8_t g_substitute[256];
uint8_t g_restore[256];

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kHigh1 = 0x8080808080808080ull;
constexpr uint64_t kEach = 0x0101010101010101ull;

// Per-byte addition and subtraction inside a 64-bit word, without carries
// between bytes.
uint64_t add_bytes(uint64_t v, uint64_t k) {
    return ((v & kLow7) + (k & kLow7)) ^ ((v ^ k) & kHigh1);
}
uint64_t sub_bytes(uint64_t v, uint64_t k) {
    return ((v | kHigh1) - (k & kLow7)) ^ ((v ^ ~k) & kHigh1);
}
uint64_t rotl3_bytes(uint64_t v) {
    return ((v << 3) & (kEach * 0xF8)) | ((v >> 5) & (kEach * 0x07));
}
uint64_t rotr3_bytes(uint64_t v) {
    return ((v >> 3) & (kEach * 0x1F)) | ((v << 5) & (kEach * 0xE0));
}

void build_substitution() {
    for (int i = 0; i < 256; ++i) {
        const uint8_t x = static_cast<uint8_t>(i ^ kMask);
        g_substitute[i] = static_cast<uint8_t>(((x << 3) | (x >> 5)) + kAdd);
    }
    for (int i = 0; i < 256; ++i) g_restore[g_substitute[i]] = static_cast<uint8_t>(i);
}

void substitute(const uint8_t* in, uint8_t* out, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, in + i, 8);
        v = add_bytes(rotl3_bytes(v ^ (kEach * kMask)), kEach * kAdd);
        std::memcpy(out + i, &v, 8);
    }
    for (; i < count; ++i) out[i] = g_substitute[in[i]];
}

void restore(uint8_t* bytes, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + i, 8);
        v = rotr3_bytes(sub_bytes(v, kEach * kAdd)) ^ (kEach * kMask);
        std::memcpy(bytes + i, &v, 8);
    }
    for (; i < count; ++i) bytes[i] = g_restore[bytes[i]];
}

// The swap store: the swap file seen through the byte substitution. The file
// is extended before any transfer that reaches past its end.
struct SwapStore : Stream {
    Stream* file = nullptr;
    int32_t position = 0;
    int32_t file_size = 0;

    void reach(int64_t end) {
        if (end <= file_size) return;
        strm_set_size(file, static_cast<int32_t>(end), 0);
        file_size = static_cast<int32_t>(end);
    }
    int32_t op_read(void* buffer, int32_t count) override {
        reach(static_cast<int64_t>(position) + count);
        strm_seek(file, position, 0);
        strm_read(file, buffer, count, STRM_EXACT);
        restore(static_cast<uint8_t*>(buffer), count);
        position += count;
        return count;
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        reach(static_cast<int64_t>(position) + count);
        strm_seek(file, position, 0);
        // The caller's bytes stay as they are: substitute into a copy.
        uint8_t page[kVirtPageSize];
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(count - done, kVirtPageSize);
            substitute(bytes + done, page, n);
            strm_write(file, page, n, 0);
            done += n;
        }
        position += count;
        return count;
    }
    int32_t op_seek(int32_t pos) override {
        position = pos;
        return 0;
    }
    int32_t op_tell(int32_t* pos) override {
        *pos = position;
        return 0;
    }
};

// The memory pool: the memory streams that hold the resident pages, slot s
// at offset s x 4096 of the streams laid end to end.
struct MemoryPool : Stream {
    Stream* streams[kVirtPoolStreams] = {};
    int32_t pages[kVirtPoolStreams] = {};
    int count = 0;
    int32_t position = 0;

    int32_t total_pages() const {
        int32_t total = 0;
        for (int i = 0; i < count; ++i) total += pages[i];
        return total;
    }
    // The stream holding `position` and the offset inside it.
    Stream* locate(int32_t count_bytes, int32_t* offset) const {
        if (position < 0) NUX_INTERNAL();
        const int32_t in_page = position % kVirtPageSize;
        if (in_page + count_bytes > kVirtPageSize) NUX_INTERNAL();
        int32_t slot = position / kVirtPageSize;
        for (int i = 0; i < count; ++i) {
            if (slot < pages[i]) {
                *offset = slot * kVirtPageSize + in_page;
                return streams[i];
            }
            slot -= pages[i];
        }
        NUX_INTERNAL();
    }
    int32_t op_read(void* buffer, int32_t n) override {
        int32_t offset;
        Stream* s = locate(n, &offset);
        if (s->op_seek(offset) < 0 || s->op_read(buffer, n) != n) NUX_INTERNAL();
        return n;
    }
    int32_t op_write(const void* buffer, int32_t n) override {
        int32_t offset;
        Stream* s = locate(n, &offset);
        if (s->op_seek(offset) < 0 || s->op_write(buffer, n) != n) NUX_INTERNAL();
        return n;
    }
    int32_t op_seek(int32_t pos) override {
        position = pos;
        return 0;
    }
    int32_t op_tell(int32_t* pos) override {
        *pos = position;
        return 0;
    }
};

bool g_started = false;
SwapStore* g_swap = nullptr;
MemoryPool* g_pool = nullptr;
Stream* g_cache = nullptr;
char* g_swap_name = nullptr;
char* g_swap_dir = nullptr;  // table heap
uint8_t* g_top = nullptr;    // the top-level control area (general heap)
uint8_t* g_slab_header = nullptr;
int32_t g_slab_in_buffer = -1;  // slab whose header the buffer holds, or -1
const int32_t kSlabHeaderBytes = uheap_header_size(kVirtSlabSize, kVirtSmallUnit);
int64_t g_high_water = 0;
int64_t g_space_size = kVirtSpaceSize;
int64_t g_in_use = 0;
int g_reserve_fault = 0;
VirtSettings g_settings = {};

[[noreturn]] void exhausted() {
    error_set(0, -1, kMsgExhausted);
    frame_raise(UNWIND_VIRTUAL);
}

void check_range(vaddr addr, int32_t len) {
    if (addr < 0 || len <= 0 || static_cast<int64_t>(addr) + len > g_space_size) {
        NUX_INTERNAL();
    }
}

// The page-access routine of the unit heap: one slab header at a time. The
// buffer keeps the header last written back, so opening that slab again
// needs no read while no other write has touched its bytes.
uint8_t* slab_access(int32_t offset, int32_t length, int lock, int32_t) {
    if (length != kSlabHeaderBytes) NUX_INTERNAL();
    if (lock) {
        if (offset != g_slab_in_buffer) virt_read(g_slab_header, offset, length);
        g_slab_in_buffer = -1;  // open: the buffer may change without write-back
    } else {
        virt_write(g_slab_header, offset, length);
        g_slab_in_buffer = offset;
    }
    return g_slab_header;
}

// A write into the space that overlaps the header kept in the buffer makes
// the buffer stale.
void note_write(vaddr addr, int32_t len) {
    if (g_slab_in_buffer >= 0 && addr < g_slab_in_buffer + kSlabHeaderBytes &&
        g_slab_in_buffer < static_cast<int64_t>(addr) + len) {
        g_slab_in_buffer = -1;
    }
}

// The user size of the block at `addr`, after checking both guard words.
int32_t checked_size(vaddr addr) {
    if (addr < kVirtReserved + 4) NUX_INTERNAL();
    uint32_t head;
    virt_read(&head, addr - 4, 4);
    const uint32_t n = head - kVirtHeadMagic;
    if (n == 0 || n > static_cast<uint64_t>(g_space_size - addr - 4)) NUX_INTERNAL();
    uint32_t tail;
    virt_read(&tail, addr + static_cast<int32_t>(n), 4);
    if (tail != ~head) NUX_INTERNAL();
    return static_cast<int32_t>(n);
}

char* table_copy(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(bmem_table_alloc_or_fail(n));
    std::memcpy(copy, text, n);
    return copy;
}

void release_swap_dir() {
    if (g_swap_dir != nullptr) bmem_table_free(g_swap_dir);
    g_swap_dir = nullptr;
}

static_assert((kVirtSpaceLimit - kVirtReserved) / kVirtSlabSize <= kUheapMaxTopUnits,
              "the unit heap's top level must reach the limit of the space");

// What a block of n user bytes takes from the unit heap.
int64_t units_taken(int32_t n) {
    const int64_t bytes = static_cast<int64_t>(n) + kVirtGuardBytes;
    const int64_t unit = bytes < kUheapSmallThreshold ? kVirtSmallUnit : kVirtSlabSize;
    return (bytes + unit - 1) / unit * unit;
}

// Grows the space by one step, after reserving the step's disk space in the
// swap file so that writing its pages back later cannot fail on a full disk.
// False when the space is at its limit or the disk has no room.
bool grow_space() {
    if (g_space_size >= kVirtSpaceLimit) return false;
    const int64_t size = std::min(g_space_size + kVirtSpaceSize, kVirtSpaceLimit);
    int reserved = 0;
    if (g_reserve_fault != 0) {
        errno = g_reserve_fault;
        reserved = -1;
    } else {
        reserved = file_stream_reserve(g_swap->file, g_space_size, size - g_space_size);
    }
    if (reserved != 0) return false;
    g_swap->file_size = std::max(g_swap->file_size, static_cast<int32_t>(size));
    uheap_grow(g_top, size);
    g_space_size = size;
    return true;
}

}  // namespace

vaddr virt_alloc(int32_t n) {
    if (n <= 0) NUX_INTERNAL();
    if (n > kVirtSpaceLimit - kVirtReserved - kVirtGuardBytes) exhausted();
    int32_t start = uheap_alloc(g_top, n + kVirtGuardBytes);
    while (start < 0 && grow_space()) start = uheap_alloc(g_top, n + kVirtGuardBytes);
    if (start < 0) exhausted();
    const uint32_t head = static_cast<uint32_t>(n) + kVirtHeadMagic;
    const uint32_t tail = ~head;
    virt_write(&head, start, 4);
    virt_write(&tail, start + 4 + n, 4);
    g_high_water = std::max<int64_t>(g_high_water, static_cast<int64_t>(start) + n + 8);
    g_in_use += units_taken(n);
    return start + 4;
}

int virt_free(vaddr addr) {
    if (addr == 0) return -1;
    if (addr < 0) NUX_INTERNAL();
    const int32_t n = checked_size(addr);
    uheap_free(g_top, addr - 4);
    g_in_use -= units_taken(n);
    // Dead data never reaches the swap file.
    strm_seek(g_cache, addr - 4, 0);
    strm_discard(g_cache, n + kVirtGuardBytes);
    return 0;
}

int32_t virt_size(vaddr addr) {
    return checked_size(addr);
}

vaddr virt_realloc(vaddr addr, int32_t n) {
    const int32_t old = checked_size(addr);
    const vaddr fresh = virt_alloc(n);
    virt_copy(fresh, addr, std::min(old, n));
    virt_free(addr);
    return fresh;
}

void virt_read(void* buffer, vaddr addr, int32_t len) {
    check_range(addr, len);
    strm_seek(g_cache, addr, 0);
    strm_read(g_cache, buffer, len, STRM_EXACT);
}

void virt_write(const void* buffer, vaddr addr, int32_t len) {
    check_range(addr, len);
    note_write(addr, len);
    strm_seek(g_cache, addr, 0);
    strm_write(g_cache, buffer, len, 0);
}

void virt_copy(vaddr dest, vaddr src, int32_t len) {
    if (len == 0) return;
    check_range(dest, len);
    check_range(src, len);
    note_write(dest, len);
    strm_copy(g_cache, g_cache, src, dest, len);
}

void virt_fill(vaddr addr, int byte, int32_t len) {
    if (len == 0) return;
    check_range(addr, len);
    note_write(addr, len);
    strm_fill(g_cache, addr, byte, len);
}

void virt_check_usage() {
    if ((g_high_water / kUsageUnit) * 100 / kUsageScale > kVirtUsagePercent) exhausted();
}

int64_t virt_high_water() {
    return g_high_water;
}

int64_t virt_bytes_in_use() {
    return g_in_use;
}

int64_t virt_space_size() {
    return g_space_size;
}

void virt_set_reserve_fault(int error_number) {
    g_reserve_fault = error_number;
}

void virt_pool_add(Stream* memory_stream) {
    if (g_pool == nullptr || memory_stream == nullptr) NUX_INTERNAL();
    if (g_pool->count == kVirtPoolStreams) NUX_INTERNAL();
    int32_t size = 0;
    strm_get_size(memory_stream, &size, 0);
    g_pool->streams[g_pool->count] = memory_stream;
    g_pool->pages[g_pool->count] = size / kVirtPageSize;
    ++g_pool->count;
    strm_cache_set_limit(g_cache, std::min(g_pool->total_pages(), kVirtResidentPages));
}

void virt_pool_remove(Stream* memory_stream) {
    if (g_pool == nullptr) NUX_INTERNAL();
    int index = -1;
    for (int i = 0; i < g_pool->count; ++i) {
        if (g_pool->streams[i] == memory_stream) index = i;
    }
    if (index <= 0) NUX_INTERNAL();
    int32_t before = 0;
    for (int i = 0; i < index; ++i) before += g_pool->pages[i];
    // The cache keeps its slots numbered from 0: lowering the limit empties
    // this stream and the ones after it.
    strm_cache_set_limit(g_cache, std::min(before, kVirtResidentPages));
    for (int i = index; i + 1 < g_pool->count; ++i) {
        g_pool->streams[i] = g_pool->streams[i + 1];
        g_pool->pages[i] = g_pool->pages[i + 1];
    }
    --g_pool->count;
    g_pool->streams[g_pool->count] = nullptr;
    g_pool->pages[g_pool->count] = 0;
    strm_cache_set_limit(g_cache, std::min(g_pool->total_pages(), kVirtResidentPages));
}

int64_t virt_pool_bytes() {
    if (g_pool == nullptr) return 0;
    return static_cast<int64_t>(std::min(g_pool->total_pages(), kVirtResidentPages)) *
           kVirtPageSize;
}

uint16_t virt_slab_entry(int32_t slab) {
    if (g_top == nullptr) NUX_INTERNAL();
    return uheap_entry(g_top, slab);
}

Stream* virt_stream() {
    return g_cache;
}
const char* virt_swap_name() {
    return g_swap_name;
}

VirtSettings& virt_settings() {
    return g_settings;
}

void virt_choose_swap_dir() {
    release_swap_dir();
    // The configured directory, trailing blanks removed.
    char configured[sizeof g_settings.swap_file_directory];
    std::memcpy(configured, g_settings.swap_file_directory, sizeof configured);
    configured[sizeof configured - 1] = '\0';
    size_t len = std::strlen(configured);
    while (len > 0 && (configured[len - 1] == ' ' || configured[len - 1] == '\t')) --len;
    configured[len] = '\0';
    if (len > 0) g_swap_dir = dir_test_writable(configured);
    if (g_swap_dir != nullptr) return;

    // The system's temporary directory ($TMPDIR, else /tmp), then /tmp.
    const char* tmp = temp_dir();
    if (tmp != nullptr) g_swap_dir = dir_test_writable(tmp);
    if (g_swap_dir == nullptr) g_swap_dir = dir_test_writable(kSystemTemp);
    if (g_swap_dir != nullptr) return;

    const char current[] = {'.', kPathSeparator, '\0'};
    g_swap_dir = table_copy(current);
}

const char* virt_swap_dir() {
    return g_swap_dir;
}

int virt_init() {
    MODULE_ENTER(g_started);
    build_substitution();

    Stream* first = nullptr;
    int32_t first_size = 0;
    if (mem_open(&first, kFirstPoolBytes, FILE_CREATE) == 0) {
        strm_get_size(first, &first_size, 0);
        if (first_size < kMinPoolBytes) {
            strm_close(first, STRM_TOLERATE);
            first = nullptr;
        }
    }
    if (first == nullptr) {
        if (mem_open(&first, kMinPoolBytes, FILE_CREATE) != 0) {
            g_started = false;
            return -1;
        }
        strm_get_size(first, &first_size, 0);
    }

    if (g_swap_dir == nullptr) virt_choose_swap_dir();
    g_swap = strm_new<SwapStore>(StreamHeap::general);
    g_swap_name = file_create_temp(&g_swap->file, g_swap_dir, FILE_FATAL);

    g_pool = strm_new<MemoryPool>(StreamHeap::general);
    g_pool->streams[0] = first;
    g_pool->pages[0] = first_size / kVirtPageSize;
    g_pool->count = 1;

    g_cache = strm_cache_open(g_swap, g_pool, kVirtPageSize, kVirtResidentPages, true);
    strm_cache_set_limit(g_cache, std::min(g_pool->pages[0], kVirtResidentPages));

    // The top-level table has room for the space at its limit; the unit heap
    // only touches the part in use.
    const int32_t top_size = uheap_header_size(kVirtSpaceLimit, kVirtSlabSize);
    g_top = static_cast<uint8_t*>(bmem_alloc_or_fail(top_size));
    g_slab_header = static_cast<uint8_t*>(bmem_alloc_or_fail(kSlabHeaderBytes));
    uheap_init(g_top, kVirtSpaceSize, kVirtSlabSize, kVirtSmallUnit, kVirtReserved, slab_access, 0,
               1);
    g_slab_in_buffer = -1;
    g_high_water = 0;
    g_in_use = 0;
    g_space_size = kVirtSpaceSize;
    return 0;
}

int virt_done() {
    if (!g_started) return 0;
    g_started = false;
    bmem_free(g_top);
    bmem_free(g_slab_header);
    g_top = nullptr;
    g_slab_header = nullptr;
    // Dirty pages are not written back: the whole space is discarded.
    if (g_cache != nullptr) strm_close(g_cache, STRM_TOLERATE);
    g_cache = nullptr;
    if (g_swap != nullptr) {
        if (g_swap->file != nullptr) strm_close(g_swap->file, STRM_TOLERATE);
        strm_close(g_swap, STRM_TOLERATE);
        g_swap = nullptr;
    }
    if (g_swap_name != nullptr) {
        plat_file_delete(g_swap_name);
        bmem_table_free(g_swap_name);
        g_swap_name = nullptr;
    }
    if (g_pool != nullptr) {
        for (int i = 0; i < g_pool->count; ++i) strm_close(g_pool->streams[i], STRM_TOLERATE);
        strm_close(g_pool, STRM_TOLERATE);
        g_pool = nullptr;
    }
    release_swap_dir();
    g_high_water = 0;
    g_in_use = 0;
    g_space_size = kVirtSpaceSize;
    return 0;
}
