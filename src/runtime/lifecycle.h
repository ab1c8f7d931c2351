// Program entry, module start-up and shut-down, the emergency exit.
#pragma once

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

// Ends the process after the last-resort cleanup; -1 uses the pending exit code.
[[noreturn]] void emergency_exit(int exit_code);

// Exit code 1 after a warning that asks for it.
void exit_warning_set(int code);
int exit_warning_code();

// The elapsed-time line asked for by -hdt.
void elapsed_request(bool on);
void elapsed_print();

// Module bookkeeping: init of a module already started is an internal error.
void module_enter(bool& started, const char* source, int line);
#define MODULE_ENTER(flag) module_enter(flag, __FILE__, __LINE__)
