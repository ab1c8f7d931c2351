/*
 * Does unbuffered input and output on the standard descriptors and switches the terminal's line
 * mode. Two pieces of state outlive a call: the terminal mode saved by term_line_mode_begin for
 * term_line_mode_end, and the flag that output is gone, which silences term_write for both
 * streams.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

termios g_saved_mode;
bool g_mode_saved = false;

int fd_of(TermStream stream) {
    return stream == TermStream::Err ? STDERR_FILENO : STDOUT_FILENO;
}

}  // namespace

bool term_is_terminal(TermStream stream) {
    return isatty(fd_of(stream)) == 1;
}

bool term_input_is_terminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool term_outputs_shared() {
    struct stat out {
    }, err{};
    if (!term_is_terminal(TermStream::Out) || !term_is_terminal(TermStream::Err)) return false;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    // Compares the device numbers of the terminals, so two descriptors opened separately on one
    // terminal still match.
    return out.st_rdev == err.st_rdev;
}

namespace {
void (*g_output_lost)() = nullptr;
bool g_output_gone = false;
}  // namespace

void term_set_output_lost(void (*handler)()) { g_output_lost = handler; }

void term_write(TermStream stream, const char* data, size_t size) {
    if (g_output_gone) return;
    const int fd = fd_of(stream);
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            // Set before the handler runs, so a handler that writes returns at once from
            // term_write instead of calling itself again.
            g_output_gone = true;
            if (g_output_lost != nullptr) g_output_lost();
            return;
        }
        // On other errors the rest of the data is dropped without notice.
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

int term_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void term_flush_input() {
    if (term_input_is_terminal()) tcflush(STDIN_FILENO, TCIFLUSH);
}

TermRead term_read_byte(char& byte, int timeout_ms) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, timeout_ms);
    // An interrupting signal counts as a timeout, which gives the caller a chance to look at a
    // pending break.
    if (ready < 0) return errno == EINTR ? TermRead::Timeout : TermRead::End;
    if (ready == 0) return TermRead::Timeout;
    // poll also wakes for a hang-up; read then gives 0 bytes, which becomes End.
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return TermRead::Byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TermRead::Timeout;
    return TermRead::End;
}

void term_line_mode_begin(bool echo) {
    // Cleared first, so that after an early return term_line_mode_end restores nothing.
    g_mode_saved = false;
    termios mode;
    if (!term_input_is_terminal() || tcgetattr(STDIN_FILENO, &mode) != 0) return;
    g_saved_mode = mode;
    g_mode_saved = true;
    mode.c_lflag |= ICANON | ISIG;
    if (echo) {
        mode.c_lflag |= ECHO;
    } else {
        // ECHONL goes too, because in line mode it would echo the newline even with ECHO off.
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

void term_line_mode_end() {
    if (!g_mode_saved) return;
    g_mode_saved = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}
