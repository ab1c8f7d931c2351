// Console output, line input and Ctrl+C, with the standard streams moved onto
// pipes or a pseudo-terminal for the time of each test.
#include "runtime/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/idle.h"

namespace {

// Points standard descriptors at another file for the life of the object.
class Redirect {
  public:
    // The original descriptor is duplicated before dup2 replaces it. Flushing comes before the
    // switch, or text still buffered from earlier would land in the new file.
    Redirect(int target, int fd) : target_(target), saved_(dup(target)) {
        fflush(stdout);
        fflush(stderr);
        dup2(fd, target);
    }
    ~Redirect() {
        // Putting the original back also closes the target's hold on the replacement, which for a
        // pipe was its write end.
        dup2(saved_, target_);
        close(saved_);
    }
    // A copy would restore the descriptor twice and close the saved one twice, possibly hitting a
    // number that has been reused since.
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    int target_;
    int saved_;
};

// Reads whatever arrives on `fd` until it stays quiet for `quiet_ms`.
std::string drain(int fd, int quiet_ms) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Ends when nothing came for the given time or poll failed. With 0 ms it takes what is
        // already there and doesn't wait.
        if (poll(&p, 1, quiet_ms) <= 0) return got;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        // Ends at end of file and on errors too; a terminal's master side may report an error once
        // its other side is closed.
        if (n <= 0) return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

// A pipe whose write end stands in for one standard stream.
class PipeCapture {
  public:
    explicit PipeCapture(int target) {
        if (pipe(fds_) != 0) abort();
        redirect_ = new Redirect(target, fds_[1]);
        // The redirected stream keeps the write end open by itself, so this extra descriptor can
        // go.
        close(fds_[1]);
    }
    ~PipeCapture() {
        // The stream has to be put back before the read end closes; writing to a pipe without a
        // reader raises SIGPIPE.
        delete redirect_;
        close(fds_[0]);
    }
    // Bytes in a pipe can be read as soon as they are written, so no waiting is needed.
    std::string take() { return drain(fds_[0], 0); }

  private:
    int fds_[2];
    Redirect* redirect_;
};

// A pseudo-terminal that stands in for standard output and standard error,
// passing bytes through unchanged.
class TerminalCapture {
  public:
    TerminalCapture() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) abort();
        const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) abort();
        termios mode{};
        tcgetattr(slave, &mode);
        // With output processing on, the terminal could turn each \n into \r\n and the expected
        // byte strings would not match.
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &mode);
        out_ = new Redirect(1, slave);
        err_ = new Redirect(2, slave);
        close(slave);
    }
    ~TerminalCapture() {
        delete err_;
        delete out_;
        close(master_);
    }
    // Waits for 30 ms of quiet, since bytes written to a terminal may reach the master side with a
    // delay.
    std::string take() { return drain(master_, 30); }

  private:
    int master_;
    Redirect* out_;
    Redirect* err_;
};

// Milliseconds as the idle code sees them; time moves when a test adds to this value.
uint32_t g_now = 0;
uint32_t fake_clock() {
    return g_now;
}

// The console is started and stopped by the tests themselves, so a start-up
// left by another suite is stopped first.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (lifecycle_module_count() != 0) lifecycle_shutdown();
        console_settings() = ConsoleSettings{};
        idle_clear();
        idle_use_clock(fake_clock);
        g_now = 1000;
    }
    void TearDown() override {
        // Some tests have already ended the output themselves, so this call has to be harmless
        // when repeated. By now the captures are gone and the real streams are back.
        coutput_done();
        idle_use_clock(nullptr);
        console_settings() = ConsoleSettings{};
    }
};

TEST_F(ConsoleTest, RedirectedOutputCarriesTextOnly) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Byte 1 starts a markup code and the letter after it belongs to the code. Both vanish here,
    // even for the letter z, and so does a lone byte 1 at the end. The literals are split before
    // a, c and e because these are hex digits and would be read as part of the \x escape.
    const Case cases[] = {
        {"\x01"
         "eERROR #134:\x01"
         "a\tError reading\n",
         "ERROR #134:\tError reading\n"},
        {"line\r\nnext\x01", "line\r\nnext"},
        {"\x01gA\x01zB\x01"
         "c",
         "AB"},
    };
    console_settings().colored_output = true;
    console_settings().high_intensity = true;
    std::string out, err;
    bool redirected = false;
    int width = 0;
    {
        PipeCapture out_capture(1), err_capture(2);
        coutput_init();
        for (const Case& c : cases) {
            out_text(c.text);
            out_error(c.text);
        }
        // Asked while the pipes are still in place; after this block the answer would describe the
        // real streams.
        redirected = out_redirected();
        width = out_width();
        coutput_done();
        out = out_capture.take();
        err = err_capture.take();
    }
    std::string expected;
    for (const Case& c : cases) expected += c.expected;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(err, expected);
    EXPECT_TRUE(redirected);
    // A pipe has no width of its own, so the fixed 80 columns apply.
    EXPECT_EQ(width, 80);
}

TEST_F(ConsoleTest, ErrorsGoToStandardOutputWhenAsked) {
    console_settings().errors_to_stdout = true;
    std::string out, err;
    {
        PipeCapture out_capture(1), err_capture(2);
        coutput_init();
        out_error(
            "\x01"
            "eERROR\x01"
            "a\n");
        out = out_capture.take();
        err = err_capture.take();
    }
    EXPECT_EQ(out, "ERROR\n");
    EXPECT_EQ(err, "");
}

TEST_F(ConsoleTest, MarkupBecomesTerminalColours) {
    struct Case {
        const char* name;
        bool colored;
        bool high_intensity;
        std::function<void()> write;
        std::string expected;  // everything the terminal receives, restore at exit included
    };
    // Colour numbers have blue as bit 1 and red as bit 4, while terminal codes have them the other
    // way round: 12 is 8 + 4, bright red, code 91. High intensity adds 8, so 3 becomes 11, bright
    // cyan, code 96, and the normal 7 becomes 15, code 97. A closing reset is added when the
    // colour in force isn't the plain 7.
    const Case cases[] = {
        {"error colour 12", true, false,
         [] {
             out_error(
                 "\x01"
                 "eERROR\x01"
                 "a text\n");
         },
         "\x1b[0;91mERROR\x1b[0m text\n"},
        {"colour off", false, false,
         [] {
             out_error(
                 "\x01"
                 "eERROR\x01"
                 "a text\n");
         },
         "ERROR text\n"},
        {"high intensity comment 3 -> 11", true, true,
         [] {
             out_text(
                 "\x01"
                 "cnote\x01"
                 "a.");
         },
         "\x1b[0;96mnote\x1b[0;97m.\x1b[0m"},
        {"colour stays for the next write", true, false,
         [] {
             out_text("\x01gHead");
             out_text(
                 " more\x01"
                 "a\n");
         },
         "\x1b[0;32mHead more\x1b[0m\n"},
        {"each stream keeps its own colour", true, false,
         [] {
             out_text("\x01gHead");
             out_error("err\n");
             out_text("tail");
         },
         "\x1b[0;32mHead\x1b[0merr\n\x1b[0;32mtail\x1b[0m"},
        {"attributes with background", true, false,
         [] {
             // The high digit is the background and the low digit the text colour. 0x1E is blue
             // (44) behind bright yellow (93), and 0x84 is bright black (100) behind red (31).
             out_set_attribute(0x1E);
             out_text("y");
             out_set_attribute(0x84);
             out_text("r");
             out_set_attribute(7);
             out_text("n");
         },
         "\x1b[0;93;44my\x1b[0;31;100mr\x1b[0mn"},
    };
    for (const Case& c : cases) {
        console_settings().colored_output = c.colored;
        console_settings().high_intensity = c.high_intensity;
        std::string got;
        // Starts as true so that the check below fails unless the console really reports a
        // terminal.
        bool redirected = true;
        {
            TerminalCapture terminal;
            coutput_init();
            c.write();
            redirected = out_redirected();
            coutput_done();
            got = terminal.take();
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_FALSE(redirected) << c.name;
    }
}

TEST_F(ConsoleTest, LineStartFollowsTheLastByteWritten) {
    struct Step {
        std::function<void()> write;
        bool at_line_start;
    };
    // The steps build on each other: each one starts at the position the previous one left. The
    // position is shared by both streams, so the "e" on standard error ends the line start that
    // the \r had given.
    const Step steps[] = {
        {[] {}, false},  // a run starts mid-line
        {[] { out_end_line(); }, true},
        {[] { out_end_line(); }, true},  // nothing more written
        {[] { out_text("abc"); }, false},
        {[] {
             out_text(
                 "\x01"
                 "e");
         },
         false},  // markup alone writes nothing
        {[] { out_text("x\r"); }, true},
        {[] {
             out_text(
                 "\x01"
                 "a");
         },
         true},
        {[] { out_error("e"); }, false},
        {[] { out_text("\n"); }, true},
    };
    std::vector<bool> seen;
    std::string out;
    {
        PipeCapture out_capture(1), err_capture(2);
        coutput_init();
        for (const Step& step : steps) {
            step.write();
            // Results are collected and checked later, because a failure message printed now would
            // go into the captured pipe.
            seen.push_back(out_at_line_start());
        }
        out = out_capture.take();
    }
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], steps[i].at_line_start) << i;
    EXPECT_EQ(out, "\nabcx\r\n");
}

TEST_F(ConsoleTest, LineInputKeepsTheFirstCharacters) {
    struct Case {
        size_t size;
        std::string typed;
        std::string expected;
    };
    // A buffer of 16 keeps 15 characters and the terminator, one of 383 keeps 382. The line ending
    // isn't stored, whether \n or \r\n.
    const Case cases[] = {
        {16, "0123456789abcdefXYZ\n", "0123456789abcde"},
        {16, "0123456789abcde\r\n", "0123456789abcde"},
        {16, "0123456789abcd\r\n", "0123456789abcd"},
        {16, "\n", ""},
        {383, std::string(400, 'x') + "\n", std::string(382, 'x')},
    };
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    for (const Case& c : cases)
        ASSERT_EQ(write(input[1], c.typed.data(), c.typed.size()),
                  static_cast<ssize_t>(c.typed.size()));
    ASSERT_EQ(write(input[1], "pw\n", 3), 3);
    // With all input queued and the write end closed, reading past the last line meets end of file
    // instead of waiting.
    close(input[1]);
    std::vector<std::string> lines;
    std::string hidden;
    int end_code = 0;
    std::string out;
    {
        Redirect stdin_redirect(0, input[0]);
        PipeCapture out_capture(1);
        coutput_init();
        for (const Case& c : cases) {
            // Filled with a visible character so that a terminator found in the buffer must have
            // been written by the call.
            std::vector<char> buffer(c.size, '#');
            in_line("Answer: ", buffer.data(), buffer.size());
            lines.emplace_back(buffer.data());
        }
        char password[16];
        in_line_hidden("Password: ", password, sizeof password);
        hidden = password;
        // The guard turns the unwinding caused by the end of input into a code, so the test goes
        // on and can look at the pending error.
        end_code = FRAME_GUARD([] {
            char buffer[16];
            in_line("Last: ", buffer, sizeof buffer);
        });
        out = out_capture.take();
    }
    close(input[0]);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << i;
    EXPECT_EQ(hidden, "pw");
    // Each line is read to its end and no further: the next call gets the next line.
    std::string prompts;
    for (size_t i = 0; i < lines.size(); ++i) prompts += "Answer: ";
    // The hidden prompt is followed by a line break from the console, as the typed one isn't
    // shown.
    EXPECT_EQ(out, prompts + "Password: \nLast: ");
    EXPECT_EQ(end_code, UNWIND_ERROR);
    EXPECT_EQ(error_pending_id(), 1039);
    EXPECT_EQ(error_pending_exit_code(), 2);
}

TEST(ConsoleDeathTest, LineBufferBelowSixteenBytesIsInternal) {
    char buffer[15];
    // 15 is the largest size that is refused. The call ends the process, so it runs in a child and
    // its exit code of 10 is checked.
    EXPECT_EXIT(in_line("", buffer, sizeof buffer), ::testing::ExitedWithCode(10), "");
}

TEST_F(ConsoleTest, CtrlCIsSignalledOnceAndNotAfterDisable) {
    int first = -1, second = -1, disabled = -1;
    std::string out;
    {
        PipeCapture out_capture(1);
        coutput_init();
        // The default action of SIGINT would end the test process, so the signal is raised after
        // the console has been started. It takes effect at the next break_check, which unwinds.
        raise(SIGINT);
        first = FRAME_GUARD([] { break_check(); });
        raise(SIGINT);
        second = FRAME_GUARD([] { break_check(); });
        coutput_done();

        coutput_init();
        break_disable();
        // Once disabled, the signal is swallowed: the process lives on, the check returns normally
        // and no second message appears.
        raise(SIGINT);
        disabled = FRAME_GUARD([] { break_check(); });
        out = out_capture.take();
    }
    EXPECT_EQ(first, UNWIND_BREAK);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(disabled, 0);
    EXPECT_EQ(out, "\nBreak signaled!");
}

// Advances the fake clock in 100 ms steps, ticking the idle callbacks each time.
std::vector<std::string> spin(int steps, const std::function<std::string()>& take) {
    std::vector<std::string> drawn;
    for (int i = 0; i < steps; ++i) {
        g_now += 100;
        // The clock moves before the tick, so entry i holds what was drawn at (i + 1) * 100 ms.
        idle_tick(false);
        drawn.push_back(take());
    }
    return drawn;
}

TEST_F(ConsoleTest, SpinnerShowsOnlyAfterThreeSecondsOnATerminal) {
    std::vector<std::string> drawn;
    std::string erased;
    {
        TerminalCapture terminal;
        coutput_init();
        out_spinner(true);
        drawn = spin(31, [&] { return terminal.take(); });
        out_text("done");
        erased = terminal.take();
    }
    ASSERT_EQ(drawn.size(), 31u);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(drawn[i], "") << "at " << (i + 1) * 100 << " ms";
    // Entry 29 is 30 * 100 = 3000 ms, the first moment at which the spinner may show. The next
    // step backs over the sign and draws the following one.
    EXPECT_EQ(drawn[29], "-");
    EXPECT_EQ(drawn[30], "\b\\");
    // Before other text the sign is wiped by stepping back, writing a space and stepping back
    // again, so the text starts where the spinner stood.
    EXPECT_EQ(erased, "\b \bdone");
}

TEST_F(ConsoleTest, SpinnerDrawsNothingWhenRedirectedAndSurvivesRestarts) {
    std::string out;
    {
        PipeCapture out_capture(1);
        coutput_init();
        // Starting and stopping many times between ticks must not fill the idle table.
        for (int i = 0; i < 20; ++i) {
            out_spinner(true);
            out_spinner(false);
        }
        out_spinner(true);
        // 40 steps are four seconds, past the delay after which a terminal would show the spinner,
        // so empty output here is due to the redirection.
        spin(40, [] { return std::string(); });
        out_spinner(false);
        out = out_capture.take();
    }
    EXPECT_EQ(out, "");
}

}  // namespace
