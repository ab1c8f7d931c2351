// The configuration file as the program finds it at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Runs nux32 on a terminal with NUX_CFG_FILE naming `name` in a fresh directory,
// written with `content` unless that is nullptr.
RunResult run_with_config(const char* name, const char* content,
                          const std::vector<std::string>& args = {}) {
    TempDir dir;
    if (content != nullptr) dir.write(name, content);
    RunOptions options;
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file(name);
    Program program(nux32_path(), args, dir.path(), options);
    RunResult r = program.finish();
    r.err = dir.file(name);  // the name the warning must show
    return r;
}

TEST(ConfigFile, MissingOrEmptyFileWarnsAndTheRunGoesOn) {
    struct Case {
        const char* content;
        std::string warning;
    };
    const Case cases[] = {
        {nullptr, "WARNING #301:\tConfiguration file \"%s\" not found.\r\n\t\tUse\r\n"},
        {"", "WARNING #302:\tBad configuration file \"%s\"\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_with_config("my.cfg", c.content);
        std::string expected = c.warning;
        expected.replace(expected.find("%s"), 2, r.err);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("NUX32 version"), std::string::npos) << r.out;
    }
}

// An unknown command word gives an error report with colour markup.
TEST(ConfigFile, ColoursOnlyWhenTheFileAsksForThem) {
    const RunResult off = run_with_config("my.cfg", nullptr, {"zz"});
    EXPECT_NE(off.out.find("ERROR"), std::string::npos) << off.out;
    EXPECT_EQ(off.out.find('\x1b'), std::string::npos) << off.out;
    const RunResult on = run_with_config("nux.cfg", "ColoredOutput = YES\n", {"zz"});
    EXPECT_EQ(on.out.find("WARNING"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("ERROR"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find('\x1b'), std::string::npos) << on.out;
}

}  // namespace
