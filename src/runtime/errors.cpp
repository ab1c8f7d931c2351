// The pending error, its report, and internal errors.
#include "runtime/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/process.h"
#include "runtime/console.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"

namespace {

char g_text[kPendingTextMax + 1];  // the pending text, empty when none was set
char g_work[kPendingTextMax + 1];  // where error_set formats before appending errno
int g_id = 0;                      // message id of the pending text, 0 when none
int g_exit = -1;                   // -1: left to the exit, which makes it 2
bool g_warning = false;

bool g_setting = false;             // error_set is running
bool g_reported = false;            // error_report has run
bool g_internal_reporting = false;  // an internal error is being reported
bool g_guard_reporting = false;     // a damaged guard block is being reported

// Copies at most kPendingTextMax characters and the terminating zero.
void copy_text(char* dest, const char* src) {
    snprintf(dest, kPendingTextMax + 1, "%s", src);
}

}  // namespace

void error_set(int flags, int exit_code, int id, ...) {
    const int saved_errno = errno;
    if (g_setting) return;  // a failure while formatting keeps the first error
    // Looked up before the flag is set, so that an unknown id is reported as
    // the internal error it is.
    const char* format = msg_text(id);
    g_setting = true;
    va_list args;
    va_start(args, id);
    vsnprintf(g_work, sizeof g_work, format, args);
    va_end(args);
    const int errno_id =
        (flags & ERR_ERRNO) != 0 && saved_errno > 0 ? msg_errno_id(saved_errno) : -1;
    if (errno_id >= 0)
        snprintf(g_text, sizeof g_text, msg_text(1006), g_work, msg_text(errno_id));
    else
        copy_text(g_text, g_work);
    g_exit = exit_code;
    g_id = id;
    g_warning = (flags & ERR_WARNING) != 0;
    g_setting = false;
}

const char* error_pending(bool create) {
    if (g_text[0] == '\0') {
        if (!create) return nullptr;
        copy_text(g_text, msg_text(1002));
    }
    return g_text;
}

int error_pending_id() {
    return g_id;
}
int error_pending_exit_code() {
    return g_exit;
}
bool error_pending_warning() {
    return g_warning;
}

void error_pending_clear() {
    g_text[0] = '\0';
    g_work[0] = '\0';
    g_id = 0;
    g_exit = -1;
    g_warning = false;
}

void error_report() {
    if (!g_reported) {
        g_reported = true;
        break_disable();
        // A failure while printing still reaches the emergency exit.
        FRAME_GUARD([] {
            long number = 0;
            if (g_text[0] == '\0')
                copy_text(g_text, msg_text(1002));
            else if (g_id != 0)
                number = msg_number(g_id);
            char report[kPendingTextMax + 128];
            snprintf(report, sizeof report, msg_text(g_warning ? 1501 : 1003), number, g_text);
            out_error(report);
        });
    }
    emergency_exit(-1);
}

void error_internal(const char* source, int line) {
    if (g_internal_reporting) plat_exit(10);
    g_internal_reporting = true;
    error_set(0, 10, 1004, source, line);
    error_report();
}

void error_guard_damaged(const char* source, int line) {
    if (g_guard_reporting) plat_exit(10);
    g_guard_reporting = true;
    error_set(0, 10, 1005, source, line);
    error_report();
}
