// PLACEHOLDER until the messages work lands: minimal pending error.
#include "runtime/errors.h"

#include <cstdarg>
#include <cstdio>

#include "platform/process.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"

namespace {
char g_text[kPendingTextMax + 1];
int g_id = 0, g_exit = -1;
bool g_warning = false;
}  // namespace

void error_set(int flags, int exit_code, int id, ...) {
    va_list args;
    va_start(args, id);
    vsnprintf(g_text, sizeof g_text, msg_text(id), args);
    va_end(args);
    g_id = id;
    g_exit = exit_code;
    g_warning = (flags & ERR_WARNING) != 0;
}
const char* error_pending(bool) { return g_text[0] ? g_text : nullptr; }
int error_pending_id() { return g_id; }
int error_pending_exit_code() { return g_exit; }
bool error_pending_warning() { return g_warning; }
void error_pending_clear() { g_text[0] = 0, g_id = 0, g_exit = -1, g_warning = false; }
void error_report() {
    fprintf(stderr, "\nERROR #%03d:\t%s\n", msg_number(g_id), g_text);
    emergency_exit(-1);
}
void error_internal(const char* source, int line) {
    fprintf(stderr, "internal %s %d\n", source, line);
    plat_exit(10);
}
void error_guard_damaged(const char* source, int line) { error_internal(source, line); }
