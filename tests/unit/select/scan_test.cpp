// The scan of file arguments on real temporary trees: which entries are kept,
// how directories are visited, the stored path prefixes, names that cannot be
// stored, special files, unreadable directories, removing a file from a
// result, and the size limit.
#include "select/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "patterns_fixture.h"
#include "run_program.h"
#include "runtime/frame.h"
#include "runtime/path.h"

namespace {

namespace fs = std::filesystem;

// Creates files (with `size` bytes) and directories (names ending in "/").
void make_tree(const std::string& root, const std::vector<std::string>& names, size_t size = 1) {
    // Parent directories are made on the way, so a list may name "sub/deeper/d.c" alone. A name
    // must not be empty, because back() is undefined on an empty string.
    for (const std::string& name : names) {
        const fs::path path = fs::path(root) / name;
        if (name.back() == '/') {
            fs::create_directories(path);
        } else {
            fs::create_directories(path.parent_path());
            // The stream is a temporary: it truncates an existing file, writes exactly `size`
            // bytes and closes at the end of the statement, so the size is settled before any scan
            // looks at it.
            std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        }
    }
}

// Runs the test body in `dir` so that arguments can be relative.
class InDirectory {
  public:
    // If the change of directory failed, relative arguments would be resolved somewhere else, so
    // the process stops instead of testing the wrong tree.
    explicit InDirectory(const std::string& dir) {
        if (getcwd(saved_, sizeof saved_) == nullptr || chdir(dir.c_str()) != 0) abort();
    }
    // The guard is a local of the test body and so goes before the fixture's `dir`: the process
    // has left the tree by the time that object is destroyed.
    ~InDirectory() {
        if (chdir(saved_) != 0) abort();
    }

  private:
    char saved_[4096];
};

// The tests fill this by position, as in {true, 0, {"*.c"}, {"sub/"}}, so the order of the fields
// is part of their meaning: recursion, path style, includes, excludes.
struct Args {
    bool recurse = false;
    int style = SCAN_PATH_NONE;
    std::vector<std::string> include;
    std::vector<std::string> exclude;
};

// Includes are added in the order given, which decides prefixes and directory order in some tests.
// The result outlives the closed Scan and belongs to the caller, who releases it with free_result;
// it is 0 when nothing was selected.
dbnode scan(const Args& args) {
    Scan* s = scan_open(args.recurse, args.style, false);
    for (const std::string& a : args.include) scan_add(s, a.c_str(), SCAN_INCLUDE);
    for (const std::string& a : args.exclude) scan_add(s, a.c_str(), SCAN_EXCLUDE);
    const dbnode result = scan_run(s);
    scan_close(s);
    return result;
}

// One kept entry, seen from the result.
struct Kept {
    // The dash keeps "no attribute" apart from a stored empty prefix, which is what path style 4
    // gives a file directly in the argument's directory.
    std::string prefix = "-";  // attribute 515, "-" when missing
    uint32_t attributes = 0;
    uint64_t size = 0;
};

// The result as directory text + name -> entry (directories end with "/"),
// after checking that every key is the name or directory text itself.
std::map<std::string, Kept> entries(dbnode result) {
    std::map<std::string, Kept> out;
    if (result == 0) return out;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result)) {
        // Each pass has its own scope for temporary strings, so they don't pile up over a large
        // result. The text is copied into a std::string first and stays valid after the scope
        // ends.
        ScopeGuard dir_scope;
        const std::string directory = dbex_attr_string(dir, kDbAttrText);
        EXPECT_EQ(dbex_key_string(dir, nullptr), directory);
        // This walk starts while the one over `result` is still under way, so it relies on each
        // node keeping its own iteration position.
        db_iter_start(dir);
        for (dbnode e = db_iter_next(dir); e != 0; e = db_iter_next(dir)) {
            ScopeGuard scope;
            const std::string name = scan_entry_name(e);
            EXPECT_EQ(dbex_key_string(e, nullptr), name);
            uint8_t record[kFileRecordSize];
            dbex_get_info(e, record);
            Kept k;
            k.attributes = record_get32(record, FREC_ATTRIBUTES);
            // Only the low 32 bits of the size are read, which is ample for the few bytes the test
            // files hold.
            k.size = record_get32(record, FREC_SIZE_LOW);
            if (const char* prefix = scan_entry_prefix(e)) k.prefix = prefix;
            const bool is_dir = (k.attributes & FATTR_DIRECTORY) != 0;
            out[directory + name + (is_dir ? "/" : "")] = k;
        }
    }
    return out;
}

// A set ignores the order of the result, which for names within a directory depends on how the
// file system lists them. Where order is the point of a test, directories() is used instead.
std::set<std::string> paths(dbnode result) {
    std::set<std::string> out;
    for (const auto& [path, kept] : entries(result)) out.insert(path);
    return out;
}

// The directory texts of the result in table order.
std::vector<std::string> directories(dbnode result) {
    std::vector<std::string> out;
    if (result == 0) return out;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result)) {
        ScopeGuard scope;
        out.push_back(dbex_attr_string(dir, kDbAttrText));
    }
    return out;
}

// Accepts 0, so a test can pass on whatever scan() gave it without checking for an empty
// selection.
void free_result(dbnode result) {
    if (result != 0) db_delete(result);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary directory.
class ScanTest : public SelectionTest {
  protected:
    TempDir dir;
};

struct SelectCase {
    const char* what;
    Args args;
    int attr_clear;  // -hb must-be-clear bits
    std::set<std::string> expected;
};

// One tree is scanned under different arguments and the full set of kept paths is compared, so an
// entry too many fails as surely as a missing one.
TEST_F(ScanTest, SelectsByPatternRecursionExclusionAndFilter) {
    make_tree(dir.path(), {"a.c", "b.txt", "sub/c.c", "sub/e.txt", "sub/deeper/d.c", "other/f.c",
                           "docs/readme.txt"});
    InDirectory here(dir.path());
    // Directories met during recursion are entries themselves, whether or not a pattern matches
    // inside: "*.c" with recursion keeps docs/ although readme.txt is left out. Without recursion,
    // "sub/" selects the files in it but not sub/deeper/.
    const std::vector<SelectCase> cases = {
        {"*.c alone", {false, 0, {"*.c"}, {}}, 0, {"a.c"}},
        {"*.c with -r",
         {true, 0, {"*.c"}, {}},
         0,
         {"a.c", "sub/", "sub/c.c", "sub/deeper/", "sub/deeper/d.c", "other/", "other/f.c",
          "docs/"}},
        {"a directory argument without -r", {false, 0, {"sub/"}, {}}, 0, {"sub/c.c", "sub/e.txt"}},
        {"-x sub/ drops the directory and everything below",
         {true, 0, {"*"}, {"sub/"}},
         0,
         {"a.c", "b.txt", "other/", "other/f.c", "docs/", "docs/readme.txt"}},
        {"-x *.txt in every directory",
         {true, 0, {"*"}, {"*.txt"}},
         0,
         {"a.c", "sub/", "sub/c.c", "sub/deeper/", "sub/deeper/d.c", "other/", "other/f.c",
          "docs/"}},
        {"-x sub/deeper/d.c names one file",
         {true, 0, {"sub/*.c"}, {"sub/deeper/d.c"}},
         0,
         {"sub/c.c", "sub/deeper/"}},
        {"-hbd0 drops directories but still recurses",
         {true, 0, {"*.c"}, {}},
         FATTR_DIRECTORY,
         {"a.c", "sub/c.c", "sub/deeper/d.c", "other/f.c"}},
    };
    for (const SelectCase& c : cases) {
        // Set anew for every case, including back to 0, so one case's filter can't reach the next.
        // It has to be in place before the scan runs.
        switch_settings().attr_clear = c.attr_clear;
        const dbnode result = scan(c.args);
        EXPECT_EQ(paths(result), c.expected) << c.what;
        free_result(result);
    }
}

// The result has two levels: docs/ may appear as an entry of its parent, but it gets no table of
// its own, since none of its files match. directories() looks at the tables only.
TEST_F(ScanTest, DirectoryWithoutSelectedFileIsNotInTheResult) {
    make_tree(dir.path(), {"a.c", "docs/readme.txt", "sub/c.c"});
    InDirectory here(dir.path());
    const dbnode result = scan({true, 0, {"*.c"}, {}});
    const std::vector<std::string> dirs = directories(result);
    // The empty text stands for the directory of an argument without a directory part, here "*.c".
    EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()), (std::set<std::string>{"", "sub/"}));
    free_result(result);

    // Nothing has to be released here, because the result is 0 and not an empty table.
    EXPECT_EQ(scan({false, 0, {"*.zzz"}, {}}), 0) << "nothing selected gives no result";
}

// The shorter directory is scanned first whatever the argument order; the
// nested one is reached by recursion and not read again (a second read would
// clash with the entries already kept).
TEST_F(ScanTest, NestedArgumentDirectoriesAreScannedOnceShorterFirst) {
    // d.txt matches none of the three patterns, which shows that reaching src/sub/ by recursion
    // doesn't select everything in it.
    make_tree(dir.path(), {"src/a.c", "src/sub/b.h", "src/sub/c.c", "src/sub/d.txt", "lib/e.h"});
    InDirectory here(dir.path());
    const dbnode result =
        scan({true, SCAN_PATH_RELATIVE, {"src/sub/*.h", "lib/*.h", "src/*.c"}, {}});
    // src/ and lib/ in the order they were given, src/sub/ through recursion from src/.
    EXPECT_EQ(directories(result), (std::vector<std::string>{"lib/", "src/", "src/sub/"}));
    const std::map<std::string, Kept> kept = entries(result);
    EXPECT_EQ(paths(result), (std::set<std::string>{"src/a.c", "src/sub/", "src/sub/b.h",
                                                    "src/sub/c.c", "lib/e.h"}));
    // b.h is selected by src/sub/*.h, c.c only by src/*.c.
    EXPECT_EQ(kept.at("src/sub/b.h").prefix, "");
    // The prefix is counted from the directory of the argument that selected the file: src/sub/
    // below src/ leaves "sub/", while b.h sits directly in its own argument's directory and gets
    // an empty prefix.
    EXPECT_EQ(kept.at("src/sub/c.c").prefix, "sub/");
    free_result(result);
}

struct PrefixCase {
    const char* what;
    Args args;
    std::map<std::string, std::string> expected;  // path -> stored prefix
};

// Each path is compared together with its prefix, so the table checks both the selection and the
// stored text.
TEST_F(ScanTest, StoredPathPrefixFollowsPathStyle) {
    make_tree(dir.path(), {"src/a.c", "src/sub/c.c", "src/sub/x.h"});
    InDirectory here(dir.path());
    const std::string abs = dir.path() + "/";
    // Cutting the first character removes the leading slash: "/tmp/x/" becomes "tmp/x/". This
    // needs an absolute path from the temporary directory.
    const std::string abs_no_root = abs.substr(1);
    const std::vector<PrefixCase> cases = {
        {"style 0 stores nothing",
         {true, SCAN_PATH_NONE, {"src/*.c"}, {}},
         {{"src/a.c", "-"}, {"src/sub/", "-"}, {"src/sub/c.c", "-"}}},
        {"style 4 below the argument's directory",
         {true, SCAN_PATH_RELATIVE, {"src/*.c"}, {}},
         {{"src/a.c", ""}, {"src/sub/", ""}, {"src/sub/c.c", "sub/"}}},
        {"style 8 with a relative directory keeps it whole",
         {true, SCAN_PATH_FULL, {"src/*.c"}, {}},
         {{"src/a.c", "src/"}, {"src/sub/", "src/"}, {"src/sub/c.c", "src/sub/"}}},
        {"style 8 drops a leading ./",
         {false, SCAN_PATH_FULL, {"./src/sub/*.c"}, {}},
         {{"./src/sub/c.c", "src/sub/"}}},
        {"style 8 drops the root of an absolute directory",
         {false, SCAN_PATH_FULL, {abs + "src/*.c"}, {}},
         {{abs + "src/a.c", abs_no_root + "src/"}}},
        {"style 4 with an absolute directory",
         {true, SCAN_PATH_RELATIVE, {abs + "src/*.c"}, {}},
         {{abs + "src/a.c", ""}, {abs + "src/sub/", ""}, {abs + "src/sub/c.c", "sub/"}}},
        {"the first argument's directory wins when both select a file",
         {true, SCAN_PATH_RELATIVE, {"src/sub/*", "src/*"}, {}},
         {{"src/a.c", ""}, {"src/sub/", ""}, {"src/sub/c.c", ""}, {"src/sub/x.h", ""}}},
        {"... and the other way round",
         {true, SCAN_PATH_RELATIVE, {"src/*", "src/sub/*"}, {}},
         {{"src/a.c", ""}, {"src/sub/", ""}, {"src/sub/c.c", "sub/"}, {"src/sub/x.h", "sub/"}}},
    };
    for (const PrefixCase& c : cases) {
        const dbnode result = scan(c.args);
        std::map<std::string, std::string> got;
        for (const auto& [path, kept] : entries(result)) got[path] = kept.prefix;
        EXPECT_EQ(got, c.expected) << c.what;
        free_result(result);
    }
}

TEST_F(ScanTest, NamesAreKeptAsTheyAre) {
    // Three names differ only in case, so the file system must tell case apart. The last name
    // contains wildcard characters, which have to be taken literally when they come from the disk
    // and not from an argument.
    make_tree(dir.path(), {"Read.me", "READ.ME", "read.me", "log 12:30.txt", "x\"y*z?|.txt"});
    InDirectory here(dir.path());
    const dbnode result = scan({false, SCAN_PATH_RELATIVE, {"*"}, {}});
    EXPECT_EQ(paths(result), (std::set<std::string>{"Read.me", "READ.ME", "read.me",
                                                    "log 12:30.txt", "x\"y*z?|.txt"}));
    // No pending message means that none of these names was even reported.
    EXPECT_EQ(error_pending(false), nullptr);
    free_result(result);
}

struct StopCase {
    const char* what;
    std::vector<std::string> tree;
    Args args;
    int message;
    std::string text;  // the pending text
};

TEST_F(ScanTest, NameThatCannotBeStoredOrPathTooLongStops) {
    // The parts add up to 200 + 1 + 170 + 1 = 372 characters, still below 384, and the file's 20
    // bring the path to 392. Each single name stays under the usual limit of 255 bytes, so the
    // tree itself can be created.
    const std::string long_dir = std::string(200, 'd') + "/" + std::string(170, 'e') + "/";
    const std::string long_file = long_dir + std::string(20, 'f');
    const std::vector<StopCase> cases = {
        {"a backslash in a selected name",
         {"ok.txt", "back\\slash.txt"},
         {false, 0, {"*.txt"}, {}},
         1024,
         "Scanned filename \"back\\slash.txt\" can't be stored into archive"},
        {"a path of 384 characters or more",
         {long_file},
         {true, 0, {"*"}, {}},
         1028,
         "Path \"" + long_file + "\" is too long to be processed"},
    };
    for (const StopCase& c : cases) {
        // Each case has its own tree. The directory guard is declared after it and therefore
        // leaves the tree before `tree` is destroyed.
        TempDir tree;
        make_tree(tree.path(), c.tree);
        InDirectory here(tree.path());
        // Cleared for every case, so that a message from the previous one can't satisfy the checks
        // below.
        error_pending_clear();
        // The scan doesn't return here: it unwinds to the guard, which yields the kind of
        // unwinding. So there is no result to release.
        EXPECT_EQ(FRAME_GUARD([&] { scan(c.args); }), UNWIND_ERROR) << c.what;
        EXPECT_EQ(error_pending_id(), c.message) << c.what;
        EXPECT_EQ(error_pending(false), c.text) << c.what;
    }
    // Not selected, the name is no trouble.
    TempDir tree;
    // The backslash is a problem only once a pattern selects the name; here "*.txt" passes over
    // back\slash.dat and the scan ends normally.
    make_tree(tree.path(), {"ok.txt", "back\\slash.dat"});
    InDirectory here(tree.path());
    const dbnode result = scan({false, 0, {"*.txt"}, {}});
    EXPECT_EQ(paths(result), (std::set<std::string>{"ok.txt"}));
    free_result(result);
}

TEST_F(ScanTest, LinksToFilesAreFilesOtherSpecialEntriesAreLeftOut) {
    make_tree(dir.path(), {"target.txt", "sub/inner.txt"});
    // Replaces the single byte from make_tree with 12, a size that differs from the 10 characters
    // of the link text "target.txt".
    std::ofstream(dir.file("target.txt"), std::ios::binary) << "twelve bytes";
    InDirectory here(dir.path());
    ASSERT_EQ(symlink("target.txt", "file_link"), 0);
    ASSERT_EQ(symlink("sub", "dir_link"), 0);
    // Neither this link nor the next can be resolved: one names a file that doesn't exist, the
    // other leads back to itself.
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    ASSERT_EQ(symlink("self", "self"), 0);
    ASSERT_EQ(symlink("..", "sub/up"), 0);  // a loop back to the top
    ASSERT_EQ(mkfifo("fifo", 0644), 0);

    // Links to directories are neither kept nor followed. Following sub/up would lead from sub/ to
    // the top and into sub/ again without end.
    const dbnode result = scan({true, 0, {"*"}, {}});
    const std::map<std::string, Kept> kept = entries(result);
    EXPECT_EQ(paths(result),
              (std::set<std::string>{"target.txt", "file_link", "sub/", "sub/inner.txt"}));
    // The assertion comes first because at() throws when the key is missing.
    ASSERT_TRUE(kept.count("file_link"));
    // 12 is the size of the target, so the entry was read through the link; the link itself would
    // measure 10.
    EXPECT_EQ(kept.at("file_link").size, 12u);
    EXPECT_EQ(kept.at("file_link").attributes & FATTR_DIRECTORY, 0u);
    free_result(result);
}

TEST_F(ScanTest, MissingDirectoryGivesNoEntriesAndTheScanGoesOn) {
    make_tree(dir.path(), {"a.c"});
    InDirectory here(dir.path());
    // The bad argument comes first, so a.c can be found only if the scan carries on after it.
    const dbnode result = scan({false, 0, {"missing/*.c", "*.c"}, {}});
    EXPECT_EQ(paths(result), (std::set<std::string>{"a.c"}));
    EXPECT_EQ(error_pending_id(), 1022) << "the reason is left pending";
    free_result(result);
}

TEST_F(ScanTest, UnreadableDirectoryGivesNoEntriesAndTheScanGoesOn) {
    make_tree(dir.path(), {"a.c", "locked/b.c", "open/c.c"});
    InDirectory here(dir.path());
    ASSERT_EQ(chmod("locked", 0), 0);
    // Mode 0 doesn't stop a process with root's rights. The test therefore tries to list the
    // directory itself and is skipped if that works, since nothing would be unreadable.
    if (DIR* listing = opendir("locked")) {
        closedir(listing);
        chmod("locked", 0755);
        GTEST_SKIP() << "this process lists directories whatever their permissions (root)";
    }
    const dbnode result = scan({true, 0, {"*.c"}, {}});
    // Restored before the checks, because a directory of mode 0 can't be listed or emptied by an
    // ordinary user afterwards.
    chmod("locked", 0755);
    // locked/ is still kept, as its entry comes from listing the parent; only its contents are
    // missing.
    EXPECT_EQ(paths(result), (std::set<std::string>{"a.c", "locked/", "open/", "open/c.c"}));
    free_result(result);
}

// Removal goes by which file a name leads to and not by its text. The entries that stay keep the
// spelling they were scanned with.
TEST_F(ScanTest, RemoveFileMatchesAnySpellingOfTheSameFile) {
    make_tree(dir.path(), {"a.c", "b.c", "sub/a.c"});
    InDirectory here(dir.path());
    const std::string abs = dir.path() + "/";
    struct RemoveCase {
        const char* what;
        std::vector<std::string> include;
        std::string name;
        std::set<std::string> left;
    };
    const std::vector<RemoveCase> cases = {
        {"relative name", {"*.c"}, "a.c", {"b.c"}},
        {"absolute name", {"*.c"}, abs + "a.c", {"b.c"}},
        {"name through . and ..", {"*.c"}, "./sub/../a.c", {"b.c"}},
        {"scanned with an absolute directory", {abs + "*.c"}, "a.c", {abs + "b.c"}},
        {"the same directory scanned under two spellings",
         {"*.c", "./*.c"},
         "a.c",
         {"b.c", "./b.c"}},
        {"only the named directory's file", {"*.c", "sub/*.c"}, "sub/a.c", {"a.c", "b.c"}},
        {"a name that is not in the result", {"*.c"}, "c.c", {"a.c", "b.c"}},
    };
    for (const RemoveCase& c : cases) {
        // Removal changes the result in place, so every case needs a fresh scan.
        const dbnode result = scan({false, 0, c.include, {}});
        scan_remove_file(result, c.name.c_str());
        EXPECT_EQ(paths(result), c.left) << c.what;
        free_result(result);
    }

    // A directory left without entries goes too.
    const dbnode result = scan({false, 0, {"*.c", "sub/*.c"}, {}});
    // a.c is the only entry from sub/, so its table disappears and just the one with the empty
    // text is left.
    scan_remove_file(result, "sub/a.c");
    EXPECT_EQ(directories(result), (std::vector<std::string>{""}));
    free_result(result);
}

TEST_F(ScanTest, SwapFileIsFoundAndRemoved) {
    const char* swap = virt_swap_name();
    ASSERT_NE(swap, nullptr);
    const dbnode result = scan({false, 0, {swap}, {}});
    ASSERT_EQ(paths(result), (std::set<std::string>{swap})) << "the scan sees the swap file";
    scan_remove_file(result, swap);
    // Removing the last file leaves an empty table, not 0, so the result still has to be released.
    EXPECT_EQ(dbex_node_count(result), 0);
    free_result(result);
}

TEST_F(ScanTest, SizeLimitLeavesOutLargerFilesAndRecordsThem) {
    // The sizes sit on both sides of the limit: 10 bytes equals it and is kept, 11 is one over and
    // is left out. The limit filters files only, so sub/ stays although its one file is skipped.
    make_tree(dir.path(), {"small.bin"}, 10);
    make_tree(dir.path(), {"big.bin", "sub/big2.bin"}, 11);
    InDirectory here(dir.path());
    EXPECT_EQ(scan_size_skipped(), 0);
    scan_set_size_limit(10);
    const dbnode result = scan({true, 0, {"*"}, {}});
    EXPECT_EQ(paths(result), (std::set<std::string>{"small.bin", "sub/"}));
    std::set<std::string> skipped;
    const dbnode list = scan_size_skipped();
    ASSERT_NE(list, 0);
    // The skipped files are stored under the keys 1 to n, so the loop starts at 1 and includes the
    // count itself.
    for (uint32_t i = 1; i <= static_cast<uint32_t>(dbex_node_count(list)); ++i) {
        ScopeGuard scope;
        const dbnode item = db_find(list, i, nullptr, 0);
        ASSERT_NE(item, 0) << i;
        skipped.insert(dbex_attr_string(item, kDbAttrText));
    }
    EXPECT_EQ(skipped, (std::set<std::string>{"big.bin", "sub/big2.bin"}));
    free_result(result);

    // Clearing the limit also drops the list, so `list` must not be used from here on. It is not
    // deleted by the test, unlike the list from scan_unused.
    scan_clear_size_limit();
    EXPECT_EQ(scan_size_skipped(), 0);
    const dbnode all = scan({true, 0, {"*"}, {}});
    EXPECT_EQ(paths(all), (std::set<std::string>{"small.bin", "big.bin", "sub/", "sub/big2.bin"}));
    free_result(all);
}

TEST_F(ScanTest, UnusedArgumentsAreReturnedWhenAskedFor) {
    make_tree(dir.path(), {"a.c", "sub/b.h"});
    InDirectory here(dir.path());
    // The last argument asks for unused arguments to be recorded. It is given when the scan is
    // opened, before any argument is added.
    Scan* s = scan_open(true, SCAN_PATH_NONE, true);
    for (const char* a : {"*.c", "*.zzz", "sub/", "nothing/"}) scan_add(s, a, SCAN_INCLUDE);
    // The result is released first, which shows that the list of unused arguments doesn't depend
    // on it.
    free_result(scan_run(s));
    const dbnode unused = scan_unused(s);
    ASSERT_NE(unused, 0);
    std::set<std::string> texts;
    db_iter_start(unused);
    for (dbnode item = db_iter_next(unused); item != 0; item = db_iter_next(unused)) {
        ScopeGuard scope;
        texts.insert(dbex_attr_string(item, kDbAttrText));
    }
    // "sub/" counts as used because it selects sub/b.h, though it is no file pattern; the two
    // arguments left selected nothing.
    EXPECT_EQ(texts, (std::set<std::string>{"*.zzz", "nothing/"}));
    // The caller owns this list and deletes it separately from the scan.
    db_delete(unused);
    scan_close(s);

    Scan* quiet = scan_open(false, SCAN_PATH_NONE, false);
    scan_add(quiet, "*.zzz", SCAN_INCLUDE);
    EXPECT_EQ(scan_run(quiet), 0);
    EXPECT_EQ(scan_unused(quiet), 0) << "not recorded without -hl";
    scan_close(quiet);
}

TEST_F(ScanTest, TrailingBlanksAreDroppedAndBlankArgumentsIgnored) {
    make_tree(dir.path(), {"a.c", "b.h"});
    InDirectory here(dir.path());
    Scan* s = scan_open(false, SCAN_PATH_NONE, false);
    // A false return says that the argument was ignored. This holds for includes and excludes, and
    // for a text of blanks as well as an empty one.
    EXPECT_FALSE(scan_add(s, "   ", SCAN_INCLUDE));
    EXPECT_FALSE(scan_add(s, "", SCAN_EXCLUDE));
    // If the two blanks stayed in the pattern, it would ask for names ending in them and a.c would
    // not be selected.
    EXPECT_TRUE(scan_add(s, "*.c  ", SCAN_INCLUDE));
    const dbnode result = scan_run(s);
    EXPECT_EQ(paths(result), (std::set<std::string>{"a.c"}));
    free_result(result);
    scan_close(s);
}

}  // namespace
