// Notification lines in a whole program run: redirected output holds the
// texts alone, a terminal also gets the percentages drawn in place.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

// The configuration goes into the directory the program is then run in. Colours are switched on
// for both kinds of output, so their absence from redirected text is owed to the redirection, not
// to the settings.
RunOptions with_colours(const TempDir& dir, bool terminal) {
    dir.write("nux.cfg", "ColoredOutput=Yes\n");
    RunOptions options;
    options.use_pty = terminal;
    return options;
}

TEST(Notifications, RedirectedOutputHasNoMarkupPercentagesOrBackspaces) {
    const std::string deleting_plain = "Deleting  c.txt\n";
    const std::string deleting_range = "Deleting  c.txt <1-2>\n";
    const std::string damage =
        "Extracted file \"d.txt\" is damaged\n"
        "Testing\n"
        "Damaged archive data encountered. Trying to skip damaged file(s)\n"
        "Damaged archive section 00000400H-000007ffH recovered\n";
    struct Case {
        const char* command;
        std::string deleting;
        std::string damage;
    };
    // The deleting line depends on the command: d gives the bare name, da and dc add the chapter
    // range, and a and rh speak of a previous copy. Only rh ends its damage report after
    // "Testing".
    const Case cases[] = {
        {"d", deleting_plain, damage},
        {"da", deleting_range, damage},
        {"dc", deleting_range, damage},
        {"a", "Deleting previous copy of  c.txt\n", damage},
        // Recovering the header reports damage its own way.
        {"rh", "Deleting previous copy of  c.txt\n",
         "Extracted file \"d.txt\" is damaged\nTesting\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        const RunResult r = run_program(test_program_path("ui_notify"), {"lines", c.command, "arc"},
                                        with_colours(dir, false), dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The deleting text is expected twice, before and after "Marking  in between", so the line
        // in between must not change how the second one is written.
        const std::string expected =
            "Scanning \n"
            "Adding  a.txt\n"
            "Verifying  b.txt\n" +
            c.deleting + "Marking  in between\n" + c.deleting +
            "Extracting  d.txt  to  out/d.txt\n" + c.damage +
            "Deleting file  e.txt(failed)\n"
            "Resetting archive bit  f.txt\n"
            "Marking  g.txt\n"
            "Analyzing \n";
        // Text ahead of the first notification is left out of the comparison, but the byte search
        // below still covers the entire output.
        const size_t at = r.out.find("Scanning");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at), expected);
        for (char byte : {'\x01', '\x1b', '%', '\b', '\r'})
            EXPECT_EQ(r.out.find(byte), std::string::npos) << int(byte);
    }
}

TEST(Notifications, TerminalGetsScanningLinesAndPercentages) {
    TempDir dir;
    const RunResult r = run_program(test_program_path("ui_notify"), {"lines", "d", "arc"},
                                    with_colours(dir, true), dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // "Scanning  src/sub" takes 8 + 2 + 7 = 17 columns without its colour codes, which is the
    // number of blanks needed to wipe it before the closing line is drawn.
    const std::string scanning = "\x1b[0;32mScanning\x1b[0m";
    EXPECT_NE(r.out.find("\r" + scanning + "  src/sub\r"), std::string::npos) << r.out;
    // The closing line blanks out the last one first.
    EXPECT_NE(r.out.find(std::string(17, ' ') + "\r" + scanning + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("12.3%"), std::string::npos) << r.out;
    // Eight steps back, eight blanks and eight steps back again erase a percentage and leave the
    // cursor where it began, ready for the next text.
    EXPECT_NE(r.out.find("\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b"), std::string::npos) << r.out;
}

}  // namespace
