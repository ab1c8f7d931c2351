#include "memory/unit_heap.h"

#include <algorithm>
#include <cstring>

#include "runtime/errors.h"

namespace {

// Byte offsets of the fixed fields of a control area. The routine pointer
// takes 8 bytes so that it fits on 64-bit hosts, and a scan start follows the
// table offset; the header sizes (1104 for a slab, 8128 for the top level)
// still hold the fields and the unit table.
constexpr int kOffTag = 0;
constexpr int kOffUnitSize = 2;
constexpr int kOffUnitCount = 6;
constexpr int kOffLargest = 10;
constexpr int kOffUsed = 14;
constexpr int kOffHeader = 18;
constexpr int kOffFlat = 22;
constexpr int kOffSmallUnit = 26;
constexpr int kOffSmallHeader = 30;
constexpr int kOffThreshold = 34;
constexpr int kOffRoutine = 38;
constexpr int kOffContext = 46;
constexpr int kOffDirection = 50;
constexpr int kOffTable = 54;
// Every unit below this one is in use: first-fit scans start here.
constexpr int kOffScanStart = 58;
constexpr int kFixedBytes = 62;
// The fixed part that the header size is computed from.
constexpr int kHeaderBase = 54;

// Slabs whose hint falls below this many small units are never tried.
constexpr int32_t kMinHint = 16;

int32_t get32(const uint8_t* area, int off) {
    int32_t v;
    std::memcpy(&v, area + off, 4);
    return v;
}
void put32(uint8_t* area, int off, int32_t v) {
    std::memcpy(area + off, &v, 4);
}

uint16_t* table(uint8_t* area) {
    return reinterpret_cast<uint16_t*>(area + get32(area, kOffTable));
}
const uint16_t* table(const uint8_t* area) {
    return reinterpret_cast<const uint16_t*>(area + get32(area, kOffTable));
}

void check_tag(const uint8_t* area) {
    uint16_t tag;
    std::memcpy(&tag, area + kOffTag, 2);
    if (tag != kUheapTag) NUX_INTERNAL();
}

// Search index over the top level of the heap with a second level: a max
// tree over the slabs' capacity hints, so that the first slab with enough
// room is found without visiting full slabs. It changes no result.
constexpr int32_t kIndexLeaves = kUheapMaxTopUnits;
const uint8_t* g_index_area = nullptr;
uint16_t g_index[2 * kIndexLeaves];
int32_t g_index_touched = 0;  // leaves 0 to this - 1 may be set

// Clears what index_update may have set: the touched leaves and their
// ancestors, level by level. The rest of the static array is still zero, so
// starting a heap costs no more of its 512 KB than the last heap used.
void index_clear() {
    for (int32_t lo = kIndexLeaves, hi = kIndexLeaves + g_index_touched; lo >= 1;
         lo /= 2, hi = (hi + 1) / 2) {
        std::fill(g_index + lo, g_index + hi, uint16_t{0});
    }
    g_index_touched = 0;
}

int32_t hint_value(uint16_t entry) {
    return (entry & kUnitSmall) ? (entry & kUnitHintMask) : 0;
}

// Called after the entry of `unit` changed.
void index_update(const uint8_t* area, int32_t unit) {
    if (area != g_index_area) return;
    g_index_touched = std::max(g_index_touched, unit + 1);
    int32_t node = kIndexLeaves + unit;
    g_index[node] = static_cast<uint16_t>(hint_value(table(area)[unit]));
    for (node /= 2; node >= 1; node /= 2) {
        const uint16_t best = std::max(g_index[2 * node], g_index[2 * node + 1]);
        if (g_index[node] == best) break;
        g_index[node] = best;
    }
}

// The first leaf at or after `start` in the subtree of `node` (covering
// [low, high)) whose value is at least `need`, or -1.
int32_t index_find(int32_t node, int32_t low, int32_t high, int32_t start, int32_t need) {
    if (high <= start || g_index[node] < need) return -1;
    if (high - low == 1) return low;
    const int32_t mid = (low + high) / 2;
    const int32_t left = index_find(2 * node, low, mid, start, need);
    if (left >= 0) return left;
    return index_find(2 * node + 1, mid, high, start, need);
}

// The first slab at or after `start` whose hint is at least `need`, or -1.
int32_t find_candidate(const uint8_t* area, int32_t start, int32_t need) {
    if (area == g_index_area) return index_find(1, 0, kIndexLeaves, start, need);
    const uint16_t* t = table(area);
    const int32_t count = get32(area, kOffUnitCount);
    for (int32_t i = start; i < count; ++i) {
        if (hint_value(t[i]) >= need) return i;
    }
    return -1;
}

// First fit of k units in one unit table; the offset of the run or -1.
int32_t run_alloc(uint8_t* area, int32_t k) {
    const int32_t largest = get32(area, kOffLargest);
    if (largest >= 0 && largest < k) return -1;
    uint16_t* t = table(area);
    const int32_t count = get32(area, kOffUnitCount);
    const int32_t scan_start = get32(area, kOffScanStart);
    int32_t longest = 0;
    int32_t i = scan_start;
    while (i < count) {
        if (t[i] & kUnitUsed) {
            ++i;
            continue;
        }
        const int32_t start = i;
        while (i < count && !(t[i] & kUnitUsed) && i - start < k) ++i;
        const int32_t run = i - start;
        if (run >= k) {
            for (int32_t j = start; j < start + k; ++j) {
                t[j] = static_cast<uint16_t>((t[j] | kUnitUsed) & ~(kUnitFirst | kUnitLast));
            }
            t[start] |= kUnitFirst;
            t[start + k - 1] |= kUnitLast;
            put32(area, kOffUsed, get32(area, kOffUsed) + k);
            if (longest == 0) put32(area, kOffScanStart, start + k);  // no free unit before
            return get32(area, kOffHeader) + start * get32(area, kOffUnitSize);
        }
        longest = std::max(longest, run);
    }
    put32(area, kOffLargest, longest);
    return -1;
}

// The unit index of a run start at `offset`, or -1 when it is not one.
int32_t run_start_unit(const uint8_t* area, int32_t offset) {
    const int32_t rel = offset - get32(area, kOffHeader);
    const int32_t unit = get32(area, kOffUnitSize);
    if (rel < 0 || rel % unit != 0) return -1;
    const int32_t i = rel / unit;
    if (i >= get32(area, kOffUnitCount)) return -1;
    const uint16_t e = table(area)[i];
    if (!(e & kUnitUsed) || !(e & kUnitFirst)) return -1;
    return i;
}

// Frees the run starting at unit i; returns the number of units freed.
int32_t run_free(uint8_t* area, int32_t i) {
    uint16_t* t = table(area);
    const int32_t count = get32(area, kOffUnitCount);
    int32_t j = i;
    for (;;) {
        if (j >= count || !(t[j] & kUnitUsed)) NUX_INTERNAL();
        const bool last = t[j] & kUnitLast;
        t[j] = static_cast<uint16_t>(t[j] & ~(kUnitUsed | kUnitFirst | kUnitLast));
        ++j;
        if (last) break;
    }
    put32(area, kOffUsed, get32(area, kOffUsed) - (j - i));
    put32(area, kOffLargest, -1);
    put32(area, kOffScanStart, std::min(get32(area, kOffScanStart), i));
    return j - i;
}

// A slab's free capacity hint: its largest free run if known, else its free units.
uint16_t slab_hint(const uint8_t* slab) {
    int32_t h = get32(slab, kOffLargest);
    if (h < 0) h = get32(slab, kOffUnitCount) - get32(slab, kOffUsed);
    return static_cast<uint16_t>(std::min<int32_t>(h, kUnitHintMask));
}

void set_hint(uint8_t* area, int32_t slab, uint16_t hint) {
    uint16_t* t = table(area);
    t[slab] = static_cast<uint16_t>((t[slab] & ~kUnitHintMask) | hint);
    index_update(area, slab);
}

UheapPageAccess routine(const uint8_t* area) {
    UheapPageAccess r;
    std::memcpy(&r, area + kOffRoutine, sizeof r);
    return r;
}
int32_t context(const uint8_t* area) {
    return get32(area, kOffContext);
}

int32_t ceil_div(int64_t a, int32_t b) {
    return static_cast<int32_t>((a + b - 1) / b);
}

}  // namespace

int32_t uheap_header_size(int64_t size, int32_t unit) {
    const int64_t h = kHeaderBase + 2 * (size / unit);
    return static_cast<int32_t>((h | 15) + 1);
}

void uheap_init(uint8_t* area, int64_t size, int32_t unit, int32_t small_unit, int32_t first_offset,
                UheapPageAccess access, int32_t ctx, int32_t direction) {
    if (area == nullptr || unit <= 0 || size <= 0) NUX_INTERNAL();
    const int32_t computed = uheap_header_size(size, unit);
    const int32_t header = first_offset >= 0 ? first_offset : computed;
    const int32_t count = static_cast<int32_t>((size - header) / unit);
    if (count <= 0 || kFixedBytes + 2 * count > computed) NUX_INTERNAL();
    std::memset(area, 0, kFixedBytes + 2 * static_cast<size_t>(count));
    std::memcpy(area + kOffTag, &kUheapTag, 2);
    put32(area, kOffUnitSize, unit);
    put32(area, kOffUnitCount, count);
    put32(area, kOffLargest, -1);  // unknown: the hint counts free units
    put32(area, kOffUsed, 0);
    put32(area, kOffHeader, header);
    put32(area, kOffTable, kFixedBytes);
    if (small_unit > 0) {
        // The top level of a two-level heap.
        if (access == nullptr || count > kIndexLeaves) NUX_INTERNAL();
        put32(area, kOffFlat, 0);
        put32(area, kOffSmallUnit, small_unit);
        put32(area, kOffSmallHeader, uheap_header_size(unit, small_unit));
        put32(area, kOffThreshold, kUheapSmallThreshold);
        std::memcpy(area + kOffRoutine, &access, sizeof access);
        put32(area, kOffContext, ctx);
        put32(area, kOffDirection, direction);
        g_index_area = area;
        index_clear();
    } else if (access != nullptr) {
        // A flat heap reaches no second level, so it takes no routine.
        NUX_INTERNAL();
    } else {
        put32(area, kOffFlat, 1);
    }
}

void uheap_grow(uint8_t* area, int64_t size) {
    check_tag(area);
    const int32_t old_count = get32(area, kOffUnitCount);
    const int64_t count = (size - get32(area, kOffHeader)) / get32(area, kOffUnitSize);
    if (count < old_count || count > INT32_MAX / 2) NUX_INTERNAL();
    if (!get32(area, kOffFlat) && count > kIndexLeaves) NUX_INTERNAL();
    std::memset(table(area) + old_count, 0, 2 * static_cast<size_t>(count - old_count));
    put32(area, kOffUnitCount, static_cast<int32_t>(count));
    put32(area, kOffLargest, -1);  // the new units may join a free run at the end
}

int32_t uheap_alloc(uint8_t* area, int32_t bytes) {
    check_tag(area);
    if (bytes <= 0) NUX_INTERNAL();
    const int32_t unit = get32(area, kOffUnitSize);
    if (get32(area, kOffFlat) || bytes >= get32(area, kOffThreshold)) {
        return run_alloc(area, ceil_div(bytes, unit));
    }
    const int32_t small = get32(area, kOffSmallUnit);
    const int32_t small_header = get32(area, kOffSmallHeader);
    const int32_t units = ceil_div(bytes, small);
    const int32_t need = std::max(bytes / small + 1, kMinHint);
    const UheapPageAccess access = routine(area);
    const int32_t ctx = context(area);
    const int32_t base = get32(area, kOffHeader);

    for (int32_t i = find_candidate(area, 0, need); i >= 0; i = find_candidate(area, i + 1, need)) {
        const int32_t slab_start = base + i * unit;
        uint8_t* slab = access(slab_start, small_header, 1, ctx);
        check_tag(slab);
        const int32_t off = run_alloc(slab, units);
        set_hint(area, i, slab_hint(slab));
        access(slab_start, small_header, 0, ctx);
        if (off >= 0) return slab_start + off;
    }

    const int32_t slab_start = run_alloc(area, 1);
    if (slab_start < 0) return -1;
    const int32_t i = (slab_start - base) / unit;
    uint8_t* slab = access(slab_start, small_header, 1, ctx);
    uheap_init(slab, unit, small, 0, -1, nullptr, 0, 0);
    table(area)[i] |= kUnitSmall;
    const int32_t off = run_alloc(slab, units);
    if (off < 0) NUX_INTERNAL();
    set_hint(area, i, slab_hint(slab));
    access(slab_start, small_header, 0, ctx);
    return slab_start + off;
}

void uheap_free(uint8_t* area, int32_t offset) {
    check_tag(area);
    const int32_t top = run_start_unit(area, offset);
    if (top >= 0 && !(table(area)[top] & kUnitSmall)) {
        run_free(area, top);
        return;
    }
    if (get32(area, kOffFlat)) NUX_INTERNAL();

    const int32_t unit = get32(area, kOffUnitSize);
    const int32_t base = get32(area, kOffHeader);
    const int32_t rel = offset - base;
    if (rel < 0) NUX_INTERNAL();
    const int32_t i = rel / unit;
    if (i >= get32(area, kOffUnitCount)) NUX_INTERNAL();
    uint16_t* t = table(area);
    if (!(t[i] & kUnitSmall) || !(t[i] & kUnitUsed)) NUX_INTERNAL();

    const int32_t small_header = get32(area, kOffSmallHeader);
    const int32_t slab_start = base + i * unit;
    const UheapPageAccess access = routine(area);
    const int32_t ctx = context(area);
    uint8_t* slab = access(slab_start, small_header, 1, ctx);
    check_tag(slab);
    const int32_t inner = run_start_unit(slab, offset - slab_start);
    if (inner < 0) NUX_INTERNAL();
    run_free(slab, inner);
    if (get32(slab, kOffUsed) > 0) {
        set_hint(area, i, slab_hint(slab));
        access(slab_start, small_header, 0, ctx);
        return;
    }
    // The slab is empty: give it back to the top level without writing its header.
    run_free(area, i);
    t[i] = 0;
    index_update(area, i);
}

int32_t uheap_unit_count(const uint8_t* area) {
    return get32(area, kOffUnitCount);
}
int32_t uheap_units_used(const uint8_t* area) {
    return get32(area, kOffUsed);
}
uint16_t uheap_entry(const uint8_t* area, int32_t unit) {
    if (unit < 0 || unit >= get32(area, kOffUnitCount)) NUX_INTERNAL();
    return table(area)[unit];
}
