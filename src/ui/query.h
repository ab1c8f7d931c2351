// Queries: yes/no questions answered on the console, with remembered answers.
#pragma once

// Asks the query text of message `id` formatted with the arguments; returns 1
// for yes and 0 for no. QUIT ends the run with exit code 1.
int ask(int id, ...);
// As ask, but an empty answer counts as yes ("Press ENTER to continue:").
int ask_enter(int id, ...);
// Reads one line (at most 382 characters) with or without echo; returns a copy
// owned by the current string scope.
char* ask_line(const char* prompt);
char* ask_line_hidden(const char* prompt);

int highio_init();
int highio_done();
