// Line input of a running program on a terminal: Ctrl+C, hidden input, end of input.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "run_program.h"

namespace {

// The configuration name points into the test's own directory, so dir must outlive the program
// started with these options.
RunOptions on_terminal(const TempDir& dir) {
    RunOptions options;
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    return options;
}

// The search goes on one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ConsoleInput, CtrlCWhileWaitingForALineEndsWithBreak) {
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "Ctrl+C typed" : "SIGINT sent");
        TempDir dir;
        Program program(test_program_path("con_wait_line"), {}, dir.path(), on_terminal(dir));
        ASSERT_TRUE(program.wait_for("Answer: "));
        if (typed) {
            // Character 3 is what Ctrl+C sends on a terminal. It arrives as input, while the other
            // pass sends the signal to the program directly; both must end alike.
            program.type("\x03");
        } else {
            program.send_signal(SIGINT);
        }
        EXPECT_TRUE(program.wait_for("Break signaled!"));
        program.send_signal(SIGINT);  // a second one changes nothing
        const RunResult r = program.finish();
        EXPECT_EQ(r.exit_code, 11) << r.out;
        // The output holds what was already waited for, so a count of one means that the second
        // signal added no further message.
        EXPECT_EQ(count(r.out, "Break signaled!"), 1u) << r.out;
        EXPECT_EQ(r.out.find("Got ["), std::string::npos) << r.out;
    }
}

// The program answers in capitals, which keeps its own output apart from the terminal's echo:
// "secret" in small letters could come only from echo, while "SECRET" shows that the line was
// read.
TEST(ConsoleInput, HiddenInputIsNotEchoedAndEchoComesBack) {
    TempDir dir;
    Program program(test_program_path("con_wait_line"), {"hidden"}, dir.path(), on_terminal(dir));
    ASSERT_TRUE(program.wait_for("Password: "));
    program.type("secret\n");
    ASSERT_TRUE(program.wait_for("Answer: "));
    program.type("shown\n");
    ASSERT_TRUE(program.wait_for("Got [SHOWN]"));
    const RunResult r = program.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    // The line break must follow the prompt directly, with nothing of the password between them.
    // The next check needs "shown" in small letters, which proves that echo is on again.
    EXPECT_NE(r.out.find("Password: \r\nGot [SECRET]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Answer: shown"), std::string::npos) << r.out;
}

// With no input given, the prompt still goes to standard output and the error to standard error,
// so each stream is searched for its own text.
TEST(ConsoleInput, EndOfInputIsError134) {
    const RunResult r = run_program(test_program_path("con_wait_line"), {});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("Answer: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("#134"), std::string::npos) << r.err;
}

}  // namespace
