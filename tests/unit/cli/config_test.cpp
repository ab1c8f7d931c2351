/*
 * Checks how configuration text becomes looked-up values and then program settings, calling the
 * modules directly inside the test process. Most tests write a file, load it through `read`, and
 * either query single keywords or call `cfg_apply` and look at the console, budget and swap
 * settings. Those settings and the NUX_CFG variables are shared by the whole process, so the
 * fixture saves the settings before each test, and afterwards restores them and clears the
 * variables. Applying comes after reading, because `cfg_apply` works on the configuration loaded
 * last.
 */
#include "cli/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "memory/budget.h"
#include "memory/virtual_memory.h"
#include "run_program.h"
#include "runtime/console.h"
#include "runtime/lifecycle.h"
#include "runtime/scope.h"
#include "started_modules.h"

namespace {

// Every test reads its own file; the settings it changes are put back.
class ConfigTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        scope_open();
        // Copies, not references: the tests change the originals, and `TearDown` writes these
        // values back.
        console_ = console_settings();
        config_ = config_settings();
        virt_ = virt_settings();
        ceiling_ = budget_ceiling_kb();
        check_ = budget_check_memory();
        cfg_done();
    }
    void TearDown() override {
        cfg_done();
        // Environment variables outlive a test, so they are removed here; otherwise the next one
        // could pick up this file or section.
        unsetenv("NUX_CFG_FILE");
        unsetenv("NUX_CFG_SECTION");
        console_settings() = console_;
        config_settings() = config_;
        virt_settings() = virt_;
        // Ceiling and memory check are set by one call, so both saved values go back together.
        budget_configure(ceiling_, check_ ? 1 : 0);
        scope_close();
    }
    // Reads `content` as the configuration, with the section variable when given.
    void read(const std::string& content, const char* section = nullptr) {
        dir_.write("test.cfg", content);
        setenv("NUX_CFG_FILE", dir_.file("test.cfg").c_str(), 1);
        // The variable has to be removed when no section is given, since an earlier `read` in the
        // same test may have set it. In the look-up table, a row without a section follows rows
        // that use "sec".
        if (section != nullptr)
            setenv("NUX_CFG_SECTION", section, 1);
        else
            unsetenv("NUX_CFG_SECTION");
        // Drops the previous configuration first, so that a test can call `read` repeatedly and
        // see only the newest content.
        cfg_done();
        cfg_read();
    }
    // Puts "=" before a value found, so that an empty value ("=") differs from a keyword that is
    // not there ("(missing)").
    static std::string value(const char* keyword) {
        const char* found = cfg_value(keyword);
        return found != nullptr ? std::string("=") + found : "(missing)";
    }

    TempDir dir_;

  private:
    ConsoleSettings console_;
    ConfigSettings config_;
    VirtSettings virt_;
    long ceiling_ = 0;
    bool check_ = true;
};

TEST_F(ConfigTest, KeywordLookUp) {
    const std::string sections = "Key=top\n[ Sec ]\nKey=sec\n[Other]\nKey=other\n";
    // "Long=" and 507 letters make exactly 512 characters, the length at which a line is cut. The
    // rest starts with "next=1", which would look like a setting if it were wrongly read as a line
    // of its own.
    const std::string long_line = "Long=" + std::string(507, 'a') + "next=1" + std::string(82, 'b');
    ASSERT_EQ(long_line.size(), 600u);
    struct Case {
        const char* what;
        std::string content;
        const char* section;
        const char* keyword;
        std::string expected;
    };
    // With a duplicate keyword the last one counts, and a value from the chosen section goes
    // before one from the top part. Keywords and section names are matched without regard to case
    // and outer blanks, but the value keeps its blanks.
    const Case cases[] = {
        {"top part", "Key=1\nKey=2\n", nullptr, "KEY", "=2"},
        {"section overrides the top part", sections, "sec", "key", "=sec"},
        {"section name is normalized", sections, "  SEC ", "key", "=sec"},
        {"sections ignored without the variable", sections, nullptr, "key", "=top"},
        {"other sections ignored", "Key=top\n[Sec]\nKey=sec\n", "Other", "key", "=top"},
        {"only under a section", "[Sec]\nKey=sec\n", nullptr, "key", "(missing)"},
        {"normalized keyword, raw value", "\t OptionsForCommand \t  A = -r  -y\r\n", nullptr,
         "optionsforcommand a", "= -r  -y"},
        {"comment line", ";Key=1\n", nullptr, "key", "(missing)"},
        {"line without '='", "Key\n", nullptr, "key", "(missing)"},
        {"last line without a line end", "x=1\nKey=end", nullptr, "key", "=end"},
        {"empty value", "Key=\n", nullptr, "key", "="},
        {"600-byte line cut at 512", long_line + "\n", nullptr, "long",
         "=" + std::string(507, 'a')},
        {"rest of a cut line skipped", long_line + "\nafter=2\n", nullptr, "next", "(missing)"},
        {"line after a cut line read", long_line + "\nafter=2\n", nullptr, "after", "=2"},
    };
    for (const Case& c : cases) {
        read(c.content, c.section);
        EXPECT_EQ(value(c.keyword), c.expected) << c.what;
    }
}

TEST_F(ConfigTest, YesNoAndNumbers) {
    // Both large numbers are below 2147483647, yet only the first is accepted, so the limit lies
    // between the two.
    read(
        "ColoredOutput = YES\nShort=Y\nOff=\tno \nNumber=  42 \nSplit=4 2\nNegative=-1\n"
        "Big=2147483620\nTooBig=2147483640\n");
    EXPECT_EQ(cfg_yes_no("coloredoutput"), 1);
    // Only the full words count; -1 means neither yes nor no, the same answer as for a missing
    // keyword.
    EXPECT_EQ(cfg_yes_no("Short"), -1);
    EXPECT_EQ(cfg_yes_no("Off"), 0);
    EXPECT_EQ(cfg_yes_no("Missing"), -1);
    EXPECT_EQ(cfg_number("Number"), 42);
    EXPECT_EQ(cfg_number("Split"), -1);
    EXPECT_EQ(cfg_number("Negative"), -1);
    EXPECT_EQ(cfg_number("Big"), 2147483620L);
    EXPECT_EQ(cfg_number("TooBig"), -1);
    EXPECT_EQ(cfg_number("Off"), -1);
    EXPECT_EQ(cfg_number("Missing"), -1);
}

TEST_F(ConfigTest, ApplySetsTheGeneralSettings) {
    read(
        "ColoredOutput = YES\nDefaultColor=28\nErrorColor=red\nSignalColor=1\n"
        "32MemoryLimit=99999\nFullPath=No\nErrorsToStdout=yes\nHideMarkedFiles=Y\n"
        "EmulateANSIComments=yes\nCheckAvailableMemory=no\nHighIntensityColors=yes\n");
    cfg_apply();
    const ConsoleSettings& console = console_settings();
    EXPECT_TRUE(console.colored_output);
    EXPECT_EQ(console.default_color, 12);
    EXPECT_EQ(console.error_color, 12);  // invalid: default kept
    EXPECT_EQ(console.signal_color, 1);
    // The text has no keyword for this color, so the value is the one in force without a setting.
    EXPECT_EQ(console.comment_color, 3);
    EXPECT_TRUE(console.errors_to_stdout);
    EXPECT_TRUE(console.high_intensity);
    const ConfigSettings& config = config_settings();
    // The requested 99999 is cut down to the largest ceiling allowed.
    EXPECT_EQ(budget_ceiling_kb(), 16384);
    EXPECT_FALSE(config.full_path);
    EXPECT_FALSE(config.hide_marked_files);  // "Y" is not a Yes
    EXPECT_TRUE(config.emulate_ansi_comments);
    EXPECT_FALSE(budget_check_memory());

    read("32MemoryLimit=x\nCheckAvailableMemory=yes\n");
    cfg_apply();
    // An unusable number gives 0 and does not leave the earlier 16384 in place.
    EXPECT_EQ(budget_ceiling_kb(), 0);
    EXPECT_TRUE(budget_check_memory());
}

TEST_F(ConfigTest, WithoutAFileEveryLookUpIsMissing) {
    // Set by hand because `read` would create the file.
    setenv("NUX_CFG_FILE", dir_.file("absent.cfg").c_str(), 1);
    ::testing::internal::CaptureStdout();
    cfg_read();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING #301:\tConfiguration file \"" + dir_.file("absent.cfg") +
                       "\" not found."),
              std::string::npos)
        << out;
    EXPECT_EQ(cfg_value("ColoredOutput"), nullptr);
    cfg_apply();
    EXPECT_FALSE(console_settings().colored_output);
    EXPECT_EQ(budget_ceiling_kb(), 0);
}

TEST_F(ConfigTest, LookUpsWorkTheSameFromVirtualStorage) {
    std::string content = "[Sec]\nKey=sec\n";
    // The filler brings the text to 4713 bytes and separates the two "Key" lines. Both are in
    // [Sec], so a look-up must get past all of it to find the last one.
    for (int i = 0; i < 400; ++i) content += "Filler" + std::to_string(i) + "=x\n";
    content += "Key=last\n";
    read(content, "sec");
    EXPECT_EQ(value("key"), "=last");
    cfg_to_virtual();
    EXPECT_EQ(value("key"), "=last");
    EXPECT_EQ(value("filler399"), "=x");
}

TEST_F(ConfigTest, SwapDirectoryMustTakeFiles) {
    read("SwapFileDirectory=" + dir_.path() + "  \n");
    cfg_apply();
    // The blanks after the path are dropped and a slash is added.
    EXPECT_EQ(std::string(virt_swap_dir()), dir_.path() + "/");

    read("SwapFileDirectory=" + dir_.file("absent") + "\n");
    cfg_apply();
    EXPECT_NE(std::string(virt_swap_dir()), dir_.file("absent") + "/");
    EXPECT_NE(virt_swap_dir(), nullptr);
}

// Without NUX_CFG_FILE the file is nux.cfg beside the executable.
TEST_F(ConfigTest, DefaultFileIsBesideTheExecutable) {
    unsetenv("NUX_CFG_FILE");
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // Keeps the last slash: /a/b/prog gives /a/b/nux.cfg.
    const std::string expected = exe.substr(0, exe.rfind('/') + 1) + "nux.cfg";
    // The path is recognized by the warning about a missing file, which can't appear if a file is
    // really there.
    if (std::filesystem::exists(expected)) GTEST_SKIP() << expected << " exists";
    ::testing::internal::CaptureStdout();
    cfg_read();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\"" + expected + "\" not found."), std::string::npos) << out;
}

}  // namespace
