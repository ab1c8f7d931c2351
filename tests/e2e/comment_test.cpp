// The archive comment switch -z in a whole program run: from a file, stripped,
// typed on a terminal, and written to a file.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

// The four lines must come out in one piece: each case adds its own result to them and searches
// for the whole, so a line printed in between, or a different starting comment, fails the case.
const char kNotice[] =
    "Archive created 2000-01-02 03:04:05, modified 2000-01-02 03:04:05\n"
    "RECOVERY RECORDS\n"
    "Current archive comment:\n"
    "old comment\n";

TEST(CommentSwitch, CommentFileSetsStripsOrLeavesTheArchiveComment) {
    struct Case {
        const char* z;  // the -z switch
        const char* file;
        const char* content;
        const char* result;
    };
    // An empty file and a file with one blank part ways here: the blank strips the comment, while
    // the empty file leaves the old one in place. In the last case the CRLF inside the new text
    // must survive unchanged.
    const Case cases[] = {
        {"-zNUL", nullptr, nullptr, "=> none"},
        {"-znul", nullptr, nullptr, "=> none"},
        {"-zblank.txt", "blank.txt", " ", "=> none"},
        {"-zempty.txt", "empty.txt", "", "=> [old comment]"},
        {"-znew.txt", "new.txt", "new\r\ncomment", "=> [new\r\ncomment]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        TempDir dir;
        dir.write("nux.cfg", "");
        // The first two cases make no file, in either spelling of NUL, so they must strip the
        // comment without finding a file of that name in the directory.
        if (c.file != nullptr) dir.write(c.file, c.content);
        const RunResult r = run_program(test_program_path("ui_comment"),
                                        {"archive", "c", "arc", c.z}, {}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string(kNotice) + c.result + "\n"), std::string::npos) << r.out;
    }
    // A missing comment file ends the run with exit code 6.
    TempDir dir;
    dir.write("nux.cfg", "");
    const RunResult r = run_program(test_program_path("ui_comment"),
                                    {"archive", "c", "arc", "-zmissing.txt"}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_NE(r.err.find("Can't open file \"missing.txt\" for reading"), std::string::npos)
        << r.err;
}

TEST(CommentSwitch, EmptyZTextAsksForTheCommentOnTheTerminal) {
    TempDir dir;
    dir.write("nux.cfg", "");
    RunOptions options;
    options.use_pty = true;
    Program program(test_program_path("ui_comment"), {"archive", "c", "arc", "-z"}, dir.path(),
                    options);
    // Each prompt is awaited before a line is typed, so every line answers the prompt it is meant
    // for. A prompt that does not come ends the test here.
    ASSERT_TRUE(program.wait_for("Enter up to 50 comment lines for archive (C/R ends):"));
    ASSERT_TRUE(program.wait_for("01> "));
    program.type("first line\n");
    ASSERT_TRUE(program.wait_for("02> "));
    program.type("second line\n");
    ASSERT_TRUE(program.wait_for("03> "));
    // An empty line ends the input. It must not count as a third comment line, and no prompt 04
    // may follow.
    program.type("\n");
    const RunResult r = program.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The terminal shows a line end as CR and LF, so the comment is looked for in two parts. That
    // leaves open exactly which characters stand between the lines.
    EXPECT_NE(r.out.find("=> [first line\r"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second line]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("04> "), std::string::npos) << r.out;
}

TEST(CommentSwitch, ArchiveCommentGoesToTheNamedFile) {
    TempDir dir;
    dir.write("nux.cfg", "");
    const RunResult r = run_program(test_program_path("ui_comment"),
                                    {"extract", "x", "arc", "-zout.txt"}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Writing archive comment to file \n"), std::string::npos) << r.out;
    // The file holds the bare comment, without the line break that follows it on the screen.
    EXPECT_EQ(dir.read("out.txt"), "old comment");
}

}  // namespace
