// The terminal behind the standard streams: raw byte output, its width, and
// line input with or without echo.
#pragma once

#include <cstddef>

enum class TermStream { Out, Err };

// True when the stream is a terminal now.
bool term_is_terminal(TermStream stream);
bool term_input_is_terminal();
// True when standard output and standard error are the same terminal.
bool term_outputs_shared();

// Writes every byte, retrying after interruptions; errors are not reported.
// Called once when standard output or standard error has been closed by the
// reader (EPIPE); later writes are dropped. The console installs it.
void term_set_output_lost(void (*handler)());
void term_write(TermStream stream, const char* data, size_t size);

// Columns of the terminal on standard output; 0 when it has no size.
int term_columns();

// Discards input typed ahead when standard input is a terminal.
void term_flush_input();

enum class TermRead {
    Byte,     // one byte was read
    Timeout,  // nothing yet (also after an interrupting signal)
    End,      // end of input or a read error
};

// Waits at most timeout_ms for one byte of standard input and reads it.
TermRead term_read_byte(char& byte, int timeout_ms);

// Line input (edited by the terminal, Ctrl+C as a signal) with or without echo;
// the previous mode is back when the object goes, also while an error unwinds.
// Does nothing when standard input is not a terminal. Not nestable.
void term_line_mode_begin(bool echo);
void term_line_mode_end();

class TermLineMode {
  public:
    explicit TermLineMode(bool echo) { term_line_mode_begin(echo); }
    ~TermLineMode() { term_line_mode_end(); }
    TermLineMode(const TermLineMode&) = delete;
    TermLineMode& operator=(const TermLineMode&) = delete;
};
