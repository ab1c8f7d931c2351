// PLACEHOLDER until the messages work lands.
#include "runtime/messages.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/errors.h"

static const MessageRow kRows[] = {
    {1002, "Unknown, no description available", 102},
    {1004, "Wrong program flow detected at (%s,%d).\n\t\tPossibly conflict with used software or hardware", 104},
    {1012, "Not enough memory", 110},
    {2151, "NUX32 1.02", 0},
    {2163, "\x01gElapsed time:\x01a %d.%01d seconds\n", 0},
};

static const MessageRow* find(int id) {
    for (const auto& row : kRows)
        if (row.id == id) return &row;
    NUX_INTERNAL();
}
const char* msg_text(int id) { return find(id)->text; }
int msg_number(int id) { return find(id)->number; }
void msg_print(int id, ...) {
    va_list args;
    va_start(args, id);
    vprintf(msg_text(id), args);
    va_end(args);
}
void msg_warning(int id, ...) { printf("%s\n", msg_text(id)); }
int msg_errno_id(int) { return -1; }
void msg_check_unique(const MessageRow*, int) {}
int strres_init() { return 0; }
int strres_done() { return 0; }
