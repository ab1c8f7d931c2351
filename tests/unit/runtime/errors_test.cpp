/*
 * Checks how an error is recorded and how it is reported. The first group works in this process on
 * the single pending error, which error_set fills and the error_pending functions read. Reports go
 * to the standard streams and may end the process, so the later tests run a helper program and
 * compare its output and exit code.
 */
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

class PendingError : public ::testing::Test {
  protected:
    // The pending error outlives a test, so it is cleared on both sides: no test starts with an
    // old one or leaves one behind.
    void SetUp() override { error_pending_clear(); }
    void TearDown() override { error_pending_clear(); }
};

TEST_F(PendingError, SetStoresTextIdExitCodeAndWarningFlag) {
    EXPECT_EQ(error_pending(false), nullptr);
    // -1 means that no exit code has been set.
    EXPECT_EQ(error_pending_exit_code(), -1);

    error_set(0, 6, 1000, "a.txt");
    ASSERT_NE(error_pending(false), nullptr);
    EXPECT_STREQ(error_pending(false), "Can't open file \"a.txt\" for reading");
    EXPECT_EQ(error_pending_id(), 1000);
    EXPECT_EQ(error_pending_exit_code(), 6);
    EXPECT_FALSE(error_pending_warning());

    // No clearing in between: a new error replaces text, id, exit code and warning flag of the one
    // before.
    error_set(ERR_WARNING, 1, 1500);
    EXPECT_STREQ(error_pending(false), "No files scanned");
    EXPECT_EQ(error_pending_id(), 1500);
    EXPECT_EQ(error_pending_exit_code(), 1);
    EXPECT_TRUE(error_pending_warning());
}

TEST_F(PendingError, ErrnoTextOnlyWithFlagAndAKnownPositiveErrno) {
    const struct {
        int flags, errno_value;
        const char* text;
    } cases[] = {
        {ERR_ERRNO, EACCES, "Can't write file \"f\"\n\t\tPermission denied"},
        {ERR_ERRNO, ENOSPC, "Can't write file \"f\"\n\t\tNo space left on device"},
        {ERR_ERRNO, 0, "Can't write file \"f\""},
        {ERR_ERRNO, EIO, "Can't write file \"f\""},  // no text for this value
        {0, EACCES, "Can't write file \"f\""},
    };
    for (const auto& c : cases) {
        // Set right before the call, since any library call in between could change errno.
        errno = c.errno_value;
        error_set(c.flags, 2, 1016, "f");
        EXPECT_STREQ(error_pending(false), c.text) << c.flags << " " << c.errno_value;
    }
}

TEST_F(PendingError, LongTextIsCutAt767Characters) {
    const std::string name(1000, 'n');
    for (int flags : {0, int(ERR_ERRNO)}) {
        errno = EACCES;
        error_set(flags, 2, 1000, name.c_str());
        const std::string text = error_pending(false);
        EXPECT_EQ(text.size(), 767u);
        // The opening text up to and including the quote has 17 characters, so 750 of the name
        // fit. The rest of the message is lost, and with the flag set the errno text finds no room
        // either.
        EXPECT_EQ(text, "Can't open file \"" + name.substr(0, 767 - 17));
    }
}

TEST_F(PendingError, CreateFillsAnEmptyTextOnly) {
    EXPECT_EQ(error_pending(false), nullptr);
    EXPECT_STREQ(error_pending(true), "Unknown, no description available");
    EXPECT_STREQ(error_pending(false), "Unknown, no description available");
    error_set(0, 8, 1012);
    EXPECT_STREQ(error_pending(true), "Not enough memory");
}

using PendingErrorDeathTest = PendingError;

TEST_F(PendingErrorDeathTest, UnknownIdIsReportedAsInternalError) {
    // The text is a regular expression, hence the escaped bracket and dots. It stops before the
    // source line number, which may change.
    EXPECT_EXIT(error_set(0, 2, 4242), ::testing::ExitedWithCode(10),
                "Wrong program flow detected at \\(runtime/messages\\.cpp,");
}

// The report as it reaches a redirected output, through the built program.
struct ReportCase {
    std::vector<std::string> args;
    std::string report;
    int exit_code;
    bool to_stdout = false;
};

TEST(ErrorReport, HeadingNumberAndTextReachTheErrorOutput) {
    // The arguments after "report" are flags, exit code, message id, errno and the name to insert.
    // The number in the heading differs from the id: 1012 is shown as #110. An exit code of -1
    // ends the program with 2, as does a report with no error set.
    const ReportCase cases[] = {
        {{"report", "0", "8", "1012", "0"}, "\nERROR #110:\tNot enough memory\n", 8},
        {{"report", "1", "6", "1000", "13", "x.dat"},
         "\nERROR #100:\tCan't open file \"x.dat\" for reading\n\t\tPermission denied\n",
         6},
        {{"report", "2", "1", "1500", "0"}, "\nWARNING #300:\tNo files scanned\n", 1},
        {{"report", "0", "-1", "1050", "0"}, "\nERROR #145:\tNo archive specified\n", 2},
        {{"empty"}, "\nERROR #000:\tUnknown, no description available\n", 2},
        {{"--stdout", "report", "0", "8", "1012", "0"},
         "\nERROR #110:\tNot enough memory\n",
         8,
         true},
    };
    for (const auto& c : cases) {
        const RunResult r = run_program(test_program_path("msg_report"), c.args);
        const std::string where = c.args[0] + " " + c.args.back();
        EXPECT_EQ(r.exit_code, c.exit_code) << where;
        if (c.to_stdout) {
            EXPECT_EQ(r.err, "") << where;
            // Other output may come first on standard output, so just the end is compared, while
            // standard error must match in full.
            EXPECT_TRUE(r.out.ends_with(c.report)) << where << ": " << r.out;
        } else {
            EXPECT_EQ(r.err, c.report) << where;
            EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << where << ": " << r.out;
        }
    }
}

TEST(ErrorReport, InternalErrorNamesSourceAndLine) {
    const RunResult r = run_program(test_program_path("msg_report"), {"unknown"});
    EXPECT_EQ(r.exit_code, 10);
    // Start and end are checked apart, which leaves out the line number between them.
    EXPECT_TRUE(
        r.err.starts_with("\nERROR #104:\tWrong program flow detected at "
                          "(runtime/messages.cpp,"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(").\n\t\tPossibly conflict with used software or hardware\n"))
        << r.err;
}

// A second internal error while the first is reported ends the process with
// 10 and no text, instead of reporting again or recursing.
TEST(ErrorReport, SecondInternalErrorExitsAtOnceWithoutOutput) {
    const RunResult r = run_program(test_program_path("msg_report"), {"internal-twice"});
    EXPECT_EQ(r.exit_code, 10);
    // No signal means that the process ended by itself; endless recursion would have ended in a
    // crash.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
}

TEST(MessageOutput, WarningAndPrintGoToStandardOutput) {
    const std::string long_name(300, 'w');  // longer than the first two buffer sizes
    // These messages leave the exit code at 0, even the warnings. In the last case the hook's
    // "<end>" comes out before the message text.
    const ReportCase cases[] = {
        {{"warning", "1503", "my.cfg"}, "\nWARNING #302:\tBad configuration file \"my.cfg\"\n", 0},
        {{"warning", "1508"}, "\nWARNING #307:\tWildcards do not match any files:\n", 0},
        {{"print", "2138", long_name}, long_name + "\n", 0},
        {{"hooked", "2060", "q"}, "<end>\"q\"", 0},
    };
    for (const auto& c : cases) {
        const RunResult r = run_program(test_program_path("msg_report"), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        EXPECT_TRUE(r.out.ends_with(c.report)) << c.args[1] << ": " << r.out;
    }
}

}  // namespace
