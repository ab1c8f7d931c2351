// The sl command on real temporary trees: what the scan selects (seen in the
// totals), the warnings for unused wildcards and for an empty scan, the stops
// for names and paths that cannot be stored, and files that cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// A tree to scan, with the configuration kept outside it.
class Tree {
  public:
    // A name ending in '/' becomes an empty directory, and any other name becomes a file holding
    // "data". back() needs a non-empty name, so the list must not contain an empty string.
    explicit Tree(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            if (name.back() == '/') {
                fs::create_directories(dir.file(name));
            } else {
                fs::create_directories(fs::path(dir.file(name)).parent_path());
                dir.write(name, "data");
            }
        }
        // The configuration sits in its own temporary directory. Inside the scanned one it would
        // match "*" and raise the file count by one.
        config.write("nux.cfg", "; test defaults\r\n");
    }
    // Options come by value, so adding NUX_CFG_FILE here never reaches the caller's copy. The
    // command runs with the tree as its working directory, so patterns and list file names in args
    // are relative to it.
    RunResult sl(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.env["NUX_CFG_FILE"] = config.file("nux.cfg");
        std::vector<std::string> argv = {"sl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_nux(argv, options, dir.path());
    }
    TempDir dir;

  private:
    TempDir config;
};

std::string totals(int directories, int files, int failed) {
    return "Total directories: " + std::to_string(directories) +
           "\nTotal files: " + std::to_string(files) +
           "\nTotal files failed to open: " + std::to_string(failed) + "\n";
}

// The size check must come first: for a text shorter than end the subtraction would wrap round,
// and compare would throw std::out_of_range.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The expected counts below rest on this layout: two files at the top, two in sub/, one in
// sub/deeper/ and one in other/, so six files and three directories. A name added here changes
// several cases.
const std::vector<std::string> kTree = {"a.c",     "b.txt",          "sub/c.c",
                                        "sub/e.h", "sub/deeper/d.c", "other/f.txt"};

struct SelectCase {
    const char* what;
    std::vector<std::string> args;
    int directories;
    int files;
    bool swap_in_tree = false;  // the swap file is created in the scanned directory
};

TEST(ScanLocked, TotalsShowWhatTheScanSelects) {
    const std::vector<SelectCase> cases = {
        {"no argument means *", {}, 0, 2},
        {"*.c without -r", {"*.c"}, 0, 1},
        {"*.c with -r", {"-r", "*.c"}, 3, 3},
        // sub/ is reached from the current directory first; read again, its
        // entries would clash and stop the command.
        {"nested argument directories", {"-r", "sub/*.h", "*.c"}, 3, 4},
        {"-x sub/ excludes the directory and all below", {"-r", "-xsub/", "*"}, 1, 3},
        {"-hbd0 keeps no directory but recurses", {"-r", "-hbd0", "*"}, 0, 6},
        {"the swap file is never listed", {"*"}, 0, 2, true},
    };
    for (const SelectCase& c : cases) {
        Tree tree(kTree);
        RunOptions options;
        // With TMPDIR set to the scanned directory the total must still be two, a.c and b.txt.
        if (c.swap_in_tree) options.env["TMPDIR"] = tree.dir.path();
        const RunResult r = tree.sl(c.args, options);
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.out << r.err;
        // The totals must follow "Scanning" directly and end the output, so a warning or a failed
        // file printed between them also fails the case.
        EXPECT_TRUE(ends_with(r.out, "Scanning \n" + totals(c.directories, c.files, 0)))
            << c.what << "\n"
            << r.out;
    }
}

TEST(ScanLocked, UnusedWildcardIsReportedWithExitCodeOne) {
    Tree tree(kTree);
    // "*.c" finds a.c and "*.zzz" finds nothing. The scan still completes, so the totals with one
    // file follow the warning.
    const RunResult r = tree.sl({"-hl", "*.c", "*.zzz"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("\nWARNING #307:\tWildcards do not match any files:\n\t\t*.zzz\n" +
                         totals(0, 1, 0)),
              std::string::npos)
        << r.out;

    const RunResult quiet = tree.sl({"*.c", "*.zzz"});
    EXPECT_EQ(quiet.exit_code, 0) << "reported only with -hl";
    EXPECT_EQ(quiet.out.find("WARNING"), std::string::npos) << quiet.out;
}

TEST(ScanLocked, NothingScannedIsAWarningWithExitCodeOne) {
    Tree tree(kTree);
    // When no pattern matches at all, the warning needs no -hl, and the command ends before it
    // prints totals.
    const RunResult r = tree.sl({"*.zzz"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nWARNING #300:\tNo files scanned\n");
    EXPECT_EQ(r.out.find("Total"), std::string::npos) << r.out;
}

TEST(ScanLocked, NameOrPathThatCannotBeStoredStopsTheCommand) {
    // The path has 200 + 1 + 170 + 1 + 20 = 392 characters. Each part stays below the 255 bytes
    // that common Linux file systems allow for one name, so the tree can be created and only the
    // whole path is too long.
    const std::string long_path =
        std::string(200, 'd') + "/" + std::string(170, 'e') + "/" + std::string(20, 'f');
    struct StopCase {
        std::vector<std::string> tree;
        std::vector<std::string> args;
        std::string error;
    };
    // A backslash is an ordinary character in a Linux file name, so the first tree can be built.
    // ok.txt beside it could be stored, yet the one bad name stops the whole command.
    const std::vector<StopCase> cases = {
        {{"ok.txt", "back\\slash.txt"},
         {"*.txt"},
         "ERROR #120:\tScanned filename \"back\\slash.txt\" can't be stored into archive\n"},
        {{long_path},
         {"-r", "*"},
         "ERROR #124:\tPath \"" + long_path + "\" is too long to be processed\n"},
    };
    for (const StopCase& c : cases) {
        Tree tree(c.tree);
        const RunResult r = tree.sl(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.error;
        EXPECT_EQ(r.err, "\n" + c.error);
        EXPECT_EQ(r.out.find("Total"), std::string::npos) << r.out;
    }
}

TEST(ScanLocked, FileThatCannotBeOpenedIsReportedAndListed) {
    Tree tree({"a.c", "locked.c", "b.txt"});
    const std::string locked = tree.dir.file("locked.c");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Mode 0 does not stop a process with root rights. The probe tries the open itself, because
    // the checks below make sense only where it fails.
    const int probe = open(locked.c_str(), O_RDONLY);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "this process opens files whatever their permissions (root)";
    }
    const RunResult r = tree.sl({"-lfailed.lst", "*.c"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Failed to open  locked.c\n"), std::string::npos) << r.out;
    // "*.c" selects a.c and locked.c. The locked file counts in both totals: two files found, one
    // of them failed.
    EXPECT_TRUE(ends_with(r.out, totals(0, 2, 1))) << r.out;
    EXPECT_EQ(tree.dir.read("failed.lst"), "locked.c\r\n");
}

TEST(ScanLocked, ExistingListFileIsOverwrittenOnlyWhenConfirmed) {
    Tree tree({"a.c", "list.lst"});
    tree.dir.write("list.lst", "old");
    struct Answer {
        std::string input;
        std::string content;
    };
    // Both answers use the same tree, so their order matters: "n" must leave "old" in place for
    // the second round, where "y" empties the file. It ends up empty because a.c, the only match,
    // can be opened and nothing is left to list.
    for (const Answer& a : {Answer{"n\n", "old"}, Answer{"y\n", ""}}) {
        RunOptions options;
        options.input = a.input;
        const RunResult r = tree.sl({"-llist.lst", "*.c"}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("\"list.lst\" exists, Overwrite? "), std::string::npos) << r.out;
        // Refusing the overwrite does not stop the scan: the totals and exit code 0 are the same
        // for both answers.
        EXPECT_TRUE(ends_with(r.out, totals(0, 1, 0))) << r.out;
        EXPECT_EQ(tree.dir.read("list.lst"), a.content) << a.input;
    }

    // A list file that does not exist is created empty without a question.
    const RunResult r = tree.sl({"-lnew.lst", "*.c"});
    EXPECT_EQ(r.out.find("Overwrite"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(tree.dir.file("new.lst")));
    EXPECT_EQ(tree.dir.read("new.lst"), "");
}

}  // namespace
