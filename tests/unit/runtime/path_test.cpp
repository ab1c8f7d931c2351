/*
 * Runs tables of cases through the path and archive-name functions: splitting, slashes, parents,
 * validation, and derived volume and short names. The fixture keeps a scope open around each test,
 * and closing it releases the temporary strings tracked there. A bad path raises UNWIND_ERROR and
 * leaves a pending error with id, exit code and text, which tests clear so that it can't leak into
 * the next check. Out-of-range arguments to the name builders instead end the process with code
 * 10.
 */
#include "runtime/path.h"

#include <cstring>
#include <string>

#include "runtime/errors.h"
#include "runtime/frame.h"
#include "scoped_test.h"

using PathTest = ScopedTest;
using PathDeathTest = ScopedDeathTest;

TEST_F(PathTest, SplitsDirectoryNameAndExtension) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The directory keeps its final slash, so directory plus name gives the path again. The
    // extension follows the last dot of the name alone: "dir.d/file" has none, and "a/.cfg" has
    // "cfg".
    const Case cases[] = {
        {"/usr/lib/a.tar.gz", "/usr/lib/", "a.tar.gz", "gz"},
        {"a", "", "a", ""},
        {"dir.d/file", "dir.d/", "file", ""},
        {"c:x.y", "", "c:x.y", "y"},  // a colon is an ordinary character
        {"/", "/", "", ""},
        {"a/.cfg", "a/", ".cfg", "cfg"},
        {"a/name.", "a/", "name.", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(path_dir(c.path), c.dir) << c.path;
        EXPECT_STREQ(path_name(c.path), c.name) << c.path;
        EXPECT_STREQ(path_ext(c.path), c.ext) << c.path;
    }
}

TEST_F(PathTest, AddsAndDropsSeparators) {
    struct Case {
        const char* path;
        const char* add;
        const char* add_soft;
        const char* drop;
        const char* skip_root;
    };
    // The two adding functions differ for the empty path: the plain one turns it into the root
    // "/", the soft one leaves it empty. Dropping removes a single slash, so "a//" becomes "a/".
    // Skipping the root slash leaves a leading "//" alone.
    const Case cases[] = {
        {"", "/", "", "", ""},
        {"a", "a/", "a/", "a", "a"},
        {"a/", "a/", "a/", "a", "a/"},
        {"/a", "/a/", "/a/", "/a", "a"},
        {"//a", "//a/", "//a/", "//a", "//a"},
        {"c:", "c:/", "c:/", "c:", "c:"},
        {"a//", "a//", "a//", "a/", "a//"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(path_add_slash(c.path), c.add) << c.path;
        EXPECT_STREQ(path_add_slash_soft(c.path), c.add_soft) << c.path;
        EXPECT_STREQ(path_drop_slash(c.path), c.drop) << c.path;
        EXPECT_STREQ(path_skip_root_slash(c.path), c.skip_root) << c.path;
    }
}

TEST_F(PathTest, ParentStopsAtRootsAndDots) {
    struct Case {
        const char* dir;
        bool allow_dots;
        const char* parent;  // nullptr: none
    };
    // The directory must end in a slash, so "/dir/sub" has no parent. A last component of "." or
    // ".." blocks the step up unless allow_dots is set, which treats it like a normal name:
    // "src/../" then gives "src/". In "./src/" the dot is not last, so "./" is returned either
    // way.
    const Case cases[] = {
        {"/dir/sub/", false, "/dir/"},
        {"/dir/", false, "/"},
        {"/", false, nullptr},
        {"//srv/", false, "//"},
        {"//", false, nullptr},
        {"dir/sub/", false, "dir/"},
        {"dir/", false, ""},
        {"", false, nullptr},
        {"/dir/sub", false, nullptr},
        {"./", false, nullptr},
        {"./", true, ""},
        {"../", false, nullptr},
        {"../", true, ""},
        {"src/../", false, nullptr},
        {"src/../", true, "src/"},
        {"./src/", false, "./"},
    };
    for (const Case& c : cases) {
        const char* parent = path_parent(c.dir, c.allow_dots);
        if (c.parent == nullptr) {
            // The message is evaluated only when the check fails, and then parent is not null, so
            // it can be printed as a string.
            EXPECT_EQ(parent, nullptr) << c.dir << " gave " << parent;
        } else {
            EXPECT_STREQ(parent, c.parent) << c.dir;
        }
    }
}

TEST_F(PathTest, RootLengthAndWildcards) {
    EXPECT_EQ(path_root_length("/usr/x"), 1u);
    // A double slash counts as a root of length 2 at the start of the path; further in, as in
    // "a//b", it does not.
    EXPECT_EQ(path_root_length("//srv/x"), 2u);
    EXPECT_EQ(path_root_length("usr/x"), 0u);
    EXPECT_EQ(path_root_length("c:/x"), 0u);
    EXPECT_EQ(path_root_length("a//b"), 0u);

    EXPECT_TRUE(path_has_wildcard("src/*.c"));
    EXPECT_TRUE(path_has_wildcard("src/a?"));
    // The star is in the directory part, and only the last component is searched for wildcards.
    EXPECT_FALSE(path_has_wildcard("sr*c/a.c"));
    EXPECT_FALSE(path_has_wildcard(""));
}

TEST_F(PathTest, LengthOf384IsRefused) {
    // The limit is exclusive: kPathMax - 1 characters pass and kPathMax characters are refused.
    const std::string fits(kPathMax - 1, 'p');
    EXPECT_EQ(FRAME_GUARD([&] { path_check_length(fits.c_str()); }), 0);

    const std::string too_long(kPathMax, 'p');
    // Cleared first so that the checks below can't pass on an older error. The guard returns just
    // the code; id, exit code and text stay pending until they are cleared.
    error_pending_clear();
    EXPECT_EQ(FRAME_GUARD([&] { path_check_length(too_long.c_str()); }), UNWIND_ERROR);
    EXPECT_EQ(error_pending_id(), 1028);
    EXPECT_EQ(error_pending_exit_code(), 2);
    EXPECT_NE(strstr(error_pending(false), too_long.c_str()), nullptr);
    error_pending_clear();
}

TEST_F(PathTest, ComponentValidity) {
    // Blanks are allowed inside or at the front, but a name of blanks alone is not. Wildcards and
    // the pipe pass here, though name_plain refuses wildcards. Control characters and both kinds
    // of slash are refused.
    for (const char* valid : {"a", "a b", " a", "log 12:30", "a|b", "?*\"<>", "...", "\xc3\xa9"})
        EXPECT_TRUE(name_valid_component(valid)) << valid;
    for (const char* invalid : {"", ".", "..", "   ", "a\tb", "a/b", "a\\b", "\x1f"})
        EXPECT_FALSE(name_valid_component(invalid)) << invalid;
}

TEST_F(PathTest, ArchivePathIsNormalized) {
    struct Case {
        const char* path;
        const char* stored;
    };
    // The stored form has no leading slash and ends in one: "/a/b" becomes "a/b/". The root and
    // the empty path both become the empty string, not "/".
    const Case cases[] = {
        {"", ""},         {"/", ""},        {"a", "a/"},
        {"/a/b", "a/b/"}, {"a/b/", "a/b/"}, {"a:b/c d", "a:b/c d/"},
    };
    for (const Case& c : cases) EXPECT_STREQ(name_archive_path(c.path), c.stored) << c.path;
}

TEST_F(PathTest, InvalidArchivePathIsError1029) {
    // Each path has a component that is empty, blank, a dot name or contains a backslash. One
    // leading slash may be dropped, so "//a" still starts with an empty component.
    for (const char* path : {"a/../b", "..", "//a", "a//b", "./a", "a/ /b", "a\\b/c"}) {
        error_pending_clear();
        EXPECT_EQ(FRAME_GUARD([&] { name_archive_path(path); }), UNWIND_ERROR) << path;
        EXPECT_EQ(error_pending_id(), 1029) << path;
        EXPECT_EQ(error_pending_exit_code(), 2) << path;
        // Stops the test before strstr could be handed a null pointer.
        ASSERT_NE(error_pending(false), nullptr);
        EXPECT_NE(strstr(error_pending(false), path), nullptr) << error_pending(false);
    }
    error_pending_clear();
}

TEST_F(PathDeathTest, InvalidArchivePathEndsTheRunWithExitCode2) {
    // The guard itself only returns the code; it is error_report that ends the process, with the
    // exit code of the pending error.
    EXPECT_EXIT(
        {
            if (FRAME_GUARD([] { name_archive_path("docs/../../etc"); }) != 0) error_report();
        },
        ::testing::ExitedWithCode(2), "docs/\\.\\./\\.\\./etc");
}

TEST_F(PathTest, PlainNamesPipesAndDots) {
    EXPECT_TRUE(name_plain("log 12:30.txt"));
    EXPECT_FALSE(name_plain(""));
    EXPECT_FALSE(name_plain("*.txt"));
    EXPECT_FALSE(name_plain("a?"));
    EXPECT_FALSE(name_plain("a\nb"));
    EXPECT_TRUE(name_has_pipe("a|b"));
    EXPECT_FALSE(name_has_pipe("ab"));

    // The extension is added only when the last component has no dot, so the dot in
    // "my.dir/backup" does not count.
    EXPECT_STREQ(name_default_ext("backup"), "backup.n");
    EXPECT_STREQ(name_default_ext("backup.arc"), "backup.arc");
    EXPECT_STREQ(name_default_ext("my.dir/backup"), "my.dir/backup.n");
    EXPECT_STREQ(name_add_dot("README"), "README.");
    EXPECT_STREQ(name_add_dot("a.b"), "a.b");
}

TEST_F(PathTest, VolumeNames) {
    struct Case {
        const char* archive;
        int index;
        const char* volume;
    };
    // The volume number is index + 1 and replaces the last extension. Index 98 gives "n99"; from
    // index 99 on, the n makes room for a third digit and the result is "100".
    const Case cases[] = {
        {"BACKUP.N", 0, "BACKUP.n01"},  {"BACKUP.N", 98, "BACKUP.n99"},
        {"BACKUP.N", 99, "BACKUP.100"}, {"BACKUP.N", 998, "BACKUP.999"},
        {"backup", 1, "backup.n02"},    {"v.1/backup", 0, "v.1/backup.n01"},
        {"a.tar.n", 4, "a.tar.n05"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(name_volume(c.archive, c.index), c.volume) << c.archive << " " << c.index;
}

TEST_F(PathDeathTest, VolumeIndexOutOfRangeIsAnInternalError) {
    // Index 999 would need number 1000, which no longer fits in three characters.
    EXPECT_EXIT(name_volume("BACKUP.N", 999), ::testing::ExitedWithCode(10), "path\\.cpp");
    EXPECT_EXIT(name_volume("BACKUP.N", -1), ::testing::ExitedWithCode(10), "path\\.cpp");
}

TEST_F(PathTest, ShortNames) {
    struct Case {
        const char* name;
        unsigned long number;
        bool strict;
        const char* short_name;
    };
    // The base has at most 8 characters including the "~number" suffix, so number 12 leaves 5
    // letters: "VERYL~12". Number 0 adds no suffix. Only the last dot separates the extension,
    // which is cut to 3 characters; earlier dots become underscores. An empty base turns into "_".
    // Strict mode replaces each non-ASCII byte, so the two-byte letter in "caf\xc3\xa9" gives two
    // underscores.
    const Case cases[] = {
        {"Long File Name.text", 1, false, "LONG_F~1.TEX"},
        {"readme", 0, false, "README"},
        {"abcdefghij", 0, false, "ABCDEFGH"},
        {".profile", 0, false, "_.PRO"},
        {"a.b.c", 0, false, "A_B.C"},
        {"name.", 0, false, "NAME"},
        {"verylongname.c", 12, false, "VERYL~12.C"},
        {"abc", 123456, false, "A~123456"},
        {"x[1];=,?.t*t", 0, false, "X_1_____.T_T"},
        {"a\"b\\c|d.e", 0, false, "A_B_C_D.E"},
        {"caf\xc3\xa9.txt", 0, false, "CAF\xc3\xa9.TXT"},
        {"caf\xc3\xa9.txt", 0, true, "CAF__.TXT"},
        {"dir.d/file.txt", 0, false, "FILE.TXT"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(name_short(c.name, c.number, c.strict), c.short_name) << c.name;
}

TEST_F(PathDeathTest, ShortNameSuffixLeavingNoBaseIsAnInternalError) {
    // "~1234567" already fills all 8 characters and leaves no room for the base.
    EXPECT_EXIT(name_short("abc", 1234567, false), ::testing::ExitedWithCode(10), "path\\.cpp");
}

TEST_F(PathTest, SplitTakesHeadComponentsAndTheNextOne) {
    struct Case {
        const char* path;
        int n;
        int result;
        const char* head;
        const char* tail;
    };
    // The tail is one component, not the rest: "a/b/c/d" with n = 2 gives "a/b" and "c". A slash
    // must follow the head, so "a/b" fails while "a/b/" succeeds with an empty tail.
    const Case cases[] = {
        {"a/b/c/d", 2, 0, "a/b", "c"}, {"/a/b/c/d", 2, 0, "a/b", "c"}, {"a/b/c", 0, 0, "", "a"},
        {"a/b/", 2, 0, "a/b", ""},     {"a/b/c", 2, 0, "a/b", "c"},    {"a/b", 2, -1, "-", "-"},
        {"", 1, -1, "-", "-"},
    };
    for (const Case& c : cases) {
        // The marker shows that a failed split leaves both outputs as they were.
        char unset[] = "-";
        char* head = unset;
        char* tail = unset;
        EXPECT_EQ(name_split(c.path, c.n, &head, &tail), c.result) << c.path << " " << c.n;
        EXPECT_STREQ(head, c.head) << c.path << " " << c.n;
        EXPECT_STREQ(tail, c.tail) << c.path << " " << c.n;
    }
}
