// The help pages and the cfg command, as a user sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "data_files.h"
#include "run_program.h"

namespace {

// Runs the built nux32 and compares its help output and the configuration it writes with reference
// text from the data files, byte for byte wherever the text is fixed. Most tests point
// NUX_CFG_FILE at a configuration holding only a comment, so that no configuration warning mixes
// with the output; the last one leaves the variable alone to exercise the lookup beside the
// program. Redirected output goes through pipes with plain "\n", while the paging test needs a
// pseudo-terminal, where lines end in "\r\n" and typed answers are echoed.
const char kPrompt[] = "Press ENTER to continue:";

// The line end that closes the text adds no empty entry, but empty lines inside it count:
// "a\n\nb\n" gives three. A "\r" stays on its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The help text as written: one "\n" after each line, no line end missing.
std::string help_file(const std::string& name) {
    // Stripping every final "\n" before adding one makes the result independent of how the data
    // file ends.
    std::string text = data_file(name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text + "\n";
}

// Runs nux32 with a configuration that has nothing to say.
RunResult run_quiet(const std::vector<std::string>& args, RunOptions options = {}) {
    TempDir dir;
    // The comment line matters: an empty configuration file would itself draw a warning.
    dir.write("quiet.cfg", "; nothing\n");
    options.env["NUX_CFG_FILE"] = dir.file("quiet.cfg");
    return run_nux(args, options, dir.path());
}

std::string after_banner(const std::string& out) {
    const size_t end = out.find('\n');
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the build date after it varies and is not compared.
    EXPECT_EQ(out.rfind("NUX32 version 1.02, build date ", 0), 0u) << out;
    return end == std::string::npos ? "" : out.substr(end + 1);
}

TEST(Help, RedirectedHelpIsWrittenWholeWithoutQuestions) {
    struct Case {
        std::vector<std::string> args;
        const char* file;
    };
    for (const Case& c : {Case{{}, "short_help.txt"}, Case{{"-?"}, "full_help.txt"}}) {
        const RunResult r = run_quiet(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.file;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(after_banner(r.out), "\n" + help_file(c.file)) << c.file;
    }
    // Fewer than the 17 lines of a first page on a terminal.
    EXPECT_EQ(lines_of(help_file("short_help.txt")).size(), 15u);
}

TEST(Help, TerminalPagesAfter17LinesThen22AndNStops) {
    const std::vector<std::string> help = lines_of(help_file("full_help.txt"));
    // More than 61 lines means the answer n leaves text unshown even after a further page of 22,
    // so stopping is distinguishable from reaching the end.
    ASSERT_GT(help.size(), 39u + 22u);
    TempDir dir;
    dir.write("quiet.cfg", "; nothing\n");
    RunOptions options;
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file("quiet.cfg");
    Program program(nux32_path(), {"-?"}, dir.path(), options);
    ASSERT_TRUE(program.wait_for(kPrompt));
    program.type("\n");
    ASSERT_TRUE(program.wait_for(std::string(kPrompt) + "\r\n" + help[17]));
    ASSERT_TRUE(program.wait_for(help[38] + "\r\n" + kPrompt));
    program.type("n\n");
    const RunResult r = program.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;

    // Banner, an empty line, lines 1 to 17, the question; the answer's echo,
    // lines 18 to 39, the question again; nothing after the answer n.
    std::string expected = "\r\n";
    for (size_t i = 0; i < 17; ++i) expected += help[i] + "\r\n";
    expected += kPrompt + std::string("\r\n");
    for (size_t i = 17; i < 39; ++i) expected += help[i] + "\r\n";
    expected += kPrompt + std::string("n\r\n");
    const std::string shown = after_banner(r.out);
    EXPECT_EQ(shown, expected);
}

TEST(Cfg, WritesTheDefaultConfigurationByteForByte) {
    const std::string expected = with_crlf(data_file("default.cfg"));
    ASSERT_EQ(lines_of(expected).size(), 89u);
    struct Case {
        std::vector<std::string> args;
        const char* target;
    };
    for (const Case& c : {Case{{"cfg", "my.cfg"}, "my.cfg"}, Case{{"CFG"}, "nux.cfg"}}) {
        TempDir dir;
        dir.write("quiet.cfg", "; nothing\n");
        // The target already exists, so the run must replace its content without asking.
        dir.write(c.target, "older content that is longer than nothing at all\n");
        RunOptions options;
        options.env["NUX_CFG_FILE"] = dir.file("quiet.cfg");
        const RunResult r = run_nux(c.args, options, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Writing NUX default configuration file to \"") +
                             c.target + "\"\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(dir.read(c.target), expected) << c.target;
    }
}

TEST(Cfg, RefusesExclusionsAndExtraNamesWritingNothing) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    for (const Case& c :
         {Case{{"cfg", "a", "b"}, 7, "ERROR #181:\tToo many arguments for command"},
          Case{{"cfg", "-xb", "a"}, 7, "ERROR #182:\tCommand does not support -x"},
          Case{{"cfg", "a", "-x*.txt"}, 7, "Command does not support -x option"},
          Case{{"cfg", "no/such/dir/a"}, 2, "Can't create file \"no/such/dir/a\""}}) {
        TempDir dir;
        dir.write("quiet.cfg", "; nothing\n");
        RunOptions options;
        options.env["NUX_CFG_FILE"] = dir.file("quiet.cfg");
        const RunResult r = run_nux(c.args, options, dir.path());
        // Each case has at least two arguments, which args[1] relies on.
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("b")));
    }
}

// The build puts nux.cfg beside nux32, so a plain run finds its configuration.
TEST(Cfg, BuiltProgramFindsItsConfiguration) {
    const std::string beside =
        std::filesystem::path(nux32_path()).parent_path().string() + "/nux.cfg";
    std::ifstream in(beside, std::ios::binary);
    // Stops here if the file is missing, which would otherwise read as empty content.
    ASSERT_TRUE(in.good()) << beside;
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, with_crlf(data_file("default.cfg")));

    // Program, unlike run_nux, leaves NUX_CFG_FILE alone.
    TempDir dir;
    // The working directory is empty, so no configuration can come from there.
    const RunResult r = Program(nux32_path(), {}, dir.path(), RunOptions{}).finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
