// The message table: every text the program shows, named by id.
#pragma once

struct MessageRow {
    int id;
    const char* text;
    int number;  // error/warning number, query type, or 0
};

// The text of message `id`; an unknown id is an internal error.
const char* msg_text(int id);
// The number of message `id`; an unknown id is an internal error.
int msg_number(int id);
// Ends any open progress line, formats message `id` and writes it to standard output.
void msg_print(int id, ...);
// As msg_print, under the warning heading with the row's number. Does not unwind.
void msg_warning(int id, ...);
// Run by msg_print and msg_warning before they write, to end an open progress
// line; the progress display installs it (nullptr removes it).
using MessageBeforePrint = void (*)();
void msg_set_before_print(MessageBeforePrint hook);
// Runs that hook now (for output that does not go through msg_print, such as
// a query's prompt).
void msg_end_progress();
// The message id of the C library text for `errno_value`, or -1.
int msg_errno_id(int errno_value);

// Checks `rows` for two equal ids (internal error when found).
void msg_check_unique(const MessageRow* rows, int count);

int strres_init();
int strres_done();
