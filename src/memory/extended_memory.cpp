/*
 * Keeps a started flag for the module; shutdown clears it unconditionally.
 */
#include "memory/extended_memory.h"

#include "runtime/lifecycle.h"

namespace {
bool g_started = false;
}

int emsxms_init() {
    MODULE_ENTER(g_started);
    return 0;
}

int emsxms_done() {
    g_started = false;
    return 0;
}
