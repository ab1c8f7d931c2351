/*
 * Runs tables of pattern, text and expected result through wild_match and wild_match_name. The
 * first table compares the text exactly as it stands; the second also lets a name without a dot
 * match as if it ended in one. An empty name passed to wild_match_name ends the process, so that
 * call runs in a death test, which checks the exit code and the source file named in the report.
 */
#include "runtime/path.h"
#include "scoped_test.h"

TEST(Wildcard, MatchesSegmentsBetweenStars) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.TXT", "A.TXT.TXT", true},
        {"A?C", "AC", false},
        {"A?C", "ABC", true},
        {"*", "", true},
        {"**", "", true},
        {"", "", true},
        {"", "A", false},
        {"?", "", false},
        {"*?", "", false},
        {"*?*", "X", true},
        {"A*", "A", true},
        {"A*", "BA", false},
        {"*A", "BA", true},
        {"*A", "AB", false},
        {"A*B*C", "AXBXBXC", true},
        {"A*B*C", "AXBXCX", false},
        {"AB*AB", "AB", false},
        {"AB*AB", "ABAB", true},
        {"*AB*AB*", "XABAB", true},
        {"*AB?", "ABABC", true},
        {"*.*", "README", false},
        {"FILE", "file", false},
        {"A*", "A\xc3\xa9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wild_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(Wildcard, NameWithoutExtensionAlsoMatchesWithADot) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // README matches *. because it is also tried as README. with a final dot. *.. still fails on
    // A. since a name that already has a dot gains no second one.
    const Case cases[] = {
        {"*.*", "README", true},     {"*.", "README.TXT", false}, {"*.", "README", true},
        {"README.", "README", true}, {"*.TXT", "README", false},  {"R*E", "README", true},
        {"*.*", "A.B", true},        {"*.", "A.", true},          {"*..", "A.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wild_match_name(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

using WildcardDeathTest = ScopedDeathTest;

TEST_F(WildcardDeathTest, EmptyNameIsAnInternalError) {
    EXPECT_EXIT(wild_match_name("*", ""), ::testing::ExitedWithCode(10), "wildcard\\.cpp");
}
