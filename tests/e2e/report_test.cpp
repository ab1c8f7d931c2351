#include <gtest/gtest.h>

#include "run_program.h"

// The error heading is drawn in the error colour on a terminal, and the same
// report redirected carries neither markup bytes nor escape sequences.
TEST(ErrorReport, HeadingInErrorColourOnATerminalPlainWhenRedirected) {
    const std::vector<std::string> args = {"--color", "report", "0", "8", "1012", "0"};

    RunOptions on_terminal;
    on_terminal.use_pty = true;
    RunResult shown = run_program(test_program_path("msg_report"), args, on_terminal);
    EXPECT_EQ(shown.exit_code, 8);
    EXPECT_NE(shown.out.find("\x1b[0;91mERROR #110:\x1b[0m\tNot enough memory"), std::string::npos)
        << shown.out;

    RunResult redirected = run_program(test_program_path("msg_report"), args);
    EXPECT_EQ(redirected.exit_code, 8);
    EXPECT_EQ(redirected.err, "\nERROR #110:\tNot enough memory\n");
    EXPECT_EQ(redirected.out, "");
}
