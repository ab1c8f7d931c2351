// The listings l, v, ls and lt of nux32, on archives whose catalogues the
// listing_tool program builds from a description (no block data is decoded
// by a listing, so the blocks hold filler bytes of the described length).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "run_program.h"

namespace {

// Builds `name` in `dir` from a listing_tool description; fails the test otherwise.
void build(const TempDir& dir, const std::string& description,
           const std::string& name = "arc.nux") {
    // The description is overwritten on each call, so one directory can hold several archives
    // built in turn, as long as each gets its own name.
    dir.write("description.txt", description);
    const RunResult r = run_program(test_program_path("listing_tool"),
                                    {"description.txt", "a", name}, {}, dir.path());
    // A fatal assertion needs a function returning void, which is why build hands nothing back. It
    // leaves build alone: the calling test still runs its next statement.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Runs nux32 with dir as its working directory, so the tests can pass bare file names such as
// arc.nux and find them quoted the same way in error messages.
RunResult nux(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
    return run_nux(args, std::move(options), dir.path());
}

// Everything after the archive summary (its line with the archive dates).
std::string after_summary(const std::string& out) {
    // The summary is cut off because its content is not what these tests compare. Output without
    // that line comes back whole, so a failed comparison shows what was printed instead.
    const size_t at = out.find("Archive created");
    if (at == std::string::npos) return out;
    const size_t end = out.find('\n', at);
    return end == std::string::npos ? std::string() : out.substr(end + 1);
}

// Six entries in three directory groups, met in the order src/, root,
// src/lib/; blocks of types 1, 2 and 7 with 250 bytes of data for 1,000
// original bytes.
const char kMixed[] =
    "archive created=2024-01-01T07:00:00 modified=2024-04-01T07:30:00\n"
    "chapter 1 created=2024-01-01T08:00:00 modified=2024-03-01T09:15:30\n"
    "block type=1 length=200\n"
    "entry path=src\\main.c size=400 attr=1 created=2024-02-01T01:02:03 "
    "modified=2024-02-10T11:12:13 accessed=2024-02-20T20:21:22\n"
    "entry path=readme.txt size=150 attr=9 host=2 created=2023-12-31T23:59:59 "
    "modified=2024-01-15T12:00:00 accessed=2024-01-16T12:00:00\n"
    "entry path=src attr=16 created=2024-02-01T01:00:00 modified=2024-02-01T01:00:00 "
    "accessed=2024-02-01T01:00:00\n"
    "block type=2 length=50\n"
    "entry path=notes.txt size=250 attr=1 host=4 comment=Keep%20this "
    "created=2024-03-01T00:00:00 modified=2024-03-02T00:00:00 accessed=2024-03-03T00:00:00\n"
    "block type=7 length=0\n"
    "entry path=src\\lib\\util.c size=200 attr=3 host=9 created=2024-03-04T05:06:07 "
    "modified=2024-03-05T06:07:08 accessed=2024-03-06T07:08:09\n"
    "entry path=zeta%1B.txt size=0 attr=1 host=5 created=2024-03-07T00:00:00 "
    "modified=2024-03-08T00:00:00 accessed=2024-03-09T00:00:00\n";

// The groups come out sorted, root first, although the catalogue meets src/ before root. Sizes add
// up as 0+250+150+0+400+200 = 1,000 and the block lengths as 200+50+0 = 250, hence 0.2500 and
// 1:4.00.
TEST(ListBrief, GroupsByDirectoryWithHeadersRowsAndTotals) {
    TempDir dir;
    build(dir, kMixed);
    const RunResult r = nux(dir, {"l", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Attribute numbers are bit sums: 9 = 1+8 shows as A..R., 3 = 1+2 as AH... and 16 as ....D.
    // The escape byte written as %1B in the description must appear as a question mark, so that a
    // stored name cannot send control sequences to the screen.
    EXPECT_EQ(after_summary(r.out),
              "Analyzing \n"
              "\n"
              "Root directory:\n"
              "   Size     Attr        Modified         Filename \n"
              "----------  -----  -------------------  ----------\n"
              "         0  ....D  2024-02-01 01:00:00  src/\n"
              "       250  A....  2024-03-02 00:00:00  notes.txt\n"
              "       150  A..R.  2024-01-15 12:00:00  readme.txt\n"
              "         0  A....  2024-03-08 00:00:00  zeta?.txt\n"
              "\n"
              "\"src/\" directory:\n"
              "       400  A....  2024-02-10 11:12:13  main.c\n"
              "\n"
              "\"src/lib/\" directory:\n"
              "       200  AH...  2024-03-05 06:07:08  util.c\n"
              "\n"
              "Total files listed: 6\n"
              "Total bytes in files listed: 1,000\n"
              "Whole archived data ratio: 250 / 1,000 = 0.2500   (1:4.00)\n");
}

// Numbers run on from 1 to 6 across the three groups, and since v prints no group headers each
// name carries its full path. A comment gets its own line between the name and the figures, as for
// notes.txt.
TEST(ListVerbose, NumbersEntriesAcrossGroupsWithHostBlockAndComment) {
    TempDir dir;
    build(dir, kMixed);
    const RunResult r = nux(dir, {"v", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The second row of an entry holds the block's index, counted from 0, and the last access date
    // below the creation date. Block type 1 reads Solid, type 2 Version, and type 7 a question
    // mark. An unknown host number such as 9 also gives a question mark, while entries without a
    // host here show Unix.
    EXPECT_EQ(after_summary(r.out),
              "Analyzing \n"
              "\n"
              "Rev/Path/Long/Comment   Method/\n"
              "   Size    Attr   Host  Block  Chapters      Modified       Created/Last access\n"
              "---------- ----- ------ ------ -------- ------------------- -------------------\n"
              "1) src\n"
              "         0 ....D  Unix  Solid    1-1   2024-02-01 01:00:00 2024-02-01 01:00:00\n"
              "                            0                               2024-02-01 01:00:00\n"
              "2) notes.txt\n"
              "Keep this\n"
              "       250 A.... MS-DOS Version   1-1   2024-03-02 00:00:00 2024-03-01 00:00:00\n"
              "                            1                               2024-03-03 00:00:00\n"
              "3) readme.txt\n"
              "       150 A..R. Win-32  Solid    1-1   2024-01-15 12:00:00 2023-12-31 23:59:59\n"
              "                            0                               2024-01-16 12:00:00\n"
              "4) zeta?.txt\n"
              "         0 A....  Unix       ?   1-1   2024-03-08 00:00:00 2024-03-07 00:00:00\n"
              "                            2                               2024-03-09 00:00:00\n"
              "5) src/main.c\n"
              "       400 A....  Unix  Solid    1-1   2024-02-10 11:12:13 2024-02-01 01:02:03\n"
              "                            0                               2024-02-20 20:21:22\n"
              "6) src/lib/util.c\n"
              "       200 AH...     ?       ?   1-1   2024-03-05 06:07:08 2024-03-04 05:06:07\n"
              "                            2                               2024-03-06 07:08:09\n"
              "\n"
              "Total files listed: 6\n"
              "Total bytes in files listed: 1,000\n"
              "Whole archived data ratio: 250 / 1,000 = 0.2500   (1:4.00)\n");
}

// The text from "Total files listed" to the end.
std::string totals(const std::string& out) {
    const size_t at = out.find("Total files listed");
    // Returning an empty string when the totals are absent makes the comparison fail normally;
    // substr with npos would throw instead.
    return at == std::string::npos ? std::string() : out.substr(at);
}

// The bytes line and the ratio line follow separate rules. The first depends on the listed entries
// and on whether the selection leaves any out, the second on the entire catalogue, so a case can
// expect both, one or neither.
TEST(ListTotals, BytesOnlyWhenUnrestrictedRatioOnlyWhenEveryEntryFitsAndEveryBlockIsKnown) {
    // The sizes add up to 1,000 against 250 stored bytes, which makes the expected ratio easy to
    // check: 250 / 1,000 = 0.2500.
    const std::string two_files =
        "block type=1 length=250\n"
        "entry path=a.txt size=600\n"
        "entry path=b.txt size=400\n";
    // Chapter 2 holds b.txt alone, since a.txt ends with chapter 1. Choosing it lists 400 bytes,
    // yet the ratio still counts both entries: 250 / 1,000.
    const std::string two_chapters =
        "chapter 1\nchapter 2\n"
        "block type=1 length=250\n"
        "entry path=a.txt size=600 chapters=1-1\n"
        "entry path=b.txt size=400 chapters=1-2\n";
    // The args follow "l arc.nux" on the command line, and what labels the case in failure
    // messages.
    struct Case {
        const char* what;
        std::string description;
        std::vector<std::string> args;
        std::string expected;
    };
    // What counts is the effect of the arguments: *.txt matches both files and keeps the byte
    // lines, while a.txt leaves one out and loses them. With high=1 the size is 4,294,967,296 + 1,
    // too big for 32 bits. If that entry is listed, both lines go; if it lies outside the listed
    // chapter, only the ratio goes. An entry in a block of type 40 is neither listed nor counted,
    // and its block suppresses the ratio, unlike type 7 in kMixed. Ratios that are not below one,
    // and 0 / 0, are printed without a quotient.
    const Case cases[] = {
        {"whole archive",
         two_files,
         {},
         "Total files listed: 2\nTotal bytes in files listed: 1,000\n"
         "Whole archived data ratio: 250 / 1,000 = 0.2500   (1:4.00)\n"},
        {"file argument", two_files, {"a.txt"}, "Total files listed: 1\n"},
        {"exclusion", two_files, {"-xb.txt"}, "Total files listed: 1\n"},
        {"arguments that select everything",
         two_files,
         {"*.txt"},
         "Total files listed: 2\nTotal bytes in files listed: 1,000\n"
         "Whole archived data ratio: 250 / 1,000 = 0.2500   (1:4.00)\n"},
        {"data did not shrink",
         "block type=1 length=2000\nentry path=a.txt size=1000\n",
         {},
         "Total files listed: 1\nTotal bytes in files listed: 1,000\n"
         "Whole archived data ratio: 2,000 / 1,000\n"},
        {"an earlier chapter: listed bytes, ratio of all",
         two_chapters,
         {"-jb2"},
         "Total files listed: 1\nTotal bytes in files listed: 400\n"
         "Whole archived data ratio: 250 / 1,000 = 0.2500   (1:4.00)\n"},
        {"a listed entry beyond 32 bits",
         "block type=1 length=250\nentry path=a.txt size=1 high=1\n",
         {},
         "Total files listed: 1\n"},
        {"an entry beyond 32 bits that is not listed",
         "chapter 1\nchapter 2\nblock type=1 length=250\n"
         "entry path=big size=1 high=1 chapters=1-1\nentry path=a.txt size=400 chapters=2-2\n",
         {},
         "Total files listed: 1\nTotal bytes in files listed: 400\n"},
        {"a block of another type",
         two_files + "block type=40 length=10\nentry path=other size=5\n",
         {},
         "Total files listed: 2\nTotal bytes in files listed: 1,000\n"},
        {"an empty archive",
         "",
         {},
         "Total files listed: 0\nTotal bytes in files listed: 0\n"
         "Whole archived data ratio: 0 / 0\n"},
    };
    for (const Case& c : cases) {
        // A new directory per case keeps an archive from meeting the one built for the case
        // before.
        TempDir dir;
        build(dir, c.description);
        std::vector<std::string> args = {"l", "arc.nux"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = nux(dir, args);
        // An unexpected exit code ends the whole test here, whereas wrong totals are recorded and
        // the remaining cases still run.
        ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
        EXPECT_EQ(totals(r.out), c.expected) << c.what;
    }
}

// The group headers (as "[dir]") and names of an l listing, in order.
std::vector<std::string> listed_names(const std::string& out) {
    // The pattern fixes the width of the attribute and date columns, so column titles, rulers and
    // totals do not match; the name is whatever follows the date. The size may hold digits only,
    // so a row with a thousands separator would be skipped.
    static const std::regex row(
        R"(^ *\d+  [A.][H.][S.][R.][D.]  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*)$)");
    // The custom delimiter re is needed because the pattern itself contains a closing parenthesis
    // followed by a quote, which would end a plain raw string. For the root line the group stays
    // unmatched and yields an empty string, giving "[]".
    static const std::regex header(R"re(^"(.*)" directory:$|^Root directory:$)re");
    std::vector<std::string> names;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline is still examined; start then moves past the end of the
        // text and the loop stops.
        if (end == std::string::npos) end = out.size();
        // The match results point into this string, so it must stay a named variable that lives
        // until m has been read.
        const std::string line = out.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, row)) names.push_back(m[1]);
        if (std::regex_match(line, m, header)) names.push_back("[" + m[1].str() + "]");
        start = end + 1;
    }
    return names;
}

// Each sort switch governs the order of the groups as well as that of the entries inside them, so
// the expected lists carry the group headers too.
TEST(ListSorting, OrderOfGroupsAndEntriesBySortSwitch) {
    TempDir dir;
    // Without a chapter switch the listing shows the last chapter, which is why nearly everything
    // is stored as 3-3. The two older copies of "same" come into view once -jb1- opens the range
    // from chapter 1. The stored order is deliberately unlike the sorted orders, so a sort that
    // did nothing would show.
    build(dir,
          "chapter 1\nchapter 2\nchapter 3\n"
          "block type=1 length=10\n"
          "entry path=z\\one chapters=3-3\n"
          "entry path=b.txt chapters=3-3\n"
          "entry path=a.md chapters=3-3\n"
          "entry path=C.c chapters=3-3\n"
          "entry path=dir2 attr=16 chapters=3-3\n"
          "entry path=x.tar.gz chapters=3-3\n"
          "entry path=dir1 attr=16 chapters=3-3\n"
          "entry path=a.txt chapters=3-3\n"
          "entry path=noext chapters=3-3\n"
          "entry path=a\\two chapters=3-3\n"
          "entry path=same chapters=1-1\n"
          "entry path=same chapters=3-3\n"
          "entry path=same chapters=2-2\n");
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> names;
    };
    // No switch and -ju0 give the same order: directories first, then names with capitals ahead of
    // small letters, so C.c precedes a.md. With -ju1 the extension after the last dot decides:
    // none (noext, same), c, gz (x.tar.gz), md, txt. With -ju- nothing is sorted, and groups
    // appear as first met: z/, root, a/.
    const Case cases[] = {
        {{},
         {"[]", "dir1/", "dir2/", "C.c", "a.md", "a.txt", "b.txt", "noext", "same", "x.tar.gz",
          "[a/]", "two", "[z/]", "one"}},
        {{"-ju0"},
         {"[]", "dir1/", "dir2/", "C.c", "a.md", "a.txt", "b.txt", "noext", "same", "x.tar.gz",
          "[a/]", "two", "[z/]", "one"}},
        {{"-ju1"},
         {"[]", "dir1/", "dir2/", "noext", "same", "C.c", "x.tar.gz", "a.md", "a.txt", "b.txt",
          "[a/]", "two", "[z/]", "one"}},
        {{"-ju-"},
         {"[z/]", "one", "[]", "b.txt", "a.md", "C.c", "dir2/", "x.tar.gz", "dir1/", "a.txt",
          "noext", "same", "[a/]", "two"}},
        // Equal names: the later chapters first; unsorted: as stored.
        {{"-jb1-", "same"}, {"[]", "same <3-3>", "same <2-2>", "same <1-1>"}},
        {{"-jb1-", "-ju-", "same"}, {"[]", "same <1-1>", "same <3-3>", "same <2-2>"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"l", "arc.nux"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const RunResult r = nux(dir, args);
        std::string what;
        // The joined switches name the failing case, since the table has no label of its own.
        for (const std::string& s : c.switches) what += s + " ";
        ASSERT_EQ(r.exit_code, 0) << what << r.err;
        EXPECT_EQ(listed_names(r.out), c.names) << what << r.out;
    }
}

// What a terminal showed, without colour sequences and carriage returns.
std::string plain(const std::string& terminal) {
    // Matches an escape byte, a bracket, numbers split by semicolons and a final m, the form of
    // colour changes. Other control sequences are left in place and would make a comparison fail.
    static const std::regex colour("\x1b\\[[0-9;]*m");
    std::string text = std::regex_replace(terminal, colour, "");
    std::string out;
    for (char c : text) {
        // A terminal turns each newline into a carriage return and a newline, so dropping the
        // former lets the tests compare against plain newlines.
        if (c != '\r') out += c;
    }
    return out;
}

// Three runs share one set of terminal options and check how many columns fit on a screen of 40.
// The width depends on the names shown, and the padding after the last name of a line is part of
// the expected text.
TEST(ListNames, ColumnsFitTheScreenWidthAndLongNamesTakeALineEach) {
    TempDir dir;
    const std::string long_name(45, 'n');
    // The name of 45 characters is wider than the screen, so the sub/ group falls back to one name
    // per line, the short one included, while the root group keeps its columns.
    build(dir,
          "chapter 1\nchapter 2\n"
          "block type=1 length=10\n"
          "entry path=name01.txt chapters=2-2\nentry path=name02.txt chapters=2-2\n"
          "entry path=name03.txt chapters=2-2\nentry path=name04.txt chapters=2-2\n"
          "entry path=name05.txt chapters=1-2\nentry path=sub attr=16 chapters=2-2\n"
          "entry path=sub\\" +
              long_name + " chapters=2-2\nentry path=sub\\short chapters=2-2\n");
    RunOptions options;
    options.use_pty = true;
    options.pty_columns = 40;
    // The configuration named here holds a comment and no settings, so nothing in it changes the
    // listing. It must be written before the first run.
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    dir.write("nux.cfg", "; defaults\n");
    RunResult r = nux(dir, {"ls", "arc.nux"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string out = plain(r.out);
    // The text is searched for, not compared whole, because other output surrounds it; the leading
    // newline ties the match to the start of a line. Columns are 15 wide here: two take 30 of the
    // 40, and a third would need 45.
    EXPECT_NE(out.find("\nRoot directory:\n"
                       "sub/           name01.txt     \n"
                       "name02.txt     name03.txt     \n"
                       "name04.txt     name05.txt     \n"
                       "\n"
                       "\"sub/\" directory:\n" +
                       long_name + "\nshort\n\nTotal files listed: 8\n"),
              std::string::npos)
        << out;

    // Several chapters: each name carries its range, and the columns widen.
    r = nux(dir, {"ls", "arc.nux", "-jb1-", "name0*"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    out = plain(r.out);
    // With the range, "name01.txt <2-2>" has 16 characters and its column 19, so two columns take
    // 38 and still fit.
    EXPECT_NE(out.find("\nRoot directory:\n"
                       "name01.txt <2-2>   name02.txt <2-2>   \n"
                       "name03.txt <2-2>   name04.txt <2-2>   \n"
                       "name05.txt <1-2>   \n"
                       "\nTotal files listed: 5\n"),
              std::string::npos)
        << out;

    // Columns of 20 on a screen of 40: a second name would end at the last
    // column, so it starts a new line.
    build(dir,
          "block type=1 length=10\n"
          "entry path=seventeen_chars_1\nentry path=seventeen_chars_2\n",
          "twenty.nux");
    r = nux(dir, {"ls", "twenty.nux"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    out = plain(r.out);
    // Each name has 17 characters and its column 20. Two would fill exactly 2 x 20 = 40, so the
    // rule is strictly less than the screen width.
    EXPECT_NE(out.find("\nRoot directory:\n"
                       "seventeen_chars_1   \n"
                       "seventeen_chars_2   \n"
                       "\nTotal files listed: 2\n"),
              std::string::npos)
        << out;
}

// A refused listing must stop before its totals, and lt must not leave its output file behind. The
// last part checks a successful run with -l.
TEST(ListOpening, RefusalsAndTheListFile) {
    TempDir dir;
    build(dir, "block type=1 length=1\nentry path=a.txt size=1\n");
    // This archive asks for version 0x0102 to list it, which the error message spells as 1.02.
    build(dir, "archive list=0x0102\nblock type=1 length=1\nentry path=a.txt size=1\n", "new.nux");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string error;
    };
    // The exit code tells the kinds of refusal apart: 2 for no archive or one needing a newer
    // program, 6 for a missing archive, 7 for a chapter that does not exist. No chapters are
    // described for arc.nux, so chapter 2 is beyond its range.
    const Case cases[] = {
        {{"l"}, 2, "No archive specified"},
        {{"ls"}, 2, "No archive specified"},
        {{"v", "missing.nux"}, 6, "Archive \"missing.nux\" not found"},
        {{"l", "new.nux"}, 2, "Necessary program version 1.02 or higher"},
        {{"lt", "new.nux", "out.txt"}, 2, "Necessary program version 1.02 or higher"},
        {{"l", "arc.nux", "-jb2"}, 7, "Chapter 2 is out of range"},
    };
    for (const Case& c : cases) {
        const RunResult r = nux(dir, c.args);
        const std::string what = c.args.size() > 1 ? c.args[1] : c.args[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << what << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out.find("Total files listed"), std::string::npos) << what;
    }
    // The version check has to come before lt creates its file; otherwise an empty out.txt would
    // remain.
    EXPECT_FALSE(std::ifstream(dir.file("out.txt")).good());

    // -l writes the file arguments, one per line.
    const RunResult r = nux(dir, {"ls", "arc.nux", "-llist.txt", "a.txt", "b*"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The file holds the arguments as typed, not the names they matched: b* is there although no
    // entry fits it, and the listing counts a.txt alone.
    EXPECT_EQ(dir.read("list.txt"), "a.txt\r\nb*\r\n");
    EXPECT_NE(r.out.find("Total files listed: 1\n"), std::string::npos) << r.out;
}

// The description mixes values that are given with ones left out, so the expected file shows
// defaults as well: flags 0, no Comment line, and the date 2024-05-06 10:20:30 for an entry
// without dates.
TEST(ListTechnical, WritesEveryFieldWithCrlfIndentationAndEscapedComments) {
    TempDir dir;
    // Digits after the point count units of a ten-millionth of a second, so .5 comes out as
    // .0000005, not as half a second.
    build(dir,
          "archive created=2024-01-01T07:00:00.0000001 modified=2024-04-01T07:30:00.9999999 "
          "flags=5 update=0x0060 comment=Say%20%22hi%22\\%0D%0A%09tab%08%01%1F%7F%C3%A9\n"
          "chapter 3 created=2024-01-03T08:00:00.5 modified=2024-03-03T09:15:30 flags=1\n"
          "chapter 1 created=2024-01-01T08:00:00 modified=2024-03-01T09:15:30 comment=First\n"
          "block type=1 length=10\n"
          "entry path=docs\\a.txt size=4000000000 high=1 attr=9 chapters=1-3 "
          "created=2023-01-02T03:04:05.0000006 modified=2023-02-03T04:05:06.1234567 "
          "accessed=2023-03-04T05:06:07.7654321 comment=file%0Anote\n"
          "block type=40 length=0\n"
          "entry path=unknown.bin size=1\n"
          "block type=2 length=0\n"
          "entry path=docs size=0 attr=16 chapters=3-3\n");
    const RunResult r = nux(dir, {"lt", "arc.nux", "tech.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Chapters keep their stored order, 3 before 1, while MaxChapter is the highest number. The
    // size joins both halves: 1 x 4,294,967,296 + 4,000,000,000 = 8,294,967,296. The entry in the
    // block of type 40 is left out. In comments, quotes, backslashes and control bytes are
    // escaped, the latter in three octal digits if they have no short form (1F becomes \037), but
    // 7F and higher bytes pass unchanged.
    EXPECT_EQ(read_bytes(dir.file("tech.txt")),
              "Archive=\r\n"
              "  Created=2024-01-01 07:00:00.0000001\r\n"
              "  Modified=2024-04-01 07:30:00.9999999\r\n"
              "  VersionUsed=0102\r\n"
              "  VersionToUpdate=0060\r\n"
              "  VersionToExtract=0050\r\n"
              "  VersionToList=0050\r\n"
              "  Flags=5\r\n"
              "  Comment=\"Say \\\"hi\\\"\\\\\\r\\n\\ttab\\b\\001\\037\x7f\xc3\xa9\"\r\n"
              "  MaxChapter=3\r\n"
              "Chapter=3\r\n"
              "  Created=2024-01-03 08:00:00.0000005\r\n"
              "  Modified=2024-03-03 09:15:30.0000000\r\n"
              "  Flags=1\r\n"
              "Chapter=1\r\n"
              "  Created=2024-01-01 08:00:00.0000000\r\n"
              "  Modified=2024-03-01 09:15:30.0000000\r\n"
              "  Flags=0\r\n"
              "  Comment=\"First\"\r\n"
              "File=docs/a.txt\r\n"
              "  Created=2023-01-02 03:04:05.0000006\r\n"
              "  Modified=2023-02-03 04:05:06.1234567\r\n"
              "  LastAccess=2023-03-04 05:06:07.7654321\r\n"
              "  Size=8294967296\r\n"
              "  ChaptersRange=1-3\r\n"
              "  Attributes=9\r\n"
              "  Comment=\"file\\nnote\"\r\n"
              "File=docs\r\n"
              "  Created=2024-05-06 10:20:30.0000000\r\n"
              "  Modified=2024-05-06 10:20:30.0000000\r\n"
              "  LastAccess=2024-05-06 10:20:30.0000000\r\n"
              "  Size=0\r\n"
              "  ChaptersRange=3-3\r\n"
              "  Attributes=16\r\n");
    // Nothing follows the archive summary (ending with the comment) on the console.
    const std::string summary_end = "\ttab???\x7f\xc3\xa9\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(r.out.size(), summary_end.size());
    // On the console the same comment is shown differently: bytes 08, 01 and 1F become one
    // question mark each, while the tab, 7F and the two bytes of the accented letter stay.
    EXPECT_EQ(r.out.substr(r.out.size() - summary_end.size()), summary_end) << r.out;
}

// lt takes exactly one output name and creates that file itself, so the cases cover a name already
// in use, none, one too many, and an option the command rejects.
TEST(ListTechnical, OutputFileArgumentsAndAnExistingFile) {
    TempDir dir;
    build(dir, "block type=1 length=1\nentry path=a.txt size=1\n");
    dir.write("taken.txt", "keep me");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string error;
    };
    const Case cases[] = {
        {{"lt", "arc.nux", "taken.txt"}, 2, "Can't create file \"taken.txt\""},
        {{"lt", "arc.nux"}, 7, "Wrong parameter \"\""},
        {{"lt", "arc.nux", "one.txt", "two.txt"}, 7, "Too many arguments for command"},
        {{"lt", "arc.nux", "one.txt", "-xa.txt"}, 7, "Command does not support -x option"},
        {{"lt"}, 2, "No archive specified"},
    };
    for (const Case& c : cases) {
        const RunResult r = nux(dir, c.args);
        const std::string what = c.args.back();
        EXPECT_EQ(r.exit_code, c.exit_code) << what << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << what << ": " << r.err;
    }
    // An existing file must keep its content, and command lines refused for their arguments must
    // not have created an output file first.
    EXPECT_EQ(dir.read("taken.txt"), "keep me");
    EXPECT_FALSE(std::ifstream(dir.file("one.txt")).good());
    EXPECT_FALSE(std::ifstream(dir.file("two.txt")).good());
}

}  // namespace
