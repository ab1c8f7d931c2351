// Chapters in whole runs: the chapter listing lc of nux32, and through the
// chapter_tool program the -jb selection, deleting chapters (dc) and the
// locks an update applies when it finishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "run_program.h"

namespace {

// Runs chapter_tool with `dir` as its directory, so the bare name "arc.nux" in the arguments is
// the same file the tests read back through dir.file(). The first argument picks the tool's action
// (build, dump, select, dc, update); after it come a command letter, switches and the archive, as
// on a nux32 command line.
RunResult tool(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
    return run_program(test_program_path("chapter_tool"), args, std::move(options), dir.path());
}

// The same for nux32 itself, which these tests use only for lc.
RunResult nux(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
    return run_nux(args, std::move(options), dir.path());
}

// Everything after the banner line.
std::string after_banner(const std::string& out) {
    // Without any newline the result is empty, so a run that printed too little fails the text
    // comparison. A newline at the very end also gives an empty string, as substr accepts a
    // position equal to the size.
    const size_t end = out.find('\n');
    return end == std::string::npos ? std::string() : out.substr(end + 1);
}

// Builds arc.nux from a chapter_tool description; fails the test otherwise.
void build(const TempDir& dir, const std::string& description) {
    // The description has fields parted by slashes: chapters, entries, archive flags. In
    // "1,2L,3C/a.txt=1-3" chapter 2 is locked, chapter 3 has a comment and a.txt spans chapters 1
    // to 3; in "1,2//2" there are no entries and the archive flags are 2. Building again in the
    // same directory starts a fresh arc.nux.
    const RunResult r = tool(dir, {"build:" + description, "a", "arc.nux"});
    // ASSERT_EQ needs a function returning void and leaves only this helper, so the calling test
    // still runs on after a failed build.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The lines of chapter_tool's dump after its "archive flags" line.
std::string dump(const TempDir& dir) {
    // A failed run is recorded with EXPECT, since a function that returns a string can't use
    // ASSERT.
    const RunResult r = tool(dir, {"dump", "l", "arc.nux"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The "archive flags" line itself stays in the result, because tests match on it. If it is
    // missing the whole output comes back, so the failing comparison shows what was printed.
    const size_t at = r.out.find("archive flags");
    return at == std::string::npos ? r.out : r.out.substr(at);
}

// The chapter numbers of the rows of an lc listing.
std::vector<int> listed_chapters(const std::string& out) {
    std::vector<int> numbers;
    // A row is two spaces, the number, spaces and a date, so the column header, chapter comments
    // and the total line don't match. The row "  2     2024-01-02 08:00:00" yields 2.
    static const std::regex row(R"(^  (\d+) +\d{4}-\d\d-\d\d )");
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline still counts: end becomes the size, start then passes it
        // and the loop stops.
        if (end == std::string::npos) end = out.size();
        std::smatch m;
        // The line needs a name of its own: the match holds iterators into it, and m[1] is read
        // after the search returns.
        const std::string line = out.substr(start, end - start);
        if (std::regex_search(line, m, row)) numbers.push_back(std::stoi(m[1]));
        start = end + 1;
    }
    return numbers;
}

TEST(ChapterList, ListsDatesLocksAndComments) {
    TempDir dir;
    // The builder gives chapters fixed dates (chapter 2 is created on 2024-01-02 and modified on
    // 2024-03-02), which is what lets the whole listing be compared as text.
    build(dir, "1,2L,3C/a.txt=1-3");
    const RunResult r = nux(dir, {"lc", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Trailing spaces count here: an unlocked row ends in the blanks before the empty Locked
    // column. The comment of chapter 3 follows directly under its row.
    EXPECT_EQ(after_banner(r.out),
              "Using archive  arc.nux\n"
              "Reading header \n"
              "Archive created 2024-01-01 07:00:00, modified 2024-04-01 07:30:00\n"
              "\n"
              "  No         Created             Modified         Locked\n"
              "------  -------------------  -------------------  ------\n"
              "  1     2024-01-01 08:00:00  2024-03-01 09:15:30   \n"
              "  2     2024-01-02 08:00:00  2024-03-02 09:15:30   Yes\n"
              "  3     2024-01-03 08:00:00  2024-03-03 09:15:30   \n"
              "Comment of chapter 3\n"
              "\n"
              "Total chapters listed: 3\n");
}

TEST(ChapterList, ArgumentsAndExclusionsChooseTheChapters) {
    TempDir dir;
    // Chapter 3 is left out on purpose, so ranges have to step over a gap: "2-" lists 2, 4 and 5.
    build(dir, "1,2,4,5/");
    struct Case {
        std::vector<std::string> args;
        std::vector<int> listed;
    };
    // The chapters listed are those named by the arguments, or all when there are none, less those
    // named by -x. For "2-" with "-x4-" that is 2, 4, 5 less 4 and 5, leaving 2. After "--" the
    // text "-3" is no longer a switch but a range up to 3, which finds 1 and 2. Naming chapters
    // that don't exist is no error: the listing is just empty.
    const Case cases[] = {
        {{}, {1, 2, 4, 5}},      // no arguments: all
        {{"2-"}, {2, 4, 5}},     // open end
        {{"2-", "-x4-"}, {2}},   // less -x
        {{"-x2"}, {1, 4, 5}},    // -x alone: all less those
        {{"-x1-"}, {}},          // nothing left
        {{"1", "4"}, {1, 4}},    // several arguments
        {{"--", "-3"}, {1, 2}},  // "-3" as an argument
        {{"3"}, {}},             // a gap
        {{"6-"}, {}},            // past the highest
        {{"16777217"}, {}},      // the open end itself
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"lc", "arc.nux"};
        // The case's arguments follow the archive name, so the -x switches are also tested in that
        // late position.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = nux(dir, args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // Exit code 0 is expected even for the cases that list nothing.
        ASSERT_EQ(r.exit_code, 0) << what << r.err;
        EXPECT_EQ(listed_chapters(r.out), c.listed) << what;
        // The newline closes the number, so a total of 1 can't be satisfied by 10 or 12.
        EXPECT_NE(r.out.find("Total chapters listed: " + std::to_string(c.listed.size()) + "\n"),
                  std::string::npos)
            << what;
        // The column header comes only with a first row.
        EXPECT_EQ(r.out.find("  No    ") != std::string::npos, !c.listed.empty()) << what;
    }
}

TEST(ChapterList, RefusalsAndExitCodes) {
    TempDir dir;
    build(dir, "1,2/");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string error;
    };
    // Malformed chapter numbers exit with 7, a missing archive with 6 and a missing archive name
    // with 2. 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits, so its refusal shows
    // that the number isn't wrapped. In the -x0 case the argument "1" is good, so the error comes
    // from the switch, and it quotes only the "0".
    const Case cases[] = {
        {{"lc", "arc.nux", "0"}, 7, "Wrong parameter \"0\""},
        {{"lc", "arc.nux", "3-1"}, 7, "Wrong parameter \"3-1\""},
        {{"lc", "arc.nux", "x"}, 7, "Wrong parameter \"x\""},
        {{"lc", "arc.nux", "4294967297"}, 7, "Wrong parameter \"4294967297\""},
        {{"lc", "arc.nux", "1", "-x0"}, 7, "Wrong parameter \"0\""},
        {{"lc", "missing.nux"}, 6, "Archive \"missing.nux\" not found"},
        {{"lc"}, 2, "No archive specified"},
    };
    for (const Case& c : cases) {
        const RunResult r = nux(dir, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args.back() << ": " << r.err;
        // A refused command must not get as far as the closing total.
        EXPECT_EQ(r.out.find("Total chapters"), std::string::npos);
    }
}

TEST(ChapterList, ArchivesWithoutOrWithDamagedChapters) {
    TempDir dir;
    // No chapters and no entries: lc still succeeds, with a total of 0 and no column header.
    build(dir, "/");
    RunResult r = nux(dir, {"lc", "arc.nux"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Total chapters listed: 0\n"), std::string::npos);
    EXPECT_EQ(r.out.find("  No    "), std::string::npos);

    // A chapter number no writer makes is a damaged catalogue, not a crash.
    build(dir, "1,16777217/");
    // The same number is accepted as an lc argument, where it matches nothing; stored in the
    // archive as a chapter it makes the read fail with exit code 2.
    r = nux(dir, {"lc", "arc.nux"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.err.find("Unsupported header format"), std::string::npos) << r.err;
}

TEST(ChapterSelection, ChapterSwitchTexts) {
    TempDir dir;
    // Entries with different ranges show the rule for selection: an entry is selected when its
    // range overlaps the chosen one. Chapter 3 alone takes c (2-3) and d (3-3).
    build(dir, "1,2,3/a=1-1,b=2-2,c=2-3,d=3-3");
    struct Case {
        const char* jb;  // nullptr: no -jb
        int exit_code;
        std::string printed;   // the selection line, or the error
        std::string selected;  // chapter_tool's result and the entries selected
    };
    // Without -jb the highest chapter is current. An end past the highest is cut back, so "3-99"
    // becomes 3-3 and is reported as a single current chapter, while a start past it, as in "5-",
    // is refused as out of range. Text that isn't a valid range at all gets "Wrong parameter"
    // instead.
    const Case cases[] = {
        {nullptr, 0, "Current chapter: 3\n", "selected 3-3\n  c\n  d\n"},
        {"2-", 0, "Chapter range selected: 2-3\n", "selected 2-3\n  b\n  c\n  d\n"},
        {"-2", 0, "Chapter range selected: 1-2\n", "selected 1-2\n  a\n  b\n  c\n"},
        {"1", 0, "Current chapter: 1\n", "selected 1-1\n  a\n"},
        {"3-99", 0, "Current chapter: 3\n", "selected 3-3\n  c\n  d\n"},
        {"5-", 7, "Chapter 5 is out of range", ""},
        {"4", 7, "Chapter 4 is out of range", ""},
        {"0", 7, "Wrong parameter \"0\"", ""},
        {"3-1", 7, "Wrong parameter \"3-1\"", ""},
        {"", 7, "Wrong parameter \"\"", ""},
        {"x", 7, "Wrong parameter \"x\"", ""},
        {"4294967297", 7, "Wrong parameter \"4294967297\"", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"select", "l", "arc.nux"};
        // Inserting at index 2 puts the switch after "select" and "l" and before the archive name.
        if (c.jb != nullptr) args.insert(args.begin() + 2, std::string("-jb") + c.jb);
        const RunResult r = tool(dir, args);
        const std::string what = c.jb != nullptr ? c.jb : "(none)";
        EXPECT_EQ(r.exit_code, c.exit_code) << what << r.out << r.err;
        if (c.exit_code == 0) {
            // The two texts are searched for as one string, so the selection line must come
            // immediately before the tool's result.
            EXPECT_NE(r.out.find(c.printed + c.selected), std::string::npos) << what << r.out;
        } else {
            EXPECT_NE(r.err.find(c.printed), std::string::npos) << what << r.err;
            EXPECT_EQ(r.out.find("selected"), std::string::npos) << what;
        }
    }

    // Without chapters the reading commands work in chapter 1, silently.
    build(dir, "/");
    const RunResult r = tool(dir, {"select", "l", "arc.nux"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("selected 1-1\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Current chapter"), std::string::npos);
}

TEST(DeleteChapters, RangesAreReshaped) {
    TempDir dir;
    // Deleting chapter 2 meets each kind of range: a lies wholly in it, b starts with it, c ends
    // with it, e spans it, and d and f don't touch it. So b shrinks to 3-3 and c to 1-1, while e
    // stays 1-3 because both its ends survive.
    build(dir, "1,2,3/a=2-2,b=2-3,c=1-2,d=1-1,e=1-3,f=3-3");
    RunResult r = tool(dir, {"dc", "dc", "arc.nux", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("deleted 1 dropped 1\n"), std::string::npos);
    // a is dropped (flags 4 and 1) with its range kept for the deletion notice.
    EXPECT_EQ(dump(dir),
              "archive flags 0\n"
              "chapter 1 flags 0 modified 2024-03-01 09:15:30\n"
              "chapter 3 flags 0 modified 2024-03-03 09:15:30\n"
              "entry a 2-2 flags 5\n"
              "entry b 3-3 flags 0\n"
              "entry c 1-1 flags 0\n"
              "entry d 1-1 flags 0\n"
              "entry e 1-3 flags 0\n"
              "entry f 3-3 flags 0\n");

    // Arguments less -x: 1- without 3 deletes 1 (2 is gone already). An
    // entry dropped before is not counted again.
    r = tool(dir, {"dc", "dc", "-x3", "arc.nux", "1-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("deleted 1 dropped 2\n"), std::string::npos) << r.out;
    // With chapter 1 gone, c and d (both 1-1) are dropped, which gives the count of 2. The start
    // of e moves from 1 to 3, the next chapter still there, and not to the deleted 2.
    EXPECT_NE(dump(dir).find("chapter 3 flags 0 modified 2024-03-03 09:15:30\n"
                             "entry a 2-2 flags 5\n"
                             "entry b 3-3 flags 0\n"
                             "entry c 1-1 flags 5\n"
                             "entry d 1-1 flags 5\n"
                             "entry e 3-3 flags 0\n"),
              std::string::npos);

    r = tool(dir, {"dc", "dc", "arc.nux", "0"});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.err.find("Wrong parameter \"0\""), std::string::npos);
}

TEST(DeleteChapters, ALockedChapterIsRefusedBeforeAnyQuestion) {
    TempDir dir;
    build(dir, "1,2L,3/a=1-3");
    // Taken before the refused runs, to prove that they leave the archive byte for byte the same.
    const std::string before = read_bytes(dir.file("arc.nux"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dc", "dc", "-q", "arc.nux", "1-"},
          std::vector<std::string>{"dc", "dc", "arc.nux", "2"}}) {
        RunOptions options;
        // Answers are ready in case a question is asked: a deletion that wrongly went ahead would
        // then show up in the output and the byte comparison.
        options.input = "y\ny\ny\n";
        const RunResult r = tool(dir, args, options);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_NE(r.err.find("Can't update locked CHAPTER 2"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Delete"), std::string::npos) << r.out;
        EXPECT_EQ(read_bytes(dir.file("arc.nux")), before);
    }
    // A locked chapter outside the range is no obstacle.
    const RunResult r = tool(dir, {"dc", "dc", "arc.nux", "3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("deleted 1 dropped 0\n"), std::string::npos);
}

TEST(DeleteChapters, QueriesShowTheCommentAndNoKeepsTheChapter) {
    TempDir dir;
    build(dir, "1,2,3C/a=1-1,b=3-3");
    RunOptions options;
    // One answer per chapter in rising order: keep 1, delete 2 and 3. Only b lies wholly in a
    // deleted chapter, so the counts are 2 deleted and 1 dropped.
    options.input = "n\ny\ny\n";
    const RunResult r = tool(dir, {"dc", "dc", "-q", "arc.nux", "1-"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t first = r.out.find("Delete CHAPTER 1? ");
    const size_t second = r.out.find("Delete CHAPTER 2? ");
    const size_t comment = r.out.find("Comment of chapter 3");
    const size_t third = r.out.find("Delete CHAPTER 3? ");
    // Checking the last position is enough: npos is the largest value, so if an earlier text were
    // missing the chain of comparisons below would fail.
    ASSERT_NE(third, std::string::npos) << r.out;
    EXPECT_TRUE(first < second && second < comment && comment < third) << r.out;
    EXPECT_NE(r.out.find("deleted 2 dropped 1\n"), std::string::npos) << r.out;
    const std::string after = dump(dir);
    EXPECT_NE(after.find("chapter 1 flags 0"), std::string::npos) << after;
    EXPECT_EQ(after.find("chapter 2"), std::string::npos) << after;
    EXPECT_NE(after.find("entry a 1-1 flags 0\nentry b 3-3 flags 5\n"), std::string::npos) << after;
}

TEST(Locks, LockedArchiveRefusesEveryUpdate) {
    TempDir dir;
    build(dir, "1,2/");
    // Plain -jl sets archive flag 1. The lock is applied at the end of the update, so this run
    // itself still succeeds and its message follows the chapter line.
    RunResult r = tool(dir, {"update", "a", "-jl", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("chapter 2\nLocking archive\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Locking chapters"), std::string::npos);
    EXPECT_NE(dump(dir).find("archive flags 1\n"), std::string::npos);

    const std::string before = read_bytes(dir.file("arc.nux"));
    // Even ac is refused: a locked archive can't be extended by a new chapter, unlike one where
    // only the chapters are locked.
    for (const char* command : {"a", "ac"}) {
        r = tool(dir, {"update", command, "arc.nux"});
        EXPECT_EQ(r.exit_code, 2) << command;
        EXPECT_NE(r.err.find("Can't update locked archive"), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(dir.file("arc.nux")), before) << command;
    }
}

TEST(Locks, LockedChaptersNeedANewChapter) {
    TempDir dir;
    build(dir, "1,2/");
    // -jl1 locks the existing chapters and leaves the archive flags at 0, so adding a chapter
    // stays possible.
    RunResult r = tool(dir, {"update", "a", "-jl1", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("chapter 2\nLocking chapters\n"), std::string::npos) << r.out;
    std::string after = dump(dir);
    EXPECT_NE(after.find("archive flags 0\nchapter 1 flags 1"), std::string::npos) << after;
    EXPECT_NE(after.find("chapter 2 flags 1"), std::string::npos) << after;

    // Command a updates the current chapter, the highest one, which is now locked.
    r = tool(dir, {"update", "a", "arc.nux"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Can't update locked CHAPTER 2"), std::string::npos) << r.err;

    // A new chapter starts unlocked; without auto-lock nothing locks it.
    r = tool(dir, {"update", "ac", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("new chapter 3\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Locking"), std::string::npos) << r.out;
    EXPECT_NE(dump(dir).find("chapter 3 flags 0"), std::string::npos);
}

TEST(Locks, AutoLockArchiveLocksEveryChapterOnEachUpdate) {
    TempDir dir;
    build(dir, "1,2/");
    // -jl2 sets archive flag 2 and also locks both chapters, but reports only the AUTO-LOCK line.
    RunResult r = tool(dir, {"update", "a", "-jl2", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("chapter 2\nMaking AUTO-LOCK archive\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Locking chapters"), std::string::npos) << r.out;
    std::string after = dump(dir);
    EXPECT_NE(after.find("archive flags 2\nchapter 1 flags 1"), std::string::npos) << after;
    EXPECT_NE(after.find("chapter 2 flags 1"), std::string::npos) << after;

    // Flag 2 doesn't block updates as flag 1 does: ac may add chapter 3, which is locked as the
    // run finishes.
    r = tool(dir, {"update", "ac", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("AUTO-LOCK"), std::string::npos);  // the archive summary
    EXPECT_NE(r.out.find("new chapter 3\nLocking chapters\n"), std::string::npos) << r.out;
    EXPECT_NE(dump(dir).find("chapter 3 flags 1"), std::string::npos);

    // The chapter just added is locked already, so a further change needs ac once more.
    r = tool(dir, {"update", "a", "arc.nux"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Can't update locked CHAPTER 3"), std::string::npos) << r.err;

    // An auto-lock archive whose current chapter is open: locked quietly by a.
    build(dir, "1,2//2");
    // Chapter 2 starts open here, so a is allowed. Both chapters end up locked, but without the
    // "Locking chapters" line that ac prints.
    r = tool(dir, {"update", "a", "arc.nux"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Locking"), std::string::npos) << r.out;
    after = dump(dir);
    EXPECT_NE(after.find("chapter 1 flags 1"), std::string::npos) << after;
    EXPECT_NE(after.find("chapter 2 flags 1"), std::string::npos) << after;
}

}  // namespace
