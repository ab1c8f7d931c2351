// Command lines read by a small program built on the archiver's modules: what
// ends up in the lists and settings, and which message and exit code a bad
// argument, response file or list file gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using Files = std::map<std::string, std::string>;

// Runs cli_read in a fresh directory holding `files` and a nux.cfg with `cfg`.
RunResult read_cmdline(const std::vector<std::string>& args, const Files& files = {},
                       const std::string& cfg = "; no settings\r\n") {
    // The directory lives until this function returns, so the files are there for the whole run.
    // Rows name them without a path, as in "@resp" or "!names", which works because the program is
    // started in this directory.
    TempDir dir;
    for (const auto& [name, content] : files) dir.write(name, content);
    // Written after the row's own files, so a row that supplied its own nux.cfg would lose it;
    // configuration text has to come in through `cfg`. Even the default has a comment line in it,
    // so a configuration file exists in each run.
    dir.write("nux.cfg", cfg);
    RunOptions options;
    // Names the configuration explicitly, so a nux.cfg beside the executable has no influence on
    // the result.
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    return run_program(test_program_path("cli_read"), args, options, dir.path());
}

// The line end put in front of the output lets its first line match too, and the one after `line`
// stops partial matches: "file=f1|-1" is not found in "file=f1|-10". The last line of output
// counts only if it ends with a line end.
bool has_line(const RunResult& r, const std::string& line) {
    return ("\n" + r.out).find("\n" + line + "\n") != std::string::npos;
}

// Builds the complete report, with the empty line before it and the tab after the colon, because
// the callers compare standard error for equality. For example, number 137 gives a line end, then
// "ERROR #137:", a tab, the text and a line end.
std::string error_text(const std::string& number, const std::string& text) {
    return "\nERROR #" + number + ":\t" + text + "\n";
}

// A chain of response files r1 ... rN, the last one holding the switch -r.
Files response_chain(int depth) {
    Files files;
    // For depth 3, r1 holds "@r2", r2 holds "@r3" and r3 holds "-r" without a line end. The switch
    // therefore takes effect only if the whole chain was followed.
    for (int n = 1; n <= depth; ++n)
        files["r" + std::to_string(n)] = n < depth ? "@r" + std::to_string(n + 1) + "\r\n" : "-r";
    return files;
}

// One row of the table of good command lines. In the expected lines, the number after the bar
// tells where quoting began in the argument: -1 when nothing was quoted, 2 for -o"out dir", 0 when
// the quote came first. Names that follow -- or come from a list file also carry 0, which goes
// with their being taken literally, even when they start with "-", "@" or "!".
struct Accepted {
    const char* what;
    std::vector<std::string> args;
    Files files;
    std::vector<std::string> lines;        // each must appear as a whole output line
    std::vector<std::string> absent = {};  // none of these may appear
};

TEST(CommandLine, AcceptedLinesFillListsAndSettings) {
    // The longest argument accepted; the refused cases use 383 characters, one more, to fix the
    // limit from both sides.
    const std::string arg382(382, 'n');
    // Letters after a dash are split into single switches. A j stays in force until another j:
    // -ju1yc becomes -ju1 and -jyc, while -jtjy becomes -jt and -y. A bare dash as the parameter
    // undoes what came before, so of -x1, -x!old, -x-, -x2 only 2 survives. A dash read from a
    // list file is an ordinary name instead. The dates are seconds counted from the start of 1980:
    // 960125 is 5868 days later, times 86400 gives 506995200, and the next day is 86400 more.
    const std::vector<Accepted> cases = {
        {"no arguments", {}, {}, {"command=none", "code=20 list=0", "archive=(none)"}},
        {"passwords leave the switch list once read",
         {"a", "arc", "-r", "-gsecret12", "-jgnewpass9"},
         {},
         {"switch=-r|-1", "switch=|-1"},
         {"secret12", "newpass9"}},
        {"lists in order",
         {"a", "arc ", "f1", "-r", "f2", "-x*.o"},
         {},
         {"command=a", "code=1 list=0", "archive=arc", "switch=-r|-1", "file=f1|-1", "file=f2|-1",
          "exclude=*.o|-1", "recurse=1 yes=0 full_path=1 help=0"}},
        {"combined switches, upper case letters",
         {"A", "x", "-RY"},
         {},
         {"command=A", "code=1 list=0", "switch=-r|-1", "switch=-y|-1",
          "recurse=1 yes=1 full_path=1 help=0"}},
        {"j-prefix stays on after a digit",
         {"l", "x", "-ju1yc"},
         {},
         {"code=9 list=1", "switch=-ju1|-1", "switch=-jyc|-1", "queries=0x4"}},
        {"j toggles the prefix off again",
         {"v", "x", "-jtjy"},
         {},
         {"code=9 list=0", "switch=-jt|-1", "switch=-y|-1"}},
        {"text parameter takes the rest",
         {"e", "x", "-ro/tmp/out-1"},
         {},
         {"switch=-r|-1", "switch=-o/tmp/out-1|-1", "output=/tmp/out-1"}},
        {"lone dash is no switch",
         {"t", "x", "-"},
         {},
         {"code=18 list=0", "recurse=2 yes=0 full_path=1 help=0"}},
        {"argument of 382 characters", {"a", arg382}, {}, {"archive=" + arg382}},
        {"names after --",
         {"a", "arc", "-y", "--", "-r", "@resp", "!list"},
         {},
         {"switch=-y|-1", "file=-r|0", "file=@resp|0", "file=!list|0",
          "recurse=2 yes=1 full_path=1 help=0"}},
        {"response file with quotes",
         {"@resp"},
         {{"resp", "x \"my arc\"\r\n\"-r\" -o\"out dir\" \"a\"\"b\" \"\"\n"}},
         {"command=x", "archive=my arc", "file=-r|0", "file=a\"b|0", "file=|0",
          "switch=-oout dir|2", "output=out dir", "recurse=2 yes=0 full_path=1 help=0"}},
        {"response files nested 16 deep",
         {"a", "arc", "@r1"},
         response_chain(16),
         {"switch=-r|-1", "recurse=1 yes=0 full_path=1 help=0"}},
        {"list file names keep their blanks",
         {"a", "arc", "!names", "last"},
         {{"names", "two words\r\n!other\n\"q\"\x1a"}},
         {"file=two words|0", "file=!other|0", "file=\"q\"|0", "file=last|-1"}},
        {"exclusion list file and reset in the middle",
         {"a", "arc", "-x1", "-x!old", "-x-", "-x2", "-X!ex"},
         {{"old", "o\n"}, {"ex", "e 1\n-\n"}},
         {"exclude=2|-1", "exclude=e 1|0", "exclude=-|0"},
         {"exclude=1|-1", "exclude=o|0"}},
        {"command word in any case", {"LS", "arc"}, {}, {"code=8 list=0"}},
        {"restricted switch with its command",
         {"e", "arc", "-f1", "-u"},
         {},
         {"method=0 freshen=2 update=1 bits=2 sort=1 chapter_mode=2"}},
        {"-js with ac",
         {"ac", "arc", "-js0"},
         {},
         {"code=12 list=0", "method=0 freshen=0 update=0 bits=2 sort=1 chapter_mode=1"}},
        {"mapped switches and reset forms",
         {"d", "arc", "-m1", "-m-", "-b1", "-ju-", "-y", "-y-"},
         {},
         {"method=0 freshen=0 update=0 bits=1 sort=0 chapter_mode=2",
          "recurse=2 yes=0 full_path=1 help=0"}},
        {"volume options",
         {"a", "arc", "-v360", "-vai"},
         {},
         {"volumes=1 auto=1 size=0 test_off=1 reserve=0 mode=0 command= beep=0"}},
        {"diskette size",
         {"a", "arc", "-v360"},
         {},
         {"volumes=1 auto=0 size=362000 test_off=0 reserve=0 mode=0 command= beep=0"}},
        {"volume reset form",
         {"a", "arc", "-vi", "-v-"},
         {},
         {"volumes=0 auto=0 size=0 test_off=0 reserve=0 mode=0 command= beep=0"}},
        {"attributes and dates",
         {"a", "arc", "-hbsh0r1", "-hm960125", "-hmb960126"},
         {},
         {"attributes=1 clear=0x6 set=0x8", "dates before=507081600 since=506995200"}},
        {"text switches, later ones win, dash resets",
         {"a", "arc", "-gone", "-gtwo", "-o-", "-hg1"},
         {},
         {"password=two", "output=(not given)", "method_name=GOST v1.01"}},
        {"a dash typed in quotes is no reset",
         {"@resp"},
         {{"resp", "a arc -o\"-\""}},
         {"switch=-o-|2", "output=-"}},
        {"build number", {"a", "arc", "-hdb"}, {}, {"Build: 5"}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own process and directory, so no settings carry over from one row to
        // the next.
        const RunResult r = read_cmdline(c.args, c.files);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The order of the rows' lines is not checked here, only that each one is present.
        for (const std::string& expected : c.lines)
            EXPECT_TRUE(has_line(r, expected)) << expected << "\n" << r.out;
        for (const std::string& unexpected : c.absent)
            EXPECT_FALSE(has_line(r, unexpected)) << unexpected << "\n" << r.out;
    }
}

// One row of the table of bad command lines. Exit code 7 goes with mistakes in the arguments or in
// the contents of a file they name, and 6 with a response or list file that can't be opened.
struct Refused {
    const char* what;
    std::vector<std::string> args;
    Files files;
    int exit_code;
    std::string report;  // the whole standard error
};

TEST(CommandLine, RefusedLinesStopWithMessageAndExitCode) {
    // Several rows are the counterpart of an accepted one. After -ju1 the y is still under j and
    // needs a text, so -ju1y fails with an empty parameter where -ju1yc passes. In -jt1 the digit
    // is taken as the next switch letter, hence "j1" in the message. Line ends separate arguments
    // in a response file but are refused inside quotes. The length limit counts the text without
    // its quotes, since 383 characters between quotes are already too many.
    const std::vector<Refused> cases = {
        {"unknown command", {"zz", "arc"}, {}, 7, error_text("142", "Unknown command \"zz\"")},
        {"unknown switch letter",
         {"a", "arc", "-k"},
         {},
         7,
         error_text("140", "Unknown switch \"k\"")},
        {"mapped switch given bare",
         {"a", "arc", "-m"},
         {},
         7,
         error_text("140", "Unknown switch \"-m\"")},
        {"-b given bare", {"a", "arc", "-b"}, {}, 7, error_text("140", "Unknown switch \"-b\"")},
        {"-jt takes no digit",
         {"a", "arc", "-jt1"},
         {},
         7,
         error_text("140", "Unknown switch \"j1\"")},
        {"empty -jy after -ju1",
         {"a", "arc", "-ju1y"},
         {},
         7,
         error_text("141", "Wrong parameter \"\"")},
        {"volume too small",
         {"a", "arc", "-v9999"},
         {},
         7,
         error_text("141", "Wrong parameter \"9999\"")},
        {"volume without size",
         {"a", "arc", "-vi"},
         {},
         7,
         error_text("141", "Wrong parameter \"i\"")},
        {"attribute group without digit",
         {"a", "arc", "-hbd"},
         {},
         7,
         error_text("141", "Wrong parameter \"d\"")},
        {"short date",
         {"a", "arc", "-hm9601"},
         {},
         7,
         error_text("183", "Invalid date string: 9601")},
        {"-f with a",
         {"a", "arc", "-f"},
         {},
         7,
         error_text("143", "Option \"-f\" can't be used with command \"a\"")},
        {"-js1 with a",
         {"a", "arc", "-js1"},
         {},
         7,
         error_text("143", "Option \"-js\" can't be used with command \"a\"")},
        {"-v with e",
         {"E", "arc", "-v-"},
         {},
         7,
         error_text("143", "Option \"-v\" can't be used with command \"E\"")},
        {"argument of 383 characters",
         {"a", std::string(383, 'n')},
         {},
         7,
         error_text("135", "Argument \"" + std::string(383, 'n') + "\" is too long")},
        {"control byte in an argument",
         {"a", "ar\tc"},
         {},
         7,
         error_text("136", "Binary character parsed '\\x09'")},
        {"response files nested 17 deep",
         {"a", "arc", "@r1"},
         response_chain(17),
         7,
         error_text("138", "Response file is nested too deep")},
        {"unclosed quote in a response file",
         {"@resp"},
         {{"resp", "a \"arc"}},
         7,
         error_text("137", "No trailing quote")},
        {"line end inside quotes",
         {"@resp"},
         {{"resp", "a \"ar\nc\""}},
         7,
         error_text("136", "Binary character parsed '\\x0a'")},
        {"too long in a response file",
         {"@resp"},
         {{"resp", "a \"" + std::string(383, 'q') + "\""}},
         7,
         error_text("135", "Argument \"" + std::string(383, 'q') + "\" is too long")},
        {"tab in a list file",
         {"a", "arc", "!names"},
         {{"names", "one\ntwo\tthree\n"}},
         7,
         error_text("136", "Binary character parsed '\\x09'")},
        {"quoted switch letter",
         {"@resp"},
         {{"resp", "a arc -\"r\""}},
         7,
         error_text("141", "Wrong parameter \"r\"")},
        {"missing response file",
         {"a", "@nothere"},
         {},
         6,
         error_text("100",
                    "Can't open file \"nothere\" for reading\n\t\tNo such file or directory")},
        {"missing list file",
         {"a", "arc", "!nothere"},
         {},
         6,
         error_text("100",
                    "Can't open file \"nothere\" for reading\n\t\tNo such file or directory")},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = read_cmdline(c.args, c.files);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // Compared as a whole, so a second message or any extra text on standard error fails the
        // row too.
        EXPECT_EQ(r.err, c.report);
        // An accepted line prints "command=" with its lists; its absence shows that the program
        // stopped before reporting any.
        EXPECT_EQ(r.out.find("command="), std::string::npos) << r.out;
    }
}

// Uses both kinds of file in one command line, as each of them could cause an announcement of its
// own.
TEST(CommandLine, ListFilesAnnounceThemselvesOnce) {
    const RunResult r =
        read_cmdline({"a", "arc", "@resp", "!names"}, {{"resp", "f1"}, {"names", "f2"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string announce = "Processing list file(s) ";
    const size_t at = r.out.find(announce + "\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Searches from just past the start of the first match and without the line end, so a second
    // announcement is caught whatever follows it.
    EXPECT_EQ(r.out.find(announce, at + 1), std::string::npos) << r.out;
    // The names differ in their number: f1 from the response file is treated like a typed
    // argument, f2 from the list file as a literal name.
    EXPECT_TRUE(has_line(r, "file=f1|-1") && has_line(r, "file=f2|0")) << r.out;
}

TEST(CommandLine, ConfiguredSwitchesComeBeforeTheCommandLine) {
    // The doubled blank and the capital A must not matter: the keyword still belongs to command
    // "a".
    const std::string cfg = "OptionsForCommand  A=-r -m1 -o\"c d\"\r\n";
    const RunResult r = read_cmdline({"a", "arc", "-m3", "-oe"}, {}, cfg);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The value is echoed as it stands in the file, quotes included, whereas the switch list below
    // has them removed.
    EXPECT_NE(r.out.find("Switches from configuration file  -r -m1 -o\"c d\"\n"), std::string::npos)
        << r.out;
    // The first string spans four lines to prove the order: the configured switches come directly
    // before -m3. That order lets the command line win, so -oe replaces "c d". The blank after
    // "method=1" keeps a longer number from matching.
    for (const char* expected : {"switch=-r|-1\nswitch=-m1|-1\nswitch=-oc d|2\nswitch=-m3|-1\n",
                                 "method=1 ", "output=e\n"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;

    // Another command does not get them.
    const RunResult other = read_cmdline({"e", "arc"}, {}, cfg);
    EXPECT_EQ(other.out.find("Switches from configuration"), std::string::npos) << other.out;
    // Without -r the report shows recurse=2, so the configured -r has not leaked into this
    // command.
    EXPECT_TRUE(has_line(other, "recurse=2 yes=0 full_path=1 help=0")) << other.out;
}

TEST(CommandLine, ConfiguredValueThatIsNotAllSwitchesIsRefused) {
    // The word "name" has no dash in front, which makes the value unusable although the command
    // line itself is correct.
    const RunResult r = read_cmdline({"a", "arc"}, {}, "OptionsForCommand a=-r name\n");
    EXPECT_EQ(r.exit_code, 7);
    // The value is shown before it is refused, so the user can see which text the error is about.
    EXPECT_NE(r.out.find("Switches from configuration file  -r name\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, error_text("152",
                                "Configuration file contains incorrect additional\n\t\toptions "
                                "for command \"a\""));
}

}  // namespace
