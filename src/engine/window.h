// The decoder's window: the most recent symbols produced, in units of 2048
// symbols. As many units as memory allows stay in an in-memory ring; the older
// ones move, a unit at a time, into a store of 4096 bytes per unit (a memory
// stream, else a block of virtual memory).
//
// One window at a time (the decoder's). Positions count every symbol produced
// since open; a copy reads `distance` symbols back from the next position.
#pragma once

#include <cstdint>

inline constexpr uint32_t kWinUnitSymbols = 2048;
inline constexpr uint32_t kWinUnitBytes = kWinUnitSymbols * 2;
inline constexpr uint32_t kWinMinUnits = 10;
inline constexpr uint32_t kWinReserveBytes = 12288;  // kept free while the ring is taken

// Where the units that do not fit in memory live.
enum WinStore : int {
    WIN_STORE_NONE = 0,    // the whole window is in memory
    WIN_STORE_MEMORY = 1,  // a memory stream
    WIN_STORE_VIRTUAL = 2  // a block of virtual memory
};

// The hot state, read and written inline by the decoder's loops.
struct WinState {
    uint16_t* ring;      // memory_units * 2048 symbols
    uint32_t ring_size;  // symbols in the ring
    uint32_t next;       // ring index of the next symbol
    uint32_t unit_room;  // symbols still free in the current unit (0: next unit due)
    uint64_t total;      // symbols produced since open
    uint32_t reach;      // the longest distance any copy may use
};
extern WinState g_win;

// Units of the window announced by the header's window value:
// ((value << 10) >> 11) + 10.
uint32_t win_units_for(uint32_t window_value);

// Takes a window of `units` units (at least 10). Returns 0, or -1 when neither
// the minimum ring nor the store can be had (nothing is then kept).
int win_open(uint32_t units);
void win_close();
bool win_is_open();

// Starts the next unit: wraps the ring and moves the unit it replaces to the
// store. Called when unit_room is 0 before a symbol is written.
void win_next_unit();

// Appends one symbol.
inline void win_put(uint16_t symbol) {
    if (g_win.unit_room == 0) win_next_unit();
    g_win.ring[g_win.next++] = symbol;
    --g_win.unit_room;
    ++g_win.total;
}

// The longest distance usable now: every produced symbol, at most the reach.
inline uint64_t win_max_distance() {
    return g_win.total < g_win.reach ? g_win.total : g_win.reach;
}

// Appends `length` symbols copied from `distance` back (1 <= distance <=
// win_max_distance(), checked by the caller) one after the other, so an
// overlapping copy repeats its pattern, and writes them to `out` too.
void win_copy(uint32_t distance, uint32_t length, uint16_t* out);

// For tests: the ring may take at most `memory_units` units (0: no limit), and
// with `no_memory_stream` the store skips the memory stream. Read at open.
void win_debug_limits(uint32_t memory_units, bool no_memory_stream);
uint32_t win_memory_units();
WinStore win_store_kind();

int eight_init();
int eight_done();
