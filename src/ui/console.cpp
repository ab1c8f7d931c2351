// PLACEHOLDER until the console work lands.
#include "ui/console.h"

#include <cstdio>

// Sends text straight to standard output with colour markup removed; errors take the same path,
// and the fixed answers describe a redirected output 80 columns wide.
ConsoleSettings& console_settings() {
    static ConsoleSettings settings;
    return settings;
}
void out_text(const char* text) {
    // A markup byte takes the letter after it along; the check of p[1] keeps the loop from
    // stepping past the terminator.
    for (const char* p = text; *p; ++p)
        if (*p == 1 && p[1]) ++p;
        else fputc(*p, stdout);
    fflush(stdout);
}
void out_error(const char* text) { out_text(text); }
void out_set_attribute(int) {}
void out_end_line() {}
bool out_redirected() { return true; }
int out_width() { return 80; }
bool out_at_line_start() { return true; }
void out_spinner(bool) {}
void in_line(const char*, char*, size_t) {}
void in_line_hidden(const char*, char*, size_t) {}
void break_check() {}
void break_disable() {}
int coutput_init() { return 0; }
int coutput_done() { return 0; }
