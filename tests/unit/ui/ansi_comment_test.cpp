// Playing ANSI comments on the 50-row screen: layout, cursor commands and
// colours, on a terminal and redirected.
#include "ui/ansi_comment.h"

#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "output_capture.h"
#include "started_modules.h"

namespace {

// Each test plays a comment through show() and compares the exact text sent to standard output,
// either as a terminal or as a pipe. The console settings are global, so they are reset after
// every test.
class AnsiCommentTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    // Other suites of this program start the console themselves.
    static void TearDownTestSuite() { lifecycle_shutdown(); }
    void TearDown() override { console_settings() = ConsoleSettings{}; }

    // What standard output receives for `comment`.
    static std::string show(const std::string& comment, OutputCapture::Kind kind,
                            bool colour = true, int width = 80) {
        console_settings().colored_output = colour;
        OutputCapture capture(kind, width);
        // Sent and thrown away, so that what is captured next begins on a new row, whatever was
        // printed before.
        out_text("\n");
        capture.take();
        ansi_comment_show(reinterpret_cast<const uint8_t*>(comment.data()),
                          static_cast<int>(comment.size()));
        return capture.take();
    }
};

TEST_F(AnsiCommentTest, LayoutOfPlainBytesAndCursorCommands) {
    struct Case {
        const char* name;
        std::string comment;
        std::string expected;  // redirected
    };
    // X at the top left, Z in the last column of row 50.
    std::string clamped = " X";
    // Rows 2 to 49 are empty but still print their one-blank margin. With the first and last row
    // that makes 50.
    for (int row = 1; row < 49; ++row) clamped += "\n ";
    // Margin, 77 blanks and Z: column 78 is the last one on an 80-column console.
    clamped += "\n " + std::string(77, ' ') + "Z";
    // In "relative moves" the cursor goes to row 3, column 4 and prints X, which leaves it in
    // column 5; one up and two left puts Y in row 2, column 3. Some literals are split because a
    // hex escape would swallow a following letter such as 'b' or 'd'.
    const Case cases[] = {
        {"lines", "Hello\r\nWorld\r\n\r\n", " Hello\n World"},
        {"line feed keeps the column", "ab\ncd", " ab\n   cd"},
        {"trailing blanks dropped", "ab   \r\n  \r\nc", " ab\n \n c"},
        {"backspace, bell, other controls",
         "ab\bc\x07"
         "d\x01"
         "e",
         " acd?e"},
        {"tab stops every 8 columns", "a\tb\tc", " a       b       c"},
        {"position is 1-based", "\x1b[3;5HX", " \n \n     X"},
        {"f positions too; one parameter does not move", "\x1b[2;2fA\x1b[7HB", " \n  AB"},
        {"relative moves", "\x1b[2B\x1b[3CX\x1b[A\x1b[2DY", " \n   Y\n    X"},
        {"moves are clamped", "\x1b[5A\x1b[9DX\x1b[99;999HZ", clamped},
        {"save and restore", "a\x1b[s\x1b[3;1Hb\x1b[uc", " ac\n \n b"},
        {"erase to end of row", "abcdef\x1b[3D\x1b[K", " abc"},
        {"clear screen", "abc\r\ndef\x1b[2Jx", " x"},
        {"clear needs parameter 2", "abc\x1b[J", " abc"},
        {"unknown command ignored", "a\x1b[5Zb\x1b[?7hc", " ab7hc"},
        {"ESC without [ is a control byte",
         "a\x1b"
         "b",
         " a?b"},
        {"sequence cut off by the end", "ab\x1b[12", " ab?"},
        {"too short for a sequence", "ab\x1b[", " ab?["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(c.comment, OutputCapture::pipe_output), c.expected);
    }
}

TEST_F(AnsiCommentTest, LongRowsWrapAndRowsBeyondFiftyOverwriteTheLast) {
    // 78 columns on an 80-column console.
    EXPECT_EQ(show(std::string(80, 'x') + "y", OutputCapture::pipe_output),
              " " + std::string(78, 'x') + "\n xxy");
    // The 78th character already moves the cursor to row 2, so the line break leads to row 3 and
    // row 2 stays empty.
    EXPECT_EQ(show(std::string(78, 'x') + "\r\ny", OutputCapture::pipe_output),
              " " + std::string(78, 'x') + "\n \n y");
    std::string comment;
    // L1 to L49 fill rows 1 to 49. From L50 on, every line lands in row 50 and replaces the one
    // before; all have three characters, so nothing of the older ones is left.
    for (int n = 1; n <= 55; ++n) comment += "L" + std::to_string(n) + "\r\n";
    const std::string out = show(comment, OutputCapture::pipe_output);
    std::string expected;
    for (int n = 1; n <= 49; ++n) expected += " L" + std::to_string(n) + "\n";
    expected += " L55";
    EXPECT_EQ(out, expected);
}

TEST_F(AnsiCommentTest, ColoursBecomeConsoleColoursOnATerminal) {
    struct Case {
        const char* name;
        std::string comment;
        std::string terminal;
    };
    // The numbers for red and blue are swapped between ANSI and the console, but the output is
    // ANSI again, so 31 comes back as 31. Intensity turns 31 into 91. Reverse gives black on grey
    // and keeps the intensity, hence 90 on 47 with the yellow gone.
    const Case cases[] = {
        {"red is console colour 4", "\x1b[31mRed\x1b[0m plain", " \x1b[0;31mRed\x1b[0m plain"},
        {"blue is console colour 1", "\x1b[34mB", " \x1b[0;34mB"},
        {"intensity", "\x1b[31;1mR\x1b[2mr", " \x1b[0;91mR\x1b[0;31mr"},
        {"background", "\x1b[42;30mG", " \x1b[0;30;42mG"},
        {"background blanks are kept", "\x1b[44mab  \x1b[0m  ", " \x1b[0;37;44mab  "},
        {"blink is background intensity", "\x1b[5mX", " \x1b[0;37;100mX"},
        {"reverse", "\x1b[33;1m\x1b[7mX", " \x1b[0;90;47mX"},
        {"hidden keeps the intensity only", "\x1b[33;1;8mX", " \x1b[0;90mX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(c.comment, OutputCapture::terminal), c.terminal);
    }
    // The same comments with colours off, or redirected, keep only the layout.
    EXPECT_EQ(show(cases[0].comment, OutputCapture::terminal, false), " Red plain");
    EXPECT_EQ(show(cases[0].comment, OutputCapture::pipe_output), " Red plain");
    // Without colour the blanks behind "ab" are invisible and are dropped like others at the end
    // of a row. The tests here pick cases by index, so new entries belong at the end of the table.
    EXPECT_EQ(show(cases[4].comment, OutputCapture::pipe_output), " ab");
}

TEST_F(AnsiCommentTest, ScreenFollowsTheConsoleWidth) {
    // A width of 40 leaves 38 columns, so two of the 40 characters wrap.
    EXPECT_EQ(show(std::string(40, 'x'), OutputCapture::terminal, false, 40),
              " " + std::string(38, 'x') + "\n xx");
}

}  // namespace
