// What every module needs of the program's life: the check that a module
// starts once, the warning exit code, the elapsed-time line and the emergency
// exit. The start-up table and the program entry sit on top, in app/startup.
#pragma once

// Ends the process after the last-resort cleanup; -1 uses the pending exit code.
[[noreturn]] void emergency_exit(int exit_code);

// Exit code 1 after a warning that asks for it.
void exit_warning_set(int code);
int exit_warning_code();

// The elapsed-time line asked for by -hdt, measured from elapsed_start.
void elapsed_start();
void elapsed_request(bool on);
void elapsed_print();

// Module bookkeeping: init of a module already started is an internal error.
void module_enter(bool& started, const char* source, int line);
#define MODULE_ENTER(flag) module_enter(flag, __FILE__, __LINE__)
