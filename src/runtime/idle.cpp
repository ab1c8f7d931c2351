#include "runtime/idle.h"

#include "platform/clock.h"
#include "runtime/errors.h"

namespace {

constexpr int kSlots = 8;
// Runs closer together than this make the callbacks back off.
constexpr uint32_t kMinGapMs = 49;

// Slots keep their place when one is removed, so a callback may remove itself
// while the callbacks run.
IdleCallback g_slots[kSlots];
int g_count = 0;
uint32_t g_calls = 0;      // ticks since the last run or back-off
uint32_t g_threshold = 0;  // ticks to wait before looking at the clock
uint32_t g_last_run = 0;
bool g_running = false;
uint32_t (*g_clock)() = plat_ticks_ms;

void restart_pacing() {
    g_calls = 0;
    g_threshold = 0;
}

}  // namespace

void idle_register(IdleCallback callback, bool on) {
    NUX_CHECK(callback != nullptr);
    if (on) {
        if (g_count == kSlots) NUX_INTERNAL();
        int free = 0;
        while (g_slots[free] != nullptr) ++free;
        g_slots[free] = callback;
        ++g_count;
    } else {
        int slot = 0;
        while (slot < kSlots && g_slots[slot] != callback) ++slot;
        if (slot == kSlots) NUX_INTERNAL();
        g_slots[slot] = nullptr;
        --g_count;
    }
    restart_pacing();
}

bool idle_registered(IdleCallback callback) {
    for (IdleCallback slot : g_slots)
        if (slot == callback && callback != nullptr) return true;
    return false;
}

void idle_clear() {
    for (IdleCallback& slot : g_slots) slot = nullptr;
    g_count = 0;
    g_last_run = 0;
    g_running = false;
    restart_pacing();
}

void idle_tick(bool reset) {
    if (g_count == 0 || g_running) return;
    if (reset) {
        restart_pacing();
        return;
    }
    if (++g_calls < g_threshold) return;
    const uint32_t now = g_clock();
    if (now - g_last_run <= kMinGapMs) {
        g_threshold = g_threshold * 2 + 1;
        g_calls = 0;
        return;
    }
    g_threshold /= 8;
    g_last_run = now;
    g_calls = 0;
    // Cleared also when a callback's error unwinds through here.
    struct Running {
        Running() { g_running = true; }
        ~Running() { g_running = false; }
    } running;
    for (IdleCallback& slot : g_slots)
        if (slot != nullptr) slot();
}

uint32_t idle_now() {
    return g_clock();
}

void idle_use_clock(uint32_t (*clock)()) {
    g_clock = clock != nullptr ? clock : plat_ticks_ms;
}
