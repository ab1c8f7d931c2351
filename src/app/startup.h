// The program entry and the start-up table: the top of the program, which
// starts every module in order and runs a command between start-up and
// shut-down.
#pragma once

#include "runtime/lifecycle.h"

// One entry of the start-up table: init returns 0 or negative, done returns 0.
// A step is not a counted module: its init cannot fail, and its done (when
// given) runs at shut-down before the modules' dones, later steps first.
struct ModuleEntry {
    const char* name;
    int (*init)();
    int (*done)();
    bool step = false;
};

// Runs the program around `command` (start-up, banner, the command under the
// entry frame, error report, shut-down); returns the process exit code.
int nux_run(void (*command)(int, char**), int argc, char** argv);

// Runs the whole program; returns the process exit code.
int nux_main(int argc, char** argv);

// Starts every module in order; an error here ends the process.
void lifecycle_startup();
// Stops the started modules in reverse order.
void lifecycle_shutdown();
// Number of modules whose init succeeded.
int lifecycle_module_count();
