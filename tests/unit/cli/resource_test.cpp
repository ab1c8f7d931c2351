// The built-in resource: its sections as packed from data/, the scrambling of
// the dictionary and the directory, and the misuse that must stop the program.
#include "cli/resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data_files.h"
#include "runtime/lifecycle.h"
#include "started_modules.h"

namespace {

// Reads sections of the loaded resource and compares them with the data files, with a hand-packed
// image and with worked scrambling values. The fixture starts the modules before its first test,
// and its tests share one loaded resource for the whole process. A test that loads another image
// must therefore release the current one first and load the built-in one again at the end. Misuse
// ends the program, so those calls run as death tests.
class ResourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    static std::string section(int k, bool transformed = false) {
        // A null buffer with capacity 0 asks for the size alone; the second call then copies into
        // a buffer of exactly that size and must return the same count.
        const int32_t size = res_section(nullptr, k, transformed, 0);
        std::string bytes(static_cast<size_t>(size), '\0');
        EXPECT_EQ(res_section(bytes.data(), k, transformed, size), size);
        return bytes;
    }
};

TEST_F(ResourceTest, TextSectionsAreTheDataFilesWithCrLf) {
    // The help texts end without a line end; every configuration line has one.
    std::string short_help = with_crlf(data_file("short_help.txt"));
    // Makes sure that the two characters cut next are a line end and not help text.
    ASSERT_EQ(short_help.substr(short_help.size() - 2), "\r\n");
    short_help.resize(short_help.size() - 2);
    EXPECT_EQ(section(RES_SHORT_HELP), short_help);

    std::string full_help = with_crlf(data_file("full_help.txt"));
    while (full_help.size() >= 2 && full_help.substr(full_help.size() - 2) == "\r\n")
        full_help.resize(full_help.size() - 2);
    EXPECT_EQ(section(RES_FULL_HELP), full_help);

    const std::string config = section(RES_DEFAULT_CONFIG);
    EXPECT_EQ(config, with_crlf(data_file("default.cfg")));
    size_t lines = 0;
    // Stepping by 2 passes the whole pair, so each line end is counted once.
    for (size_t at = config.find("\r\n"); at != std::string::npos; at = config.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 89u);
    EXPECT_EQ(config.find('\n'), config.find("\r\n") + 1);
    EXPECT_EQ(config.substr(0, 35), "; ------- Default section -------\r\n");
    EXPECT_EQ(config.substr(config.size() - 45), "; ------- End of configuration file -------\r\n");

    // Unused sections are valid to ask for and have size 0, unlike numbers outside 0 to 7, which
    // stop the program.
    for (int k : {2, 5, 6, 7}) EXPECT_EQ(res_section(nullptr, k, false, 0), 0) << k;
}

// For i = 3 and plain 0x41, 3 - 0x41 is 0xC2 modulo 256, and XOR 3 gives 0xC1. Index 16 must give
// the same as index 0, since just the low four bits of the index count.
TEST(ResourceScramble, MatchesWorkedValuesAndInvertsEveryByte) {
    struct Case {
        size_t i;
        uint8_t plain, stored;
    };
    // stored = ((i & 15) - plain) XOR (i & 15), modulo 256
    for (Case c : {Case{0, 0x41, 0xBF}, Case{3, 0x41, 0xC1}, Case{15, 0x00, 0x00},
                   Case{7, 0xFF, 0x0F}, Case{16, 0x41, 0xBF}, Case{9, 0x80, 0x80}}) {
        EXPECT_EQ(res_scramble(c.i, c.plain), c.stored) << c.i;
        EXPECT_EQ(res_unscramble(c.i, c.stored), c.plain) << c.i;
    }
    // Sixteen positions with 256 values each cover every distinct case of the formula.
    for (size_t i = 0; i < 16; ++i)
        for (int p = 0; p < 256; ++p)
            ASSERT_EQ(res_unscramble(i, res_scramble(i, static_cast<uint8_t>(p))), p) << i;
}

TEST_F(ResourceTest, DictionaryIsStoredScrambledAndReadBackPlain) {
    std::string sections[kResSections];
    sections[RES_SHORT_HELP] = "short";
    sections[RES_DICTIONARY].resize(kResDictionaryMax);
    // i * 7 alone would repeat every 256 bytes; adding i / 256 makes each page differ, so byte 0
    // is 0 but byte 256 is 1, and data read from the wrong page is noticed.
    for (size_t i = 0; i < sections[RES_DICTIONARY].size(); ++i)
        sections[RES_DICTIONARY][i] = static_cast<char>(i * 7 + i / 256);
    sections[RES_FULL_HELP] = "full";
    sections[RES_DEFAULT_CONFIG] = "cfg\r\n";
    const std::vector<uint8_t> image = res_pack(sections);

    // Loading over a loaded resource is an internal error, so the current one has to go first.
    res_done();
    res_load_image(image.data(), static_cast<int32_t>(image.size()));
    EXPECT_EQ(section(RES_DICTIONARY, true), sections[RES_DICTIONARY]);
    // Without the transform the bytes come back as stored, which shows that the packed image
    // really holds them scrambled. The index given to res_scramble counts from the start of the
    // section.
    const std::string stored = section(RES_DICTIONARY, false);
    ASSERT_EQ(stored.size(), sections[RES_DICTIONARY].size());
    for (size_t i : {size_t{0}, size_t{3}, size_t{4097}, size_t{65535}})
        EXPECT_EQ(static_cast<uint8_t>(stored[i]),
                  res_scramble(i, static_cast<uint8_t>(sections[RES_DICTIONARY][i])));
    // The sections around it keep their places.
    EXPECT_EQ(section(RES_SHORT_HELP), "short");
    EXPECT_EQ(section(RES_FULL_HELP), "full");
    EXPECT_EQ(section(RES_DEFAULT_CONFIG), "cfg\r\n");
    // Puts the built-in resource back for the tests that run after this one in the same process.
    res_done();
    res_load();
}

TEST_F(ResourceTest, MisuseIsAnInternalError) {
    const int32_t size = res_section(nullptr, RES_DEFAULT_CONFIG, false, 0);
    std::vector<char> buffer(static_cast<size_t>(size));
    const char* kInternal = "Wrong program flow detected";
    // EXPECT_EXIT runs its statement in a child process and checks exit code 10 and the message on
    // stderr, so the resource stays loaded here. The numbers -1 and 8 lie just outside the valid
    // range.
    EXPECT_EXIT(res_section(nullptr, -1, false, 0), ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(res_section(nullptr, 8, false, 0), ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(res_section(buffer.data(), RES_DEFAULT_CONFIG, false, size - 1),
                ::testing::ExitedWithCode(10), kInternal);
    // No capacity at all is no licence to copy.
    EXPECT_EXIT(res_section(buffer.data(), RES_DEFAULT_CONFIG, false, 0),
                ::testing::ExitedWithCode(10), kInternal);
    // A capacity equal to the size is enough; one byte less was refused above.
    EXPECT_EQ(res_section(buffer.data(), RES_DEFAULT_CONFIG, false, size), size);

    // Loading twice, and an image whose directory does not add up.
    EXPECT_EXIT(res_load(), ::testing::ExitedWithCode(10), kInternal);
    std::string sections[kResSections];
    sections[RES_SHORT_HELP] = "help";
    std::vector<uint8_t> image = res_pack(sections);
    // The extra byte shifts the packed contents by one and makes the image longer than its
    // sections and directory account for.
    image.insert(image.begin(), 'x');
    // res_done runs inside the child, so that the exit comes from the bad image and not from
    // loading twice.
    EXPECT_EXIT(
        {
            res_done();
            res_load_image(image.data(), static_cast<int32_t>(image.size()));
        },
        ::testing::ExitedWithCode(10), kInternal);
}

}  // namespace
