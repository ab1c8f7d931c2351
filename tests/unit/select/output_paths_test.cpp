// Output directory translation (-ho): the pairs, both directions, and how the
// switch values reach them.
#include "cli/output_paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "memory/record_db_ext.h"
#include "patterns_fixture.h"
#include "runtime/frame.h"

namespace {

using OutputPathsTest = SelectionTest;
using OutputPathsDeathTest = SelectionTest;

// The way back gives disk_path again only where a pair applies. Without one, /tmp/f is extracted
// as tmp/f, because the leading slash is dropped.
struct StoreCase {
    const char* disk_path;
    const char* stored_path;
    const char* archive_path;  // what ho_store gives
    const char* extracted;     // ho_extract of archive_path
};

TEST_F(OutputPathsTest, StoresUnderTheLongestDiskDirectoryAndExtractsBack) {
    // The archive directory stands before the colon, the disk directory after it, and a slash at
    // the end of either is optional. /home/u/Documents/ lies below /home/u, so a file in it fits
    // two pairs and has to take the longer one.
    for (const char* value :
         {"backup:/home/u", "backup/docs/:/home/u/Documents/", "/etc-copy/:/etc/", "mixed:Rel/Dir"})
        ASSERT_EQ(ho_add(value), 0) << value;
    // Where a pair applies, its disk directory is exchanged for its archive directory:
    // /home/u/src/a.c loses /home/u/ and gains backup/. Where none applies, ho_store returns the
    // stored path unchanged.
    const StoreCase cases[] = {
        {"/home/u/notes.txt", "notes.txt", "backup/notes.txt", "/home/u/notes.txt"},
        {"/home/u/src/a.c", "src/a.c", "backup/src/a.c", "/home/u/src/a.c"},
        {"/home/u/Documents/x/r.odt", "x/r.odt", "backup/docs/x/r.odt",
         "/home/u/Documents/x/r.odt"},
        {"/etc/hosts", "/hosts", "etc-copy/hosts", "/etc/hosts"},
        {"Rel/Dir/f", "f", "mixed/f", "Rel/Dir/f"},
        // a directory name that only begins like a pair's directory is not below it
        {"/home/user2/f", "home/user2/f", "home/user2/f", "home/user2/f"},
        // names are compared case-sensitively
        {"/HOME/U/f", "HOME/U/f", "HOME/U/f", "HOME/U/f"},
        {"/tmp/f", "/tmp/f", "/tmp/f", "tmp/f"},
    };
    for (const StoreCase& c : cases) {
        EXPECT_STREQ(ho_store(c.disk_path, c.stored_path), c.archive_path) << c.disk_path;
        EXPECT_STREQ(ho_extract(c.archive_path), c.extracted) << c.archive_path;
    }
    // A slash in front of the archive path does not hide the pair for backup/, but a capital
    // letter does.
    EXPECT_STREQ(ho_extract("/backup/z"), "/home/u/z");
    EXPECT_STREQ(ho_extract("Backup/z"), "Backup/z");
}

TEST_F(OutputPathsTest, LaterPairWinsOnEqualLength) {
    // Storing /data/a finds two pairs of equal length and takes second/, the later one. Extracting
    // second/a also finds two, /data/ and /other/, and again the later one wins, while first/ has
    // a single pair and keeps /data/.
    ASSERT_EQ(ho_add("first/:/data/"), 0);
    ASSERT_EQ(ho_add("second/:/data/"), 0);
    ASSERT_EQ(ho_add("second/:/other/"), 0);
    EXPECT_STREQ(ho_store("/data/a", "a"), "second/a");
    EXPECT_STREQ(ho_extract("second/a"), "/other/a");
    EXPECT_STREQ(ho_extract("first/a"), "/data/a");
}

TEST_F(OutputPathsTest, PairsAreKeptAsNormalisedTexts) {
    ASSERT_EQ(ho_add("/a/b:/x"), 0);
    ASSERT_EQ(ho_add("/:/root/"), 0);
    const dbnode pairs = ho_pairs();
    ASSERT_NE(pairs, 0);
    // Each pair holds the archive side as text 0 and the disk side as text 1, numbered from 0 in
    // the order of adding. The archive side loses its leading slash and both sides end in one. A
    // lone slash becomes the empty text, which stands for the top of the archive and so applies to
    // f.
    const char* expected[][2] = {{"a/b/", "/x/"}, {"", "/root/"}};
    for (uint32_t i = 0; i < 2; ++i) {
        const dbnode pair = db_find(pairs, i, nullptr, 0);
        ASSERT_NE(pair, 0);
        EXPECT_STREQ(dbex_attr_string(pair, 0), expected[i][0]);
        EXPECT_STREQ(dbex_attr_string(pair, 1), expected[i][1]);
    }
    EXPECT_STREQ(ho_extract("f"), "/root/f");
    EXPECT_STREQ(ho_store("/x/f", "f"), "a/b/f");
    ho_clear();
    EXPECT_EQ(ho_pairs(), 0);
    EXPECT_STREQ(ho_extract("f"), "f");
    EXPECT_STREQ(ho_store("/x/f", "f"), "f");
}

TEST_F(OutputPathsTest, WrongParametersAddNothing) {
    // An empty side is refused, so :/tmp fails although /:/root/ is accepted: the top of the
    // archive has to be written as a slash.
    for (const char* value : {"nocolon", ":/tmp", "docs:", ":"}) {
        EXPECT_EQ(ho_add(value), -1) << value;
        EXPECT_EQ(ho_pairs(), 0) << value;
    }
    // the empty value (drive mode) is accepted and translates nothing here
    EXPECT_EQ(ho_add(""), 0);
    EXPECT_EQ(ho_pairs(), 0);
    EXPECT_STREQ(ho_store("/c/data/x.txt", "c/data/x.txt"), "c/data/x.txt");
    EXPECT_STREQ(ho_extract("_C_/DATA/X.TXT"), "_C_/DATA/X.TXT");
}

TEST_F(OutputPathsTest, InvalidArchivePathIsError1029) {
    // A bad archive path is raised as an error and not returned as -1, so callers need a guard
    // around ho_add. Nothing may be added before the error leaves the function.
    for (const char* value : {"a/../b:/tmp", "..:/tmp", "a//b:/tmp", "./a:/tmp"}) {
        error_pending_clear();
        EXPECT_EQ(FRAME_GUARD([&] { ho_add(value); }), UNWIND_ERROR) << value;
        EXPECT_EQ(error_pending_id(), 1029) << value;
        EXPECT_EQ(ho_pairs(), 0) << value;
    }
}

// Reads a command line as the archiver does, then prints what -ho made of
// two files; errors end the process with the report of a real run.
void read_and_store(std::vector<std::string> args) {
    args.insert(args.begin(), "nux32");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    if (FRAME_GUARD([&] { cmdline_read(static_cast<int>(argv.size()), argv.data()); }) != 0)
        error_report();
    // EXPECT_EXIT compares its pattern with what the child process writes to stderr, and it needs
    // the process to end, hence the output stream and the exit.
    fprintf(stderr, "[%s|%s]\n", ho_store("/a/x", "x"), ho_store("/b/y", "y"));
    exit(0);
}

// The switch -ho- drops the pairs given before it but not those after it, so /a/x is stored as x
// and /b/y still as d2/y. A malformed pair ends with exit code 7, an invalid archive path with 2.
TEST_F(OutputPathsDeathTest, SwitchValuesAccumulateAndResetStops) {
    EXPECT_EXIT(read_and_store({"a", "arc", "-hod1:/a", "-hod2/:/b/"}),
                ::testing::ExitedWithCode(0), "\\[d1/x\\|d2/y\\]");
    EXPECT_EXIT(read_and_store({"a", "arc", "-hod1:/a", "-ho-", "-hod2/:/b/"}),
                ::testing::ExitedWithCode(0), "\\[x\\|d2/y\\]");
    EXPECT_EXIT(read_and_store({"a", "arc", "-ho"}), ::testing::ExitedWithCode(0), "\\[x\\|y\\]");
    EXPECT_EXIT(read_and_store({"a", "arc", "-hodocs"}), ::testing::ExitedWithCode(7),
                "Wrong parameter \"docs\"");
    EXPECT_EXIT(read_and_store({"x", "arc", "-ho../up:/tmp"}), ::testing::ExitedWithCode(2),
                "Path within archive \"\\.\\./up\" is not valid");
}

}  // namespace
