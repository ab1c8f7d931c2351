/*
 * Brings the program up in a fixed table order, runs one command and takes everything down again.
 * nux_run frames the run: lifecycle_startup walks kModules, the command runs under an error guard,
 * and lifecycle_shutdown releases what was started. g_entries_run links the two walks, since it
 * marks how far start-up got in the table. Errors travel as unwind codes caught by FRAME_GUARD; a
 * break leaves through emergency_exit(11) instead of the ordinary shut-down.
 */
#include "app/startup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/dispatch.h"
#include "cli/command_line.h"
#include "cli/config.h"
#include "cli/resource.h"
#include "engine/block_coder.h"
#include "engine/decoder.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "engine/huffman.h"
#include "engine/match_finder.h"
#include "engine/symbol_decoder.h"
#include "engine/symbol_layer.h"
#include "engine/window.h"
#include "engine/word_transform.h"
#include "fs/directory.h"
#include "memory/darray.h"
#include "memory/extended_memory.h"
#include "memory/heap.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "protect/cipher_dispatch.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/libstd.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/notify.h"
#include "ui/progress.h"
#include "ui/query.h"

namespace {

// The step wrappers give functions without a result the signature the table needs. Start-up
// ignores the 0, so a step can report trouble only by unwinding to the guard.
int cfg_read_step() {
    cfg_read();
    return 0;
}
int cfg_apply_step() {
    cfg_apply();
    return 0;
}
int cfg_to_virtual_step() {
    cfg_to_virtual();
    return 0;
}
int res_load_step() {
    res_load();
    return 0;
}

// The modules in start-up order; shut-down runs them backwards.
const ModuleEntry kModules[] = {
    {"os/libstd", libstd_init, libstd_done},
    {"strres", strres_init, strres_done},
    {"w32/bmem", bmem_init, bmem_done},
    {"w32/coutput", coutput_init, coutput_done},
    {"os/cstring", cstring_init, cstring_done},
    {"w32/dir", dir_init, dir_done},
    {"common", common_init, common_done},
    {"w32/emsxms", emsxms_init, emsxms_done},
    {"os/cmnstrm", cmnstrm_init, cmnstrm_done},
    {"arch/cfg read", cfg_read_step, cfg_done, true},
    {"arch/cfg apply", cfg_apply_step, nullptr, true},
    {"vm/strm", strm_init, strm_done},
    {"vm/virt", virt_init, virt_done},
    {"vm/darray", darray_init, darray_done},
    {"vm/db", db_init, db_done},
    {"vm/dbex", dbex_init, dbex_done},
    {"arch/cfg to virtual", cfg_to_virtual_step, nullptr, true},
    {"arch/res", res_load_step, res_done, true},
    {"highio", highio_init, highio_done},
    {"arch/counter", counter_init, counter_done},
    {"arch/cmdln", cmdln_init, cmdln_done},
    {"arch/notify", notify_init, notify_done},
    {"os/eload", eload_init, eload_done},
    // The compression engine.
    {"engine/words", words_init, words_done},
    {"engine/one", one_init, one_done},
    {"engine/nine", nine_init, nine_done},
    {"engine/two32", two32_init, two32_done},
    {"engine/eight", eight_init, eight_done},
    {"engine/three", three_init, three_done},
    {"engine/seven", seven_init, seven_done},
    {"engine/huff", huff_init, huff_done},
    {"engine/engine", engine_init, engine_done},
    {"low/exen", exen_init, exen_done},
};
constexpr int kModuleCount = sizeof kModules / sizeof kModules[0];

// Counts modules only, so it lags behind g_entries_run by the steps passed. If "vm/strm", entry
// 12, fails, it stands at 9 and g_entries_run at 11.
int g_module_count = 0;
int g_entries_run = 0;  // table entries (modules and steps) passed by start-up

}  // namespace

int lifecycle_module_count() { return g_module_count; }

void lifecycle_startup() {
    g_module_count = 0;
    g_entries_run = 0;
    const int code = FRAME_GUARD([] {
        for (const ModuleEntry& module : kModules) {
            if (module.step) {
                module.init();
                ++g_entries_run;
                continue;
            }
            // A failing module is not counted in either total, so shut-down would not call its
            // done.
            if (module.init() < 0) frame_raise(UNWIND_ERROR);
            ++g_module_count;
            ++g_entries_run;
        }
    });
    if (code == 0) return;
    if (code == UNWIND_BREAK) emergency_exit(11);
    // An init may return a negative value without recording an error; message 1012 with exit code
    // 8 then stands in for it.
    if (error_pending(false) == nullptr) error_set(0, 8, 1012);
    error_report();
}

void lifecycle_shutdown() {
    // The steps' releases first (later steps first), then the modules in reverse.
    for (bool steps : {true, false}) {
        // n is a count, not an index: entry n sits at kModules[n - 1], and with nothing started
        // the loop does not run.
        for (int n = g_entries_run; n >= 1; --n) {
            const ModuleEntry& entry = kModules[n - 1];
            if (entry.step != steps || entry.done == nullptr) continue;
            // Each done gets a guard of its own, so an unwind from one is caught here and does not
            // leave the loop.
            const int code = FRAME_GUARD([&entry] { entry.done(); });
            if (code == UNWIND_BREAK) emergency_exit(11);
            if (code != 0) error_report();
        }
    }
    g_module_count = 0;
    g_entries_run = 0;
}

// The build date as YYYY-MM-DD, from the compiler's "Mmm dd yyyy".
static const char* build_date() {
    static char date[11];
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* built = __DATE__;
    // The search stops at 12 without comparing, so December is what remains when the first eleven
    // names do not match.
    int month = 1;
    while (month < 12 && memcmp(kMonths + (month - 1) * 3, built, 3) != 0) ++month;
    // A one-digit day is padded with a blank, which atoi skips: " 5" gives 5, and %02d writes it
    // as 05.
    const int day = atoi(built + 4);
    snprintf(date, sizeof date, "%.4s-%02d-%02d", built + 7, month, day);
    return date;
}

int nux_run(void (*command)(int, char**), int argc, char** argv) {
    elapsed_start();
    lifecycle_startup();
    const int code = FRAME_GUARD([&] {
        msg_print(2151, build_date());
        command(argc, argv);
    });
    // Breaks are turned off before reporting and shut-down, so that neither is interrupted
    // halfway.
    break_disable();
    if (code == UNWIND_BREAK) emergency_exit(11);
    if (code != 0) error_report();
    elapsed_print();
    lifecycle_shutdown();
    // The warning code is read after the modules are down, so it must not depend on anything their
    // dones release.
    return exit_warning_code() != 0 ? exit_warning_code() : 0;
}

// Entry steps 7 and 8: read the command line, then run its command.
static void run_command(int argc, char** argv) {
    // Must come before dispatch, which picks the command from the parsed command line.
    cmdline_read(argc, argv);
    dispatch();
}

int nux_main(int argc, char** argv) { return nux_run(run_command, argc, argv); }
