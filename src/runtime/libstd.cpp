/*
 * Fills three static blocks with guard bytes and clears the pending error at start, then checks
 * the blocks at shutdown. libstd_done does nothing unless libstd_init ran, and resetting g_started
 * permits a later restart.
 */
#include "runtime/libstd.h"

#include <cstdint>

#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"

namespace {
bool g_started = false;
uint8_t g_guard_tables[256];
uint8_t g_guard_pending[16];
uint8_t g_guard_frames[16];
}  // namespace

int libstd_init() {
    MODULE_ENTER(g_started);
    guard_fill(g_guard_tables, sizeof g_guard_tables);
    guard_fill(g_guard_pending, sizeof g_guard_pending);
    guard_fill(g_guard_frames, sizeof g_guard_frames);
    error_pending_clear();
    return 0;
}

int libstd_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_guard_tables);
    GUARD_CHECK(g_guard_pending);
    GUARD_CHECK(g_guard_frames);
    g_started = false;
    return 0;
}
