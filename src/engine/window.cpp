#include "engine/window.h"

#include <cstring>

#include "memory/heap.h"
#include "memory/virtual_memory.h"
#include "platform/process.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"
#include "stream/file_stream.h"
#include "stream/memory_stream.h"
#include "stream/stream.h"

WinState g_win;

namespace {

bool g_started = false;

// On its first lap the ring is mapped this many units ahead at a time: one
// system call instead of a page fault for each of its pages (a fault costs a
// few microseconds, several percent of decoding a few megabytes), and at
// most 128 KB mapped before it is needed.
constexpr uint32_t kWinPrefaultUnits = 32;

struct Window {
    bool open;
    uint32_t units;         // the whole window
    uint32_t memory_units;  // held in the ring
    uint32_t store_units;   // held in the store
    WinStore store_kind;
    Stream* store_stream;
    vaddr store_block;
    uint16_t* cache;        // one unit read back from the store
    uint64_t cache_unit;    // which unit the cache holds (~0: none)
    uint32_t limit_memory;  // test limit on ring units, 0 = none
    bool limit_no_stream;
    uint8_t guard[16];
};
Window g_window;

void release() {
    bmem_free(g_win.ring);
    bmem_free(g_window.cache);
    if (g_window.store_stream != nullptr) strm_close(g_window.store_stream, 0);
    if (g_window.store_block != 0) virt_free(g_window.store_block);
    g_win = WinState{};
    g_window.open = false;
    g_window.store_stream = nullptr;
    g_window.store_block = 0;
    g_window.cache = nullptr;
    g_window.store_kind = WIN_STORE_NONE;
}

// A store block of virtual memory when the space's first 64 MB certainly
// have room for it, so that a window never makes the space grow (or stop the
// command when it cannot).
vaddr store_virtual(int32_t bytes) {
    const int64_t needed = virt_high_water() + bytes + kVirtGuardBytes + 2 * kVirtSlabSize;
    if (needed > kVirtSpaceSize) return 0;
    return virt_alloc(bytes);
}

void store_write(uint64_t unit, const uint16_t* symbols) {
    const int32_t at = static_cast<int32_t>(unit % g_window.store_units) * kWinUnitBytes;
    if (g_window.store_stream != nullptr) {
        strm_seek(g_window.store_stream, at, 0);
        strm_write(g_window.store_stream, symbols, kWinUnitBytes, STRM_EXACT);
    } else {
        virt_write(symbols, g_window.store_block + at, kWinUnitBytes);
    }
}

const uint16_t* store_read(uint64_t unit) {
    if (g_window.cache_unit != unit) {
        const int32_t at = static_cast<int32_t>(unit % g_window.store_units) * kWinUnitBytes;
        if (g_window.store_stream != nullptr) {
            strm_seek(g_window.store_stream, at, 0);
            strm_read(g_window.store_stream, g_window.cache, kWinUnitBytes, STRM_EXACT);
        } else {
            virt_read(g_window.cache, g_window.store_block + at, kWinUnitBytes);
        }
        g_window.cache_unit = unit;
    }
    return g_window.cache;
}

}  // namespace

uint32_t win_units_for(uint32_t window_value) {
    return ((window_value << 10) >> 11) + kWinMinUnits;
}

int win_open(uint32_t units) {
    NUX_CHECK(!g_window.open && units >= kWinMinUnits);
    g_win = WinState{};
    g_window.cache_unit = ~uint64_t{0};

    // Some memory stays free for the rest of the decoder while the ring takes
    // what it can.
    void* reserve = bmem_alloc(kWinReserveBytes);
    if (reserve == nullptr) return -1;
    uint32_t memory_units = units;
    if (g_window.limit_memory != 0 && g_window.limit_memory < memory_units)
        memory_units = g_window.limit_memory < kWinMinUnits ? kWinMinUnits : g_window.limit_memory;
    for (; memory_units >= kWinMinUnits; --memory_units) {
        g_win.ring = static_cast<uint16_t*>(bmem_alloc(size_t{memory_units} * kWinUnitBytes));
        if (g_win.ring != nullptr) break;
    }
    bmem_free(reserve);
    if (g_win.ring == nullptr) return -1;

    g_window.units = units;
    g_window.memory_units = memory_units;
    g_window.store_units = units - memory_units;
    if (g_window.store_units > 0) {
        const int32_t bytes = static_cast<int32_t>(g_window.store_units * kWinUnitBytes);
        g_window.cache = static_cast<uint16_t*>(bmem_alloc(kWinUnitBytes));
        if (g_window.cache != nullptr && !g_window.limit_no_stream &&
            mem_open(&g_window.store_stream, bytes, FILE_CREATE) == 0) {
            g_window.store_kind = WIN_STORE_MEMORY;
        } else if (g_window.cache != nullptr &&
                   (g_window.store_block = store_virtual(bytes)) != 0) {
            g_window.store_kind = WIN_STORE_VIRTUAL;
        } else {
            release();
            return -1;
        }
    }
    g_win.ring_size = memory_units * kWinUnitSymbols;
    // A copy never reaches into the unit that the ring or the store is about
    // to replace, so every source symbol is still held while it is read.
    g_win.reach = (units - 1) * kWinUnitSymbols;
    g_window.open = true;
    return 0;
}

void win_close() {
    if (!g_window.open) return;
    release();
}

bool win_is_open() {
    return g_window.open;
}

void win_next_unit() {
    NUX_CHECK(g_window.open && g_win.unit_room == 0);
    if (g_win.next == g_win.ring_size) g_win.next = 0;
    if (g_win.total < g_win.ring_size && g_win.next % (kWinPrefaultUnits * kWinUnitSymbols) == 0) {
        uint32_t symbols = kWinPrefaultUnits * kWinUnitSymbols;
        if (symbols > g_win.ring_size - g_win.next) symbols = g_win.ring_size - g_win.next;
        plat_prefault(g_win.ring + g_win.next, size_t{symbols} * 2);
    }
    // The ring slot about to be reused holds the unit ring-size symbols back.
    if (g_win.total >= g_win.ring_size && g_window.store_units > 0)
        store_write((g_win.total - g_win.ring_size) / kWinUnitSymbols, g_win.ring + g_win.next);
    g_win.unit_room = kWinUnitSymbols;
}

void win_copy(uint32_t distance, uint32_t length, uint16_t* out) {
    while (length > 0) {
        if (g_win.unit_room == 0) win_next_unit();
        const uint64_t from = g_win.total - distance;
        const uint32_t from_offset = static_cast<uint32_t>(from % kWinUnitSymbols);
        uint32_t piece = length < g_win.unit_room ? length : g_win.unit_room;
        if (piece > kWinUnitSymbols - from_offset) piece = kWinUnitSymbols - from_offset;

        uint16_t* to = g_win.ring + g_win.next;
        // The ring holds the current unit and the memory_units - 1 before it.
        const uint64_t unit = from / kWinUnitSymbols;
        const uint64_t current = g_win.total / kWinUnitSymbols;
        if (unit + g_window.memory_units > current) {
            // The source is less than the ring's size back.
            const uint16_t* src =
                g_win.ring + (g_win.next >= distance ? g_win.next - distance
                                                     : g_win.next + g_win.ring_size - distance);
            uint32_t i = 0;
            if (distance >= 8) {
                // Eight symbols at a time: each group lies wholly before what it
                // fills, so an overlapping source still repeats its pattern.
                for (; i + 8 <= piece; i += 8) {
                    uint64_t a, b;
                    memcpy(&a, src + i, 8);
                    memcpy(&b, src + i + 4, 8);
                    memcpy(to + i, &a, 8);
                    memcpy(to + i + 4, &b, 8);
                    memcpy(out + i, &a, 8);
                    memcpy(out + i + 4, &b, 8);
                }
            }
            if (distance >= 4) {
                // Four symbols at a time, likewise.
                for (; i + 4 <= piece; i += 4) {
                    uint64_t group;
                    memcpy(&group, src + i, 8);
                    memcpy(to + i, &group, 8);
                    memcpy(out + i, &group, 8);
                }
            }
            for (; i < piece; ++i) {
                const uint16_t symbol = src[i];
                to[i] = symbol;
                out[i] = symbol;
            }
        } else {
            const uint16_t* src = store_read(unit) + from_offset;
            memcpy(to, src, size_t{piece} * 2);
            memcpy(out, src, size_t{piece} * 2);
        }
        g_win.next += piece;
        g_win.unit_room -= piece;
        g_win.total += piece;
        out += piece;
        length -= piece;
    }
}

void win_debug_limits(uint32_t memory_units, bool no_memory_stream) {
    g_window.limit_memory = memory_units;
    g_window.limit_no_stream = no_memory_stream;
}

uint32_t win_memory_units() {
    return g_window.memory_units;
}
WinStore win_store_kind() {
    return g_window.store_kind;
}

int eight_init() {
    MODULE_ENTER(g_started);
    guard_fill(g_window.guard, sizeof g_window.guard);
    return 0;
}

int eight_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_window.guard);
    win_close();
    g_started = false;
    return 0;
}
