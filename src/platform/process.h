// Process services of the host system.
#pragma once

#include <cstddef>

// Ends the process at once with `code`.
[[noreturn]] void plat_exit(int code);

// The full path of the running executable in `buffer` (from /proc/self/exe);
// false when it cannot be read or does not fit.
bool plat_executable_path(char* buffer, size_t size);

// Asks the system to map the pages of [start, start + bytes) now, in one call,
// rather than one page fault at a time on first use (only the whole pages
// inside the range). A hint: nothing happens where the system cannot.
void plat_prefault(void* start, size_t bytes);

// True when the command interpreter (/bin/sh) can run commands.
bool plat_shell_available();
// Runs one command line through the command interpreter and waits for it;
// -1 when the interpreter could not be started, else its exit status.
int plat_shell_run(const char* command);
