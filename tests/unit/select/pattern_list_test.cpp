// Pattern lists: which paths the include and exclusion patterns select, the
// smallest directory index of the matches, and the register of unused patterns.
#include "select/pattern_list.h"

#include <string>
#include <vector>

#include "memory/record_db_ext.h"
#include "patterns_fixture.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

using PatternListTest = SelectionTest;

// The index is the number that pattern_match hands back for a match. The exclusion patterns in the
// table leave it at 0.
struct Pattern {
    const char* argument;
    uint32_t index;
    int kind;
};

struct Query {
    const char* path;
    int mode;
    int matches;
    uint32_t index = 0;  // checked when it matches
};

struct ListCase {
    const char* what;
    std::vector<Pattern> patterns;
    std::vector<Query> queries;
};

constexpr int kInclude = PATTERN_INCLUDE;
constexpr int kExclude = PATTERN_EXCLUDE;

TEST_F(PatternListTest, SelectsPathsByDirectoryKindAndName) {
    const std::vector<ListCase> cases = {
        {"recursive from src/",
         {{"src/*.c", 1, PATTERN_RECURSIVE}},
         {{"src/a.c", kInclude, 1, 1},
          {"src/x/b.c", kInclude, 1, 1},
          {"src/x/y/z.c", kInclude, 1, 1},
          {"a.c", kInclude, 0},
          {"srcx/a.c", kInclude, 0},
          {"other/src/a.c", kInclude, 0},
          {"src/a.h", kInclude, 0},
          {"src/x/", kInclude, 1, 1},
          {"src/", kInclude, 0},
          {"other/", kInclude, 0}}},
        {"plain name without recursion",
         {{"README", 1, PATTERN_PLAIN}},
         {{"README", kInclude, 1, 1},
          {"sub/README", kInclude, 0},
          {"README.md", kInclude, 0},
          {"sub/", kInclude, 0}}},
        {"a plain name with a final dot also names the name without one",
         {{"Makefile.", 1, PATTERN_PLAIN}},
         {{"Makefile", kInclude, 1, 1}, {"Makefile.am", kInclude, 0}}},
        {"*.* and * match a name without an extension",
         {{"*.*", 1, PATTERN_PLAIN}, {"lib/*", 2, PATTERN_PLAIN}},
         {{"Makefile", kInclude, 1, 1},
          {"lib/Makefile", kInclude, 1, 2},
          {"lib/x/a", kInclude, 0}}},
        {"names differing only in case are different",
         {{"Data.txt", 1, PATTERN_PLAIN}, {"*.TXT", 1, PATTERN_PLAIN}},
         {{"Data.txt", kInclude, 1, 1},
          {"data.txt", kInclude, 0},
          {"DATA.TXT", kInclude, 1, 1},
          {"DATA.txt", kInclude, 0}}},
        {"colons and vertical bars are ordinary characters",
         {{"*.log", 1, PATTERN_PLAIN}, {"a|b", 1, PATTERN_PLAIN}},
         {{"run 12:30.log", kInclude, 1, 1}, {"a|b", kInclude, 1, 1}, {"x|y.log", kInclude, 1, 1}}},
        {"exclusion of a name in any directory",
         {{"*.bak", 0, PATTERN_ANY_DIRECTORY}, {"core", 0, PATTERN_ANY_DIRECTORY}},
         {{"x.bak", kExclude, 1, 0},
          {"a/b/c/x.bak", kExclude, 1, 0},
          {"/abs/x.bak", kExclude, 1, 0},
          {"a/core", kExclude, 1, 0},
          {"x.BAK", kExclude, 0},
          {"x.bak.txt", kExclude, 0},
          {"a/", kExclude, 0}}},
        {"exclusion of a directory with everything below it",
         {{"sub/", 0, PATTERN_RECURSIVE}},
         {{"sub/", kExclude, 1, 0},
          {"sub/deeper/", kExclude, 1, 0},
          {"sub/x.c", kExclude, 1, 0},
          {"sub/deeper/Makefile", kExclude, 1, 0},
          {"subx/a", kExclude, 0},
          {"subx/", kExclude, 0},
          {"other/sub/", kExclude, 0},
          {"other/sub/x", kExclude, 0},
          {"sub", kExclude, 0}}},
        {"exclusion of a name in one directory only",
         {{"build/*.o", 0, PATTERN_PLAIN}},
         {{"build/a.o", kExclude, 1, 0}, {"build/x/a.o", kExclude, 0}, {"build/", kExclude, 0}}},
        {"absolute directories stop at the root",
         {{"/usr/lib/*.so", 1, PATTERN_RECURSIVE}, {"/*.conf", 2, PATTERN_RECURSIVE}},
         {{"/usr/lib/x/y.so", kInclude, 1, 1},
          {"/usr/y.so", kInclude, 0},
          {"/etc/a/b.conf", kInclude, 1, 2},
          {"usr/lib/y.so", kInclude, 0},
          {"/usr/lib/x/", kInclude, 1, 1}}},
        {"a leading ./ is a top of its own",
         {{"./*.c", 1, PATTERN_RECURSIVE}},
         {{"./src/a.c", kInclude, 1, 1}, {"src/a.c", kInclude, 0}, {"./src/", kInclude, 1, 1}}},
        {"a directory argument includes everything below it",
         {{"src/", 1, PATTERN_RECURSIVE}},
         {{"src/a", kInclude, 1, 1}, {"src/x/y", kInclude, 1, 1}, {"src/x/", kInclude, 1, 1}}},
        {"the smallest directory index of all matches",
         {{"src/*.c", 3, PATTERN_RECURSIVE},
          {"src/sub/*.c", 2, PATTERN_RECURSIVE},
          {"src/sub/main.c", 7, PATTERN_PLAIN},
          {"src/sub/main.c", 5, PATTERN_PLAIN}},
         {{"src/a.c", kInclude, 1, 3},
          {"src/sub/a.c", kInclude, 1, 2},
          {"src/sub/deeper/", kInclude, 1, 2},
          {"src/other/", kInclude, 1, 3}}},
        {"a repeated pattern keeps its smallest index",
         {{"*.h", 6, PATTERN_PLAIN}, {"*.h", 4, PATTERN_PLAIN}, {"*.h", 9, PATTERN_PLAIN}},
         {{"x.h", kInclude, 1, 4}}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        const dbnode list = pattern_list_new();
        for (const Pattern& p : c.patterns) pattern_add(list, p.argument, p.index, p.kind);
        for (const Query& q : c.queries) {
            // The preset value shows that a failed match leaves the index alone. On success the
            // smallest index of the matching patterns is written: src/sub/a.c fits the patterns
            // with 3 and 2 and gives 2.
            uint32_t index = 12345;
            EXPECT_EQ(pattern_match(list, q.path, q.mode, &index), q.matches) << q.path;
            EXPECT_EQ(index, q.matches ? q.index : 12345u) << q.path;
            // The index pointer may be null, and repeating the query must not change the answer.
            EXPECT_EQ(pattern_match(list, q.path, q.mode, nullptr), q.matches) << q.path;
        }
        pattern_list_free(list);
    }
}

// Returns the unused patterns in the order of the register. Calling it changes the list, because
// fetching the report empties the register.
std::vector<std::string> unused_texts(dbnode list) {
    std::vector<std::string> texts;
    // The result is 0 when there is nothing to report. Otherwise it is a node of its own that has
    // to be deleted after reading.
    const dbnode unused = pattern_unused(list);
    if (unused == 0) return texts;
    db_iter_start(unused);
    for (dbnode child = db_iter_next(unused); child != 0; child = db_iter_next(unused)) {
        const char* text = dbex_attr_string(child, kDbAttrText);
        // A std::string cannot be built from a null pointer, so an entry without text gets a
        // marker that makes the comparison fail readably.
        texts.push_back(text != nullptr ? text : "(no text)");
    }
    db_delete(unused);
    return texts;
}

TEST_F(PatternListTest, RegisterKeepsThePatternsThatNeverMatched) {
    const dbnode list = pattern_list_new();
    pattern_track_usage(list);
    pattern_add(list, "*.c", 1, PATTERN_RECURSIVE);
    pattern_add(list, "README", 1, PATTERN_RECURSIVE);
    pattern_add(list, "docs/*.txt", 2, PATTERN_RECURSIVE);
    pattern_add(list, "lib/*.h", 3, PATTERN_RECURSIVE);
    pattern_add(list, "mydir", 1, PATTERN_RECURSIVE);
    pattern_add(list, "./*.c", 4, PATTERN_RECURSIVE);  // a pattern of its own, as written
    pattern_add(list, "*.c", 5, PATTERN_RECURSIVE);    // the same pattern again: one entry
    pattern_add(list, "tools/", 6, PATTERN_RECURSIVE);

    EXPECT_EQ(pattern_match(list, "src/a.c", PATTERN_INCLUDE, nullptr), 1);
    EXPECT_EQ(pattern_match(list, "x.o", PATTERN_INCLUDE, nullptr), 0);
    // The directory entry mydir/ uses the pattern naming it; lib/sub/ is
    // selected too, but no pattern names it, so lib/*.h stays unused.
    EXPECT_EQ(pattern_match(list, "mydir/", PATTERN_INCLUDE, nullptr), 1);
    EXPECT_EQ(pattern_match(list, "lib/sub/", PATTERN_INCLUDE, nullptr), 1);
    EXPECT_EQ(pattern_match(list, "lib//", PATTERN_INCLUDE, nullptr), 1);
    EXPECT_EQ(unused_texts(list),
              (std::vector<std::string>{"README", "docs/*.txt", "lib/*.h", "./*.c", "tools/"}));

    // What is reported once is gone from the register; later matches are harmless.
    EXPECT_EQ(pattern_match(list, "README", PATTERN_INCLUDE, nullptr), 1);
    EXPECT_EQ(unused_texts(list), std::vector<std::string>{});
    pattern_list_free(list);
}

TEST_F(PatternListTest, PatternsAddedAfterMatchingGetTheirOwnRegisterEntry) {
    const dbnode list = pattern_list_new();
    pattern_track_usage(list);
    pattern_add(list, "a", 1, PATTERN_PLAIN);
    pattern_add(list, "b", 1, PATTERN_PLAIN);
    EXPECT_EQ(pattern_match(list, "a", PATTERN_INCLUDE, nullptr), 1);
    // Added after the first match, c must get an entry of its own. If it took over the entry of a,
    // which is already used, it would be missing from the report.
    pattern_add(list, "c", 1, PATTERN_PLAIN);
    EXPECT_EQ(unused_texts(list), (std::vector<std::string>{"b", "c"}));
    pattern_list_free(list);
}

TEST_F(PatternListTest, NoRegisterWithoutTracking) {
    // Without pattern_track_usage there is no register, so pattern_unused gives 0 even though *.c
    // never matched.
    const dbnode list = pattern_list_new();
    pattern_add(list, "*.c", 1, PATTERN_PLAIN);
    EXPECT_EQ(pattern_unused(list), 0);
    pattern_list_free(list);
}

TEST_F(PatternListTest, DeepPathsAndManyWildcardsMatch) {
    std::string deep;
    // This makes 180 levels in 360 characters, and the longest query, with a.x299, has 366.
    for (int i = 0; i < 180; ++i) deep += "d/";
    const dbnode list = pattern_list_new();
    pattern_add(list, "*.c", 1, PATTERN_RECURSIVE);
    for (int i = 0; i < 300; ++i) {
        ScopeGuard scope;
        pattern_add(list, text_format("*.x%d", i), 2, PATTERN_ANY_DIRECTORY);
    }
    uint32_t index = 0;
    EXPECT_EQ(pattern_match(list, (deep + "a.c").c_str(), PATTERN_INCLUDE, &index), 1);
    EXPECT_EQ(index, 1u);
    // *.x299 is the last of the 300 patterns added, so a match shows that a long list is searched
    // to its end. Its index is 2, since *.c does not fit this name.
    EXPECT_EQ(pattern_match(list, (deep + "a.x299").c_str(), PATTERN_INCLUDE, &index), 1);
    EXPECT_EQ(index, 2u);
    // The directory itself is selected, because the recursive *.c could match a file below it at
    // this depth too.
    EXPECT_EQ(pattern_match(list, deep.c_str(), PATTERN_INCLUDE, &index), 1);
    EXPECT_EQ(pattern_match(list, (deep + "a.h").c_str(), PATTERN_INCLUDE, &index), 0);
    pattern_list_free(list);
}

TEST_F(PatternListTest, ArgumentOf384CharactersIsError1028) {
    const dbnode list = pattern_list_new();
    // The longest argument accepted has kPathMax - 1 characters. The one below has 4 + (kPathMax -
    // 4), which is exactly kPathMax, and is refused.
    const std::string longest(kPathMax - 1, 'n');
    pattern_add(list, longest.c_str(), 1, PATTERN_PLAIN);
    EXPECT_EQ(pattern_match(list, longest.c_str(), PATTERN_INCLUDE, nullptr), 1);

    const std::string too_long = "dir/" + std::string(kPathMax - 4, 'n');
    EXPECT_EQ(FRAME_GUARD([&] { pattern_add(list, too_long.c_str(), 1, PATTERN_PLAIN); }),
              UNWIND_ERROR);
    EXPECT_EQ(error_pending_id(), 1028);
    // The refused argument must leave no pattern behind, and the list stays usable after the
    // error. A query of this length is no error itself; it just finds nothing.
    EXPECT_EQ(pattern_match(list, too_long.c_str(), PATTERN_INCLUDE, nullptr), 0);
    pattern_list_free(list);
}

}  // namespace
