// Console output with colour markup, line input, and Ctrl+C handling.
//
// Inside any text, byte 0x01 followed by a letter selects the colour of what
// follows: a default, e error, y signal, c comment, g highlight.
#pragma once

#include <cstddef>

// Colour and output settings; the configuration fills them.
struct ConsoleSettings {
    bool colored_output = false;         // ColoredOutput
    bool high_intensity = false;         // HighIntensityColors
    bool errors_to_stdout = false;       // ErrorsToStdout
    int default_color = 7;               // DefaultColor
    int error_color = 12;                // ErrorColor
    int signal_color = 15;               // SignalColor
    int comment_color = 3;               // CommentColor
    int highlight_color = 2;             // HighlightColor
};
ConsoleSettings& console_settings();

void out_text(const char* text);
void out_error(const char* text);
void out_set_attribute(int attribute);
void out_end_line();
bool out_redirected();
int out_width();
bool out_at_line_start();
void out_spinner(bool on);

// Read one line (at most size - 1 characters kept); size below 16 is an internal error.
void in_line(const char* prompt, char* buffer, size_t size);
void in_line_hidden(const char* prompt, char* buffer, size_t size);

// Turns a pending Ctrl+C into "Break signaled!" and unwinding code 6.
void break_check();
// Clears a pending break and refuses new ones.
void break_disable();

int coutput_init();
int coutput_done();
