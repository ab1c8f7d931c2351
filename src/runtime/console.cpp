// Console output with colour markup, line input, the activity spinner, and Ctrl+C.
//
// On a terminal the markup colours become ANSI SGR sequences; redirected output
// gets the text alone. A colour is sent only when it differs from what the
// terminal shows already.
#include "runtime/console.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/idle.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"

namespace {

constexpr int kPlain = 7;     // grey on black: shown as the terminal's own colours
constexpr int kUnknown = -1;  // the terminal's colour is not known
constexpr int kDefaultWidth = 80;
constexpr uint32_t kSpinnerDelayMs = 3000;
constexpr int kPollMs = 100;
constexpr size_t kMinLineBuffer = 16;
constexpr int kMsgBreak = 1035;
constexpr int kMsgInputError = 1039;
constexpr char kMarkup = '\x01';
const char kSpinnerChars[] = "-\\|/";
const char kResetSequence[] = "\x1b[0m";

struct StreamState {
    TermStream stream;
    int attribute = kPlain;  // where the next write starts
    int shown = kPlain;      // colour last set on the terminal
    bool terminal = false;
    bool coloured = false;  // a colour was sent to the terminal
};

struct ConsoleState {
    bool probed = false;
    bool shared_terminal = false;  // standard output and error on one terminal
    StreamState out{TermStream::Out};
    StreamState err{TermStream::Err};
    bool at_line_start = false;
    bool error_used = false;
    int width = 0;  // 0 until first asked for
    bool spinner_active = false;
    uint32_t spinner_since = 0;
    int spinner_index = -1;  // character on screen, -1 for none
    bool break_signalled = false;
};

bool g_started = false;
ConsoleState g;

void probe() {
    if (g.probed) return;
    g.probed = true;
    g.out.terminal = term_is_terminal(TermStream::Out);
    g.err.terminal = term_is_terminal(TermStream::Err);
    g.shared_terminal = term_outputs_shared();
}

// The colour the terminal of `st` shows; one value when both streams share it.
int& shown_of(StreamState& st) {
    return g.shared_terminal ? g.out.shown : st.shown;
}

// Collects the bytes of one write so they reach the stream in one piece.
class OutBuffer {
  public:
    explicit OutBuffer(TermStream stream) : stream_(stream) {}
    ~OutBuffer() { flush(); }
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    void add(const char* data, size_t size) {
        if (used_ + size > sizeof bytes_) flush();
        if (size > sizeof bytes_) {
            term_write(stream_, data, size);
            return;
        }
        memcpy(bytes_ + used_, data, size);
        used_ += size;
    }
    void flush() {
        if (used_ > 0) term_write(stream_, bytes_, used_);
        used_ = 0;
    }

  private:
    TermStream stream_;
    char bytes_[1024];
    size_t used_ = 0;
};

// ANSI colour number of the console colour bits blue 1, green 2, red 4.
int ansi_colour(int colour) {
    return (colour & 4 ? 1 : 0) | (colour & 2) | (colour & 1 ? 4 : 0);
}

// The SGR sequence of a console attribute (foreground bits 0-3, background 4-7).
// Plain grey on black is the terminal's own colours, and a black background the
// terminal's own background, so light terminals keep their look.
void append_sgr(OutBuffer& out, int attribute) {
    if (attribute == kPlain) {
        out.add(kResetSequence, sizeof kResetSequence - 1);
        return;
    }
    const int fg = attribute & 15;
    const int bg = (attribute >> 4) & 15;
    const int fg_code = (fg & 8 ? 90 : 30) + ansi_colour(fg);
    char sequence[24];
    int length;
    if (bg == 0) {
        length = snprintf(sequence, sizeof sequence, "\x1b[0;%dm", fg_code);
    } else {
        const int bg_code = (bg & 8 ? 100 : 40) + ansi_colour(bg);
        length = snprintf(sequence, sizeof sequence, "\x1b[0;%d;%dm", fg_code, bg_code);
    }
    out.add(sequence, static_cast<size_t>(length));
}

void set_colour(StreamState& st, int attribute, OutBuffer& out) {
    if (!console_settings().colored_output || !st.terminal) return;
    int& shown = shown_of(st);
    if (shown == attribute) return;
    append_sgr(out, attribute);
    shown = attribute;
    st.coloured = true;
}

int markup_colour(char letter) {
    const ConsoleSettings& s = console_settings();
    int colour;
    switch (letter) {
        case 'e':
            colour = s.error_color;
            break;
        case 'y':
            colour = s.signal_color;
            break;
        case 'c':
            colour = s.comment_color;
            break;
        case 'g':
            colour = s.highlight_color;
            break;
        default:
            colour = s.default_color;
            break;
    }
    colour &= 15;
    if (s.high_intensity) colour |= 8;
    return colour;
}

void spinner_stop() {
    if (!g.spinner_active) return;
    if (g.spinner_index >= 0) term_write(TermStream::Out, "\b \b", 3);
    g.spinner_active = false;
    g.spinner_index = -1;
}

// Idle callback: draws the next spinner character once the work has taken a while.
void spinner_tick() {
    if (!g.spinner_active) {
        idle_register(spinner_tick, false);
        return;
    }
    if (!g.out.terminal || idle_now() - g.spinner_since < kSpinnerDelayMs) return;
    char draw[2];
    size_t length = 0;
    if (g.spinner_index >= 0) draw[length++] = '\b';
    g.spinner_index = (g.spinner_index + 1) % 4;
    draw[length++] = kSpinnerChars[g.spinner_index];
    term_write(TermStream::Out, draw, length);
}

void write_marked(StreamState& st, const char* text) {
    NUX_CHECK(text != nullptr);
    probe();
    spinner_stop();
    OutBuffer out(st.stream);
    int attribute = st.attribute;
    set_colour(st, attribute, out);
    const char* p = text;
    while (*p != 0) {
        if (*p == kMarkup) {
            if (p[1] == 0) break;
            attribute = markup_colour(p[1]);
            set_colour(st, attribute, out);
            p += 2;
        } else if (*p == '\n' || *p == '\r') {
            out.add(p, 1);
            g.at_line_start = true;
            ++p;
        } else {
            const char* run = p;
            while (*p != 0 && *p != kMarkup && *p != '\n' && *p != '\r') ++p;
            out.add(run, static_cast<size_t>(p - run));
            g.at_line_start = false;
        }
    }
    st.attribute = attribute;
}

// Leaves each terminal that got colours in its own colours again.
void restore_colours() {
    for (StreamState* st : {&g.out, &g.err}) {
        int& shown = shown_of(*st);
        if (!st->terminal || !st->coloured || shown == kPlain) continue;
        term_write(st->stream, kResetSequence, sizeof kResetSequence - 1);
        shown = kPlain;
    }
}

// Waits for one byte of input, watching for Ctrl+C while nothing comes.
char read_byte() {
    char byte = 0;
    for (;;) {
        break_check();
        const TermRead got = term_read_byte(byte, kPollMs);
        break_check();
        if (got == TermRead::Byte) return byte;
        if (got == TermRead::End) break;
    }
    // A read cut short by Ctrl+C can look like the end of input: let the break win.
    plat_sleep_ms(kPollMs);
    break_check();
    error_set(0, 2, kMsgInputError);
    frame_raise(UNWIND_ERROR);
}

void read_line(const char* prompt, char* buffer, size_t size, bool echo) {
    NUX_CHECK(buffer != nullptr && size >= kMinLineBuffer);
    term_flush_input();
    {
        // The mode is set before the prompt shows, so nothing typed after it echoes wrongly.
        TermLineMode mode(echo);
        if (prompt != nullptr) out_text(prompt);
        const size_t last = size - 1;
        size_t count = 0;
        bool ends_in_cr = false;
        for (char byte = read_byte(); byte != '\n'; byte = read_byte()) {
            // Past the buffer's end every byte lands on the last position, which
            // the terminating zero takes: the first size - 1 characters stay.
            buffer[count < last ? count : last] = byte;
            ++count;
            ends_in_cr = byte == '\r';
        }
        if (ends_in_cr) --count;
        buffer[count < last ? count : last] = 0;
    }
    term_flush_input();
    g.at_line_start = true;
    if (!echo) out_text("\n");
}

}  // namespace

ConsoleSettings& console_settings() {
    static ConsoleSettings settings;
    return settings;
}

void out_text(const char* text) {
    write_marked(g.out, text);
}

void out_error(const char* text) {
    if (console_settings().errors_to_stdout) {
        out_text(text);
        return;
    }
    g.error_used = true;
    write_marked(g.err, text);
}

void out_set_attribute(int attribute) {
    g.out.attribute = attribute & 0xFF;
}

void out_end_line() {
    if (!g.at_line_start) out_text("\n");
}

bool out_redirected() {
    probe();
    return !g.out.terminal;
}

int out_width() {
    probe();
    if (g.width == 0) {
        g.width = g.out.terminal ? term_columns() : 0;
        if (g.width <= 0) g.width = kDefaultWidth;
    }
    return g.width;
}

bool out_at_line_start() {
    return g.at_line_start;
}

void out_spinner(bool on) {
    probe();
    if (!on) {
        spinner_stop();
        return;
    }
    if (g.spinner_active) return;
    g.spinner_since = idle_now();
    // A stopped spinner's callback stays until its next run; do not add it twice.
    if (!idle_registered(spinner_tick)) idle_register(spinner_tick, true);
    g.spinner_active = true;
}

void in_line(const char* prompt, char* buffer, size_t size) {
    read_line(prompt, buffer, size, true);
}

void in_line_hidden(const char* prompt, char* buffer, size_t size) {
    read_line(prompt, buffer, size, false);
}

void break_check() {
    if (g.break_signalled || !plat_break_pending()) return;
    g.break_signalled = true;
    out_text(msg_text(kMsgBreak));
    frame_raise(UNWIND_BREAK);
}

void break_disable() {
    plat_break_disable();
}

int coutput_init() {
    MODULE_ENTER(g_started);
    g = ConsoleState{};
    probe();
    plat_break_enable();
    plat_break_install();
    // Nobody reads our output any more: end quietly, cleaning up on the way.
    term_set_output_lost([] { emergency_exit(2); });
    term_flush_input();
    return 0;
}

int coutput_done() {
    if (!g_started) return 0;
    spinner_stop();
    restore_colours();
    g_started = false;
    return 0;
}
