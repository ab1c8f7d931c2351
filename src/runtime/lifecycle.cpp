#include "runtime/lifecycle.h"

#include <cstdint>

#include "memory/extended_memory.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/messages.h"
#include "stream/file_stream.h"

namespace {

int g_warning_exit = 0;
uint32_t g_clock_start = 0;
bool g_elapsed_requested = false;
bool g_emergency_running = false;

int elapsed_step() {
    elapsed_print();
    return 0;
}

// The last-resort cleanup steps, each run in its own frame.
int (*const kEmergencySteps[])() = {
    emsxms_done,
    cmnstrm_done,
    elapsed_step,
    coutput_done,
};

}  // namespace

void module_enter(bool& started, const char* source, int line) {
    if (started) error_internal(source, line);
    started = true;
}

void exit_warning_set(int code) {
    g_warning_exit = code;
}
int exit_warning_code() {
    return g_warning_exit;
}

void elapsed_start() {
    g_clock_start = plat_ticks_ms();
}
void elapsed_request(bool on) {
    g_elapsed_requested = on;
}

void elapsed_print() {
    if (!g_elapsed_requested) return;
    const uint32_t ms = plat_ticks_ms() - g_clock_start;
    msg_print(2163, static_cast<int>(ms / 1000), static_cast<int>(ms % 1000 / 100));
}

void emergency_exit(int exit_code) {
    // The code is fixed before the cleanup: a failure while cleaning up (a
    // temporary file that cannot be deleted) must not replace the error that
    // brought us here.
    static int code = -1;
    if (!g_emergency_running) {
        g_emergency_running = true;
        code = exit_code != -1 ? exit_code : error_pending_exit_code();
        if (code == -1) code = 2;
        break_disable();
        for (auto step : kEmergencySteps) FRAME_GUARD([step] { step(); });
    }
    plat_exit(code);
}
