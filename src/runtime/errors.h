// The pending error: the one fatal error (or ending warning) being carried to
// the program entry, its report, and internal errors.
//
// Protocol: error_set(...) then frame_raise(code). Internal errors do not
// unwind: they report and end the process with exit code 10.
#pragma once

#include "runtime/frame.h"

enum ErrorFlags : int {
    ERR_ERRNO = 1,    // append the C library text of errno
    ERR_WARNING = 2,  // report under the warning heading
};

inline constexpr int kPendingTextMax = 767;

// Sets the pending error from message `id` formatted with the arguments.
// Exit code -1 leaves the choice to the exit (which makes it 2).
void error_set(int flags, int exit_code, int id, ...);
// The pending text, or nullptr when empty; with `create`, an empty text first
// becomes "Unknown, no description available".
const char* error_pending(bool create);
// Message id of the pending text; 0 when none was set (reported with number 000).
int error_pending_id();
int error_pending_exit_code();
bool error_pending_warning();
// Clears the pending error (start-up of the runtime module).
void error_pending_clear();
// Prints the pending error and ends through the emergency exit.
[[noreturn]] void error_report();
// A broken consistency check: message 1004 with the source and line, exit 10.
[[noreturn]] void error_internal(const char* source, int line);
// A damaged guard block: message 1005 with the source and line, exit 10.
[[noreturn]] void error_guard_damaged(const char* source, int line);

#define NUX_INTERNAL() error_internal(__FILE__, __LINE__)
#define NUX_CHECK(cond) \
    do {                \
        if (!(cond)) NUX_INTERNAL(); \
    } while (0)
