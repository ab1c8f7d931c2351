/*
 * Checks how a run ends, by its exit code and by the text on each output stream. A plain run uses
 * the program itself; the error runs use life_run, whose arguments choose the kind of error and,
 * for raised ones, the code and the pending exit code. One table feeds the raised errors to a
 * single test body, which tries each code in two ways.
 */
#include <gtest/gtest.h>

#include "run_program.h"

TEST(Entry, PrintsBannerAndExitsZero) {
    RunResult r = run_nux({});
    EXPECT_EQ(r.exit_code, 0);
    // A search with rfind at position 0 matches only the very start, so nothing may be printed
    // before the banner. The date itself is left open.
    EXPECT_EQ(r.out.rfind("NUX32 version 1.02, build date ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

// A pending exit code of zero or more is the one the run must end with, as in {1, 8, 8}. With -1
// the code decides: 3 ends with 2, and 6 ends with 11.
struct RaiseCase {
    int code;
    int pending_exit;  // exit code given with the pending error
    int expected_exit;
};

class EntryRaise : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(EntryRaise, ErrorThreeFramesDeepEndsWithItsExitCode) {
    const RaiseCase c = GetParam();
    for (const char* how : {"raise", "nested"}) {
        RunResult r = run_program(test_program_path("life_run"),
                                  {how, std::to_string(c.code), std::to_string(c.pending_exit)});
        EXPECT_EQ(r.exit_code, c.expected_exit) << how << " code " << c.code;
        // Code 6 must end the run without an error report; the other codes must all show the
        // pending error.
        if (c.code == 6) {
            EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("ERROR #110:\tNot enough memory\n"), std::string::npos) << r.err;
        }
    }
}

// The code becomes the test's name, such as code3, and names must be unique in a suite, so a
// second row with the same code would clash.
INSTANTIATE_TEST_SUITE_P(EveryCode, EntryRaise,
                         ::testing::Values(RaiseCase{1, 8, 8}, RaiseCase{2, 5, 5},
                                           RaiseCase{3, -1, 2}, RaiseCase{4, 2, 2},
                                           RaiseCase{5, 3, 3}, RaiseCase{6, -1, 11}),
                         [](const auto& info) { return "code" + std::to_string(info.param.code); });

TEST(Entry, WarningExitCodeEndsTheRun) {
    RunResult r = run_program(test_program_path("life_run"), {"warn"});
    EXPECT_EQ(r.exit_code, 1);
}

TEST(Entry, InternalErrorNamesTheSourceAndExitsTen) {
    RunResult r = run_program(test_program_path("life_run"), {"internal"});
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_NE(r.err.find("Wrong program flow detected at ("), std::string::npos) << r.err;
    // The match stops at the comma, so the position reported after the file name may change
    // freely.
    EXPECT_NE(r.err.find("life_run.cpp,"), std::string::npos) << r.err;
}
