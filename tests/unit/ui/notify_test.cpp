// Notification lines: what a terminal receives (padding, percentages drawn and
// erased in place, the scanning line, suspension) and what redirected output
// gets (the texts alone).
#include "ui/notify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/startup.h"
#include "cli/options.h"
#include "output_capture.h"
#include "runtime/idle.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "started_modules.h"

namespace {

// The time in milliseconds that idle code sees during these tests; it moves only when a test sets
// it, so nothing depends on how fast the test runs.
uint32_t g_now = 0;
uint32_t fake_clock() {
    return g_now;
}

std::string blanks(int n) {
    return std::string(static_cast<size_t>(n), ' ');
}

// What erasing a percentage of `n` visible characters writes.
std::string erase(int n) {
    const std::string back(static_cast<size_t>(n), '\b');
    // Goes back over the text, covers it with blanks and goes back again, which leaves the cursor
    // where the percentage began and ready for the next one.
    return back + blanks(n) + back;
}

class NotifyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    // Other suites of this program start the console themselves.
    static void TearDownTestSuite() { lifecycle_shutdown(); }
    // The fake clock is in place before a test shows anything. TearDown has to hand the clock
    // back, as other suites run in the same program.
    void SetUp() override {
        idle_clear();
        idle_use_clock(fake_clock);
        g_now = 10000;
        scope_open();
    }
    void TearDown() override {
        scope_close();
        idle_clear();
        idle_use_clock(nullptr);
    }
    // Starts the capture at the beginning of a line.
    static void line_start(OutputCapture& capture) {
        // The padding is worked out from the cursor's column, so each capture has to begin at
        // column 0; the line break itself is dropped.
        out_text("\n");
        capture.take();
    }
    static void idle_at(uint32_t ms) {
        idle_tick(true);  // forget the pacing left by the streams' own ticks
        // The clock moves between the two ticks, so that the second one sees the time as having
        // passed.
        g_now = ms;
        idle_tick(false);
    }
};

TEST_F(NotifyTest, ItemLineLeavesFifteenColumnsForThePercentage) {
    struct Case {
        const char* text;
        const char* shown;  // without the markup
        int width;
        int pad;
    };
    // On 80 columns the percentage starts at column 65, so 13 characters need 52 blanks. A text of
    // 64 would leave a single blank, and it goes on to the next row instead: 64 + 81 = 145 = 80 +
    // 65. On 40 columns the start is 25, so 10 characters need 15.
    const Case cases[] = {
        {"Adding  a.txt", "Adding  a.txt", 80, 52},
        {"\x01gAdding\x01"
         "a  a.txt",
         "Adding  a.txt", 80, 52},  // markup takes no columns
        {"Adding  a-name-of-seventy-one-characters-that-needs-more-than-one-row-x",
         "Adding  a-name-of-seventy-one-characters-that-needs-more-than-one-row-x", 80, 74},
        {"Adding  a-name-exactly-filling-64-columns-of-the-screen-row-xxxx",
         "Adding  a-name-exactly-filling-64-columns-of-the-screen-row-xxxx", 80, 81},
        {"Extracting", "Extracting", 40, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        OutputCapture capture(OutputCapture::terminal, c.width);
        line_start(capture);
        note_item(c.text);
        EXPECT_EQ(capture.take(), c.shown + blanks(c.pad) + "    0%");
        // The percentage starts 15 columns before the end of a screen row.
        EXPECT_EQ((static_cast<int>(strlen(c.shown)) + c.pad) % c.width, c.width - 15);
    }
}

TEST_F(NotifyTest, PercentageIsRedrawnInPlaceAndErasedWhenClosed) {
    OutputCapture capture(OutputCapture::terminal);
    line_start(capture);
    note_item("Adding  a.txt");
    capture.take();
    // The value is in hundredths of a percent: 1234 shows as 12% or 12.3%, and 10000 as 100.00%.
    // Each redraw erases the width of what was drawn before, 6, 8 and then 9 characters, not that
    // of the new text.
    note_percent(1234, kPercentWhole);
    EXPECT_EQ(capture.take(), erase(6) + "   12%");
    note_percent(1234, kPercentTenths);
    EXPECT_EQ(capture.take(), erase(6) + "   12.3%");
    note_percent(10000, kPercentHundredths);
    EXPECT_EQ(capture.take(), erase(8) + "  100.00%");
    note_close();
    EXPECT_EQ(capture.take(), erase(9) + "\n");
    note_percent(5000, kPercentWhole);  // closed: nothing to draw on
    EXPECT_EQ(capture.take(), "");
    // The next item line starts with the percentage of the job so far.
    note_item("Adding  b");
    // The 5000 given while no line was open was remembered, though nothing was drawn for it. The 9
    // characters of the text and 56 blanks reach column 65.
    EXPECT_EQ(capture.take(), "Adding  b" + blanks(56) + "   50%");
}

TEST_F(NotifyTest, ScanningLineIsRedrawnOnOneTerminalRow) {
    OutputCapture capture(OutputCapture::terminal, 40);
    note_scanning("src/a");
    EXPECT_EQ(capture.take(), "\rScanning  src/a\r");
    note_scanning("b");
    // The name is four characters shorter than "src/a", so four blanks cover what the old one left
    // on the row.
    EXPECT_EQ(capture.take(), "\rScanning  b" + blanks(4) + "\r");
    // A name too long for the row keeps its start and end around three dots.
    const std::string long_name = "projects/archive/sources/" + std::string(20, 'x') + "/last.cpp";
    note_scanning(long_name.c_str());
    // 11 characters of each end and the dots make a line of 35, which stays on the row of 40. A
    // line that wrapped could not be redrawn with a carriage return.
    const std::string line = "Scanning  projects/ar...xx/last.cpp";
    EXPECT_EQ(capture.take(), "\r" + line + "\r");
    EXPECT_LT(line.size(), 40u);
    note_scanning(nullptr);
    // The cursor already stands at the start of the row, so the blanks come first and wipe all 35
    // characters.
    EXPECT_EQ(capture.take(), blanks(static_cast<int>(line.size())) + "\rScanning \n");
}

TEST_F(NotifyTest, RedirectedOutputCarriesTheTextsAlone) {
    // Colour is switched on to show that redirection alone keeps the escape codes out. TearDown
    // does not reset it, so the test does so itself.
    console_settings().colored_output = true;
    std::string out;
    {
        OutputCapture capture(OutputCapture::pipe_output);
        line_start(capture);
        // note_adding() and note_deleting() need a mode. It is turned off again at the end,
        // because MisuseIsAnInternalError relies on none being set.
        note_mode_updating(true, 0);
        note_adding("a.txt", false);
        note_percent(5000, kPercentWhole);
        note_adding("b.txt", true);
        note_deleting("c.txt", 1, 2);
        // Without names only the verb is printed, equal names are shown once, and different ones
        // are joined by "to".
        note_extracting(nullptr, nullptr);
        note_extracting("d", "d");
        note_extracting("d", "e/d");
        note_file_op("f", false, true);
        note_file_op("g", true, false);
        note_archive_bit("h", true, true);
        note_archive_bit("h", false, false);
        note_marking("i");
        // The directory name appears only on a terminal; the redirected text has just the closing
        // "Scanning" line.
        note_scanning("dir");
        note_scanning(nullptr);
        note_spinner_message(2010, true);
        // Time passes while the spinner message is up, yet no spinner character may reach the
        // pipe.
        idle_at(20000);
        idle_at(21000);
        note_spinner_message(2010, false);
        note_item("Testing");
        note_damaged_file("j");
        note_damaged_data();
        note_item("Adding  k");
        // The section's bounds are printed as eight hex digits, and the item line "Adding  k" is
        // then shown a second time.
        note_recovered_section(0x10, 0x2f);
        note_quiet(true);
        note_quiet(false);
        note_close();
        note_mode_updating(false, 0);
        out = capture.take();
    }
    console_settings().colored_output = false;
    EXPECT_EQ(out,
              "Adding  a.txt\n"
              "Verifying  b.txt\n"
              "Deleting previous copy of  c.txt\n"
              "Extracting\n"
              "Extracting  d\n"
              "Extracting  d  to  e/d\n"
              "Deleting file  f(failed)\n"
              "Deleting directory  g\n"
              "Setting archive bit  h(failed)\n"
              "Resetting archive bit  h\n"
              "Marking  i\n"
              "Scanning \n"
              "Analyzing \n"
              "Testing\n"
              "Extracted file \"j\" is damaged\n"
              "Damaged archive data encountered. Trying to skip damaged file(s)\n"
              "Adding  k\n"
              "Damaged archive section 00000010H-0000002fH recovered\n"
              "Adding  k\n");
    for (char c : {'\x01', '%', '\b', '\r', '\x1b'})
        EXPECT_EQ(out.find(c), std::string::npos) << int(c);
}

TEST_F(NotifyTest, MessageWhileSuspendedEndsTheItemLineWhichComesBackAfter) {
    OutputCapture capture(OutputCapture::terminal);
    line_start(capture);
    note_item("Adding  a");
    note_percent(5000, kPercentWhole);
    capture.take();

    // No message: nothing to redraw.
    note_suspend();
    note_resume();
    EXPECT_EQ(capture.take(), "");
    note_percent(6000, kPercentWhole);
    EXPECT_EQ(capture.take(), erase(6) + "   60%");

    // Messages in nested suspensions: the line ends once and returns at the outermost resume.
    note_suspend();
    note_suspend();
    // The first message erases the percentage and ends the line; the second finds it already ended
    // and only adds its own text. The inner resume draws nothing, because one suspension is still
    // open.
    msg_print(2065, "x");
    note_resume();
    msg_print(2065, "y");
    EXPECT_EQ(capture.take(), erase(6) + "\nMarking  x\nMarking  y\n");
    note_resume();
    // The line returns with the last percentage, 60, not with the one it was opened with.
    EXPECT_EQ(capture.take(), "Adding  a" + blanks(56) + "   60%");

    // A line closed before the suspension does not come back.
    note_close();
    note_suspend();
    msg_print(2065, "z");
    note_resume();
    // The erasing and the line break come from note_close(); the suspension adds only the message.
    EXPECT_EQ(capture.take(), erase(6) + "\nMarking  z\n");
}

TEST_F(NotifyTest, MessageOutsideSuspensionEndsTheItemLine) {
    OutputCapture capture(OutputCapture::terminal);
    line_start(capture);
    note_item("Adding  a");
    capture.take();
    // Only the first message has an open line to end, so the erasing and the extra break appear
    // once.
    msg_print(2065, "x");
    msg_print(2065, "y");
    note_percent(100, kPercentWhole);  // the line is closed
    EXPECT_EQ(capture.take(), erase(6) + "\nMarking  x\nMarking  y\n");
}

TEST_F(NotifyTest, SpinnerStopsWhileSuspendedAndRunsAgainAfter) {
    OutputCapture capture(OutputCapture::terminal);
    line_start(capture);
    note_spinner_message(2010, true);
    // The spinner character is drawn only after some time has passed; 3500 ms are enough.
    idle_at(g_now + 3500);
    EXPECT_EQ(capture.take(), "Analyzing -");
    note_suspend();
    msg_print(2065, "x");
    // One spinner character is rubbed out before the message starts on a new line.
    EXPECT_EQ(capture.take(), "\b \b\nMarking  x\n");
    note_resume();
    idle_at(g_now + 100);
    // The wait starts afresh after a resume: 100 ms draw nothing, and 3500 ms more bring the
    // character back without repeating "Analyzing".
    EXPECT_EQ(capture.take(), "");
    idle_at(g_now + 3500);
    EXPECT_EQ(capture.take(), "-");
    note_spinner_message(2010, false);
    EXPECT_EQ(capture.take(), "\b \b");
}

TEST_F(NotifyTest, QuietModeDrawsNoPercentage) {
    OutputCapture capture(OutputCapture::terminal);
    line_start(capture);
    note_item("Adding  a");
    note_percent(4200, kPercentWhole);
    capture.take();
    note_quiet(true);
    // Quiet mode draws nothing but still takes in the value, which is why "Updating" below starts
    // at 50%.
    note_percent(5000, kPercentWhole);
    EXPECT_EQ(capture.take(), erase(6));
    // The update commands show "Updating" while nothing else is shown.
    note_mode_updating(true, 1);
    EXPECT_EQ(note_mode(), 0);
    EXPECT_EQ(capture.take(), "\nUpdating" + blanks(57) + "   50%");
    // Going quiet and back removes the percentage and ends the "Updating" line without starting a
    // new one.
    note_quiet(true);
    note_quiet(false);
    EXPECT_EQ(capture.take(), erase(6) + "\n");
    note_mode_updating(false, 0);
}

TEST_F(NotifyTest, AddingLineFollowsTheModeAndTheTestSwitch) {
    struct Case {
        int mode;  // 0 updating, 2 verifying
        int test_new;
        bool verify;
        const char* expected;
    };
    // While updating, the value 2 of the test switch gives the combined text whatever `verify`
    // says. In verifying mode `verify` decides between the two plain texts.
    const Case cases[] = {
        {0, 0, false, "Adding  a"},
        {0, 0, true, "Verifying  a"},
        {0, 2, false, "Adding and verifying  a"},
        {0, 2, true, "Adding and verifying  a"},
        {2, 2, true, "Verifying  a"},
        {2, 1, false, "Adding  a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        OutputCapture capture(OutputCapture::pipe_output);
        line_start(capture);
        switch_settings().test_new = c.test_new;
        if (c.mode == 2) {
            note_mode_verify(true);
        } else {
            note_mode_updating(true, 1);
        }
        note_adding("a", c.verify);
        EXPECT_EQ(capture.take(), c.expected);
        // TearDown puts back neither the switch nor the mode, so each pass has to clear them for
        // the next one.
        switch_settings().test_new = 0;
        note_mode_verify(false);
    }
}

TEST_F(NotifyTest, MisuseIsAnInternalError) {
    // The text is a regular expression, hence the escaped parenthesis. It stops after the file
    // name, so the test does not depend on what follows it in the message.
    const std::string internal = "Wrong program flow detected at \\(ui/notify.cpp";
    // Each call runs in a child process, so the exit with code 10 does not end the tests. The
    // first two are made with no mode set and the third without a suspension to end.
    EXPECT_EXIT(note_adding("a", false), ::testing::ExitedWithCode(10), internal);
    EXPECT_EXIT(note_deleting("a", 1, 1), ::testing::ExitedWithCode(10), internal);
    EXPECT_EXIT(note_resume(), ::testing::ExitedWithCode(10), internal);
}

}  // namespace
