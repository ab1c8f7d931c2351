// e, x and t in whole runs, on archives that archive_maker builds with real
// solid and version blocks from real files, hostile ones included: paths
// that try to leave the output directory, links and FIFOs planted on the
// way, entries whose data disagrees with their records, damaged blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSourceTime = 1600000000;  // 2020-09-13

// The mask can be read only by setting it, so it is 022 for a moment and then put back. It belongs
// to the whole process: a file created by another thread in between would get the wrong bits.
mode_t umask_now() {
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// Every test gets its own fixture object and so its own directory, to which all names in the
// helpers are relative. The usual order is to write source files, build the archive from them, run
// the program in that directory and then look at what is on disk.
class Extract : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.file(name); }

    // Missing parent directories are made first. The stream is a temporary that closes at the end
    // of the statement, so the content is written out before the next program starts.
    void write(const std::string& name, const std::string& content) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so comparing with known content also proves that
    // the file is there, but an empty result would not prove that it is empty.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Describes a link itself, not what it points to. On failure the test is marked as failed and
    // the zeroed struct comes back, so a caller's check of the file type fails as well.
    struct stat lstat_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(lstat(path(name).c_str(), &st), 0) << name;
        return st;
    }
    // Unlike fs::exists, this also finds a link whose target is missing, so a leftover dangling
    // link is not mistaken for an absent file.
    bool exists(const std::string& name) const {
        struct stat st {};
        return lstat(path(name).c_str(), &st) == 0;
    }
    // Sets the access and modification times to the same value, on a link itself if the name is
    // one. A failed ASSERT leaves only this helper; the calling test runs on.
    void set_times(const std::string& name, int64_t seconds, long nanoseconds = 0) const {
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }

    // Runs archive_maker on `script` (lines joined with newlines), making or
    // updating arc.nux.
    RunResult make(const std::vector<std::string>& script,
                   const std::vector<std::string>& switches = {}) const {
        std::string text;
        for (const std::string& line : script) text += line + "\n";
        // The script and the archive land in the test directory, so both show up in tree(). A
        // snapshot meant for comparison has to be taken after the build.
        write("script", text);
        std::vector<std::string> args = {"script", "a", "arc.nux"};
        args.insert(args.end(), switches.begin(), switches.end());
        return run_program(test_program_path("archive_maker"), args, {}, dir_.path());
    }
    // For archives that must come out well; a test that expects the maker to fail calls make()
    // instead. The ASSERT returns only from here, so after a failed build the test still goes on
    // to its own checks.
    void build(const std::vector<std::string>& script) const {
        const RunResult r = make(script);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    // The input supplies the answers to the program's questions, one a line. The run starts in the
    // test directory, so "-oout" means the directory out below it.
    RunResult nux(const std::vector<std::string>& args, const std::string& input = "") const {
        RunOptions options;
        options.input = input;
        return run_nux(args, options, dir_.path());
    }

    // Every name below the test directory, links not followed.
    std::set<std::string> tree() const {
        // The iterator does not enter linked directories by default, so the walk stays below the
        // test directory. The set holds names only: two equal snapshots show that nothing was
        // added or removed, not that contents are the same.
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
            names.insert(fs::relative(e.path(), dir_.path()).string());
        return names;
    }
    // Leftover temporary files anywhere below the test directory.
    bool temporaries_left() const {
        // The name has to begin with ".nux", so arc.nux itself does not count as a leftover.
        for (const std::string& name : tree())
            if (fs::path(name).filename().string().rfind(".nux", 0) == 0) return true;
        return false;
    }

    TempDir dir_;
};

// Builds one script line, with tabs between its fields. The source is a path on disk with slashes;
// the stored path separates directories with backslashes, so "sub\b.txt" comes out as sub/b.txt.
std::string file_line(const std::string& source, const std::string& stored) {
    return "file\t" + source + "\t" + stored;
}

// A stored path that leaves, or could leave, the output directory stops the
// run with 1029 before anything is written, whatever the command.
TEST_F(Extract, HostileStoredPathsStopTheRunAndWriteNothing) {
    // shown is the path as the error message must quote it; nullptr leaves the quoted text
    // unchecked.
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The paths cover climbing out at once, climbing out after going down (one level down, two
    // up), a leading separator, and empty or dot parts. A slash is refused because it separates
    // directories on disk but not in a stored path. The control characters must be shown as
    // question marks.
    const Case cases[] = {
        {"..\\evil.txt", "..\\evil.txt"},
        {"\\evil.txt", "\\evil.txt"},
        {"sub\\..\\..\\evil.txt", nullptr},
        {"sub\\\\evil.txt", nullptr},
        {"a%07%1B[31m.txt", "a??[31m.txt"},
        {"a/evil.txt", "a/evil.txt"},
        {".", nullptr},
        {"sub\\.\\evil.txt", nullptr},
        {"evil.txt\\", nullptr},
        {"..", nullptr},
    };
    // The harmless file is stored before the hostile one. A program that checked each path only on
    // reaching it would already have written out/good.txt, and the comparison of names would show
    // it.
    write("src/good.txt", "good");
    write("src/evil.txt", "evil");
    write("out/keep", "");
    for (const Case& c : cases) {
        for (const char* command : {"x", "e"}) {
            SCOPED_TRACE(std::string(command) + " " + c.stored);
            // The maker updates an archive that exists, so without this the entries of the
            // previous case would still be in it.
            fs::remove(path("arc.nux"));
            build({file_line("src/good.txt", "good.txt"), file_line("src/evil.txt", c.stored)});
            const std::set<std::string> before = tree();
            const RunResult r = nux({command, "arc.nux", "-oout", "-y"});
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_NE(r.err.find("Path within archive \""), std::string::npos) << r.err;
            if (c.shown != nullptr) {
                EXPECT_NE(r.err.find(std::string("\"") + c.shown + "\" is not valid"),
                          std::string::npos)
                    << r.err;
            }
            // The stored name with %1B must not bring an escape character to the terminal through
            // either stream.
            EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
            EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
            EXPECT_EQ(tree(), before);
            // tree() sees only what lies below the test directory, so the directory above it is
            // looked at separately.
            EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / "evil.txt"));
        }
    }
}

// A link planted at the target is replaced, never written through.
TEST_F(Extract, LinkOrFifoAtTheTargetIsReplacedNotFollowed) {
    write("src/a.txt", "archived");
    build({file_line("src/a.txt", "a.txt")});
    write("victim", "precious");
    fs::create_directories(path("out"));
    for (const char* kind : {"link", "dangling", "fifo"}) {
        SCOPED_TRACE(kind);
        // Both a link and a FIFO can be made only where the name is free. Removing a link takes
        // away the link alone, so victim is still there for the later checks.
        fs::remove(path("out/a.txt"));
        if (std::string(kind) == "link") {
            // A relative target counts from the directory that holds the link, so from out this
            // names victim in the test directory.
            fs::create_symlink("../victim", path("out/a.txt"));
        } else if (std::string(kind) == "dangling") {
            fs::create_symlink("../made-through-link", path("out/a.txt"));
        } else {
            // Opening a FIFO just for writing waits until someone reads from it. A program that
            // opened the target itself instead of replacing it would hang here.
            ASSERT_EQ(mkfifo(path("out/a.txt").c_str(), 0600), 0);
        }
        const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // lstat reports the entry itself, so a link left in place fails here even if it leads to a
        // regular file with the right content.
        EXPECT_TRUE(S_ISREG(lstat_of("out/a.txt").st_mode));
        EXPECT_EQ(read("out/a.txt"), "archived");
        EXPECT_EQ(read("victim"), "precious");
        EXPECT_FALSE(exists("made-through-link"));
    }
}

// A link at a parent directory is not followed: that file is skipped with
// the can't-open message, the others are extracted.
TEST_F(Extract, LinkAtAParentDirectorySkipsTheFile) {
    write("src/sub/b.txt", "below");
    write("src/c.txt", "beside");
    build({file_line("src/sub/b.txt", "sub\\b.txt"), file_line("src/c.txt", "c.txt")});
    fs::create_directories(path("elsewhere"));
    fs::create_directories(path("out"));
    // The link leads to a directory that exists, so writing through it would succeed. Only a
    // refusal to follow it keeps elsewhere empty.
    fs::create_directory_symlink("../elsewhere", path("out/sub"));
    const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
    // A file skipped in this way does not change the exit code; the two lines of output are the
    // only sign of it.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Can't open \"out/sub/b.txt\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Skipped  sub/b.txt\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(path("elsewhere")));
    EXPECT_EQ(read("out/c.txt"), "beside");
    EXPECT_FALSE(temporaries_left());
}

// An entry whose data is longer or shorter than its record says is damaged:
// nothing of it is left, and a file it would replace survives.
TEST_F(Extract, SizeThatDisagreesWithTheDataLeavesNoFile) {
    write("src/big.txt", std::string(5000, 'b'));
    // The data is 5000 bytes long, so the recorded sizes become 4999, 5001, 0 and 105000: one byte
    // off on either side, an entry that claims to be empty, and one that claims far more than
    // there is.
    for (const char* delta : {"-1", "1", "-5000", "100000"}) {
        SCOPED_TRACE(delta);
        fs::remove(path("arc.nux"));
        fs::remove_all(path("out"));
        build({file_line("src/big.txt", "big.txt"), std::string("size\tbig.txt\t") + delta});
        RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("Bad data to decompress"), std::string::npos) << r.err;
        EXPECT_FALSE(exists("out/big.txt"));
        EXPECT_FALSE(temporaries_left());

        // The same archive once more, now with a file in the way. The error shows only while the
        // data is unpacked, so the old file must stay until the new one has proved complete.
        write("out/big.txt", "original");
        r = nux({"x", "arc.nux", "-oout", "-y"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(read("out/big.txt"), "original");
        EXPECT_FALSE(temporaries_left());

        // A test writes no files but must find the same disagreement, and it may not end with the
        // message of success.
        r = nux({"t", "arc.nux"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out.find("Everything is ok"), std::string::npos);
    }
}

TEST_F(Extract, DamagedBlockNeverReplacesTheFileOnDisk) {
    write("src/a.txt", "archived contents");
    // The check line makes the stored checksum disagree with intact data. That ends with exit code
    // 3, where a wrong size gives 2.
    build({file_line("src/a.txt", "a.txt"), "check\ta.txt"});
    write("out/a.txt", "original");
    const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("CRC check failed"), std::string::npos) << r.err;
    EXPECT_EQ(read("out/a.txt"), "original");
    EXPECT_FALSE(temporaries_left());
}

// Damaged bytes inside a block's compressed data: whatever the decoder makes
// of them, the file on disk stays as it was.
TEST_F(Extract, CorruptedBlockBytesLeaveTheOriginal) {
    std::string text;
    // The numbers jump about, 0, 919, 838 and so on, and repeat only after 1000 lines. The text
    // therefore does not shrink to almost nothing, and the bytes overwritten below fall inside its
    // compressed data.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    write("src/a.txt", text);
    build({file_line("src/a.txt", "a.txt")});
    // Opening for both reading and writing keeps the contents; opening for writing alone would
    // empty the archive. The two bytes go to offsets 264 and 265, and the close brings them to
    // disk before the run.
    std::fstream arc(path("arc.nux"), std::ios::in | std::ios::out | std::ios::binary);
    arc.seekp(64 + 200);
    arc.put('\x55');
    arc.put('\xAA');
    arc.close();
    write("out/a.txt", "original");
    const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
    // Either code is right: the decoder may find the bytes impossible, which ends with 2, or
    // unpack them to wrong data that then fails the checksum, which ends with 3.
    EXPECT_TRUE(r.exit_code == 2 || r.exit_code == 3) << r.exit_code << r.out << r.err;
    EXPECT_EQ(read("out/a.txt"), "original");
    EXPECT_FALSE(temporaries_left());
}

// -jr skips the damaged block's unfinished files, reports them, goes on with
// the next block and ends with exit code 3, never "Everything is ok".
TEST_F(Extract, SkippingDamageGoesOnWithTheNextBlock) {
    write("src/a.txt", "first");
    write("src/b.txt", "second");
    write("src/c.txt", "third");
    // The "block" line puts c.txt in a block of its own. Only a.txt has its checksum spoiled, but
    // b.txt shares its block and is lost with it, so both are reported and one file remains.
    build({file_line("src/a.txt", "a.txt"), file_line("src/b.txt", "b.txt"), "block",
           file_line("src/c.txt", "c.txt"), "check\ta.txt"});
    RunResult r = nux({"x", "arc.nux", "-oout", "-y", "-jr"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.out.find("Damaged archive data encountered. Trying to skip damaged file(s)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Extracted file \"a.txt\" is damaged\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Extracted file \"b.txt\" is damaged\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total files extracted: 1\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("out/a.txt"));
    EXPECT_FALSE(exists("out/b.txt"));
    EXPECT_EQ(read("out/c.txt"), "third");
    EXPECT_FALSE(temporaries_left());

    // A test with the same switch also passes over the first block and counts only c.txt. Getting
    // to the end is no success: exit code 3 stays and the closing message is missing.
    r = nux({"t", "arc.nux", "-jr"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.out.find("Damaged archive data encountered"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total files tested: 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Everything is ok"), std::string::npos) << r.out;
}

TEST_F(Extract, ExtractDropsStoredDirectoriesAndXKeepsThem) {
    write("src/dir/sub/f.txt", "deep");
    write("src/top.txt", "top");
    // Directories are entries of their own here, so x counts four: two directories and two files.
    // With e the directories are dropped and only the two files count.
    build({file_line("src/dir", "dir"), file_line("src/dir/sub", "dir\\sub"),
           file_line("src/dir/sub/f.txt", "dir\\sub\\f.txt"), file_line("src/top.txt", "top.txt")});
    RunResult r = nux({"x", "arc.nux", "-ox", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("x/dir/sub/f.txt"), "deep");
    EXPECT_EQ(read("x/top.txt"), "top");
    EXPECT_NE(r.out.find("Extracting  dir/sub/f.txt  to  x/dir/sub/f.txt\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Total files extracted: 4\n"), std::string::npos) << r.out;

    r = nux({"e", "arc.nux", "-oe", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("e/f.txt"), "deep");
    EXPECT_EQ(read("e/top.txt"), "top");
    // The file from dir/sub lands directly in e, and not even an empty directory may be left from
    // its stored path.
    EXPECT_EQ(tree().count("e/dir"), 0u);
    EXPECT_NE(r.out.find("Total files extracted: 2\n"), std::string::npos) << r.out;

    // Without -o the current directory is the output directory.
    fs::remove_all(path("src"));
    // A pattern without a directory also matches files in stored subdirectories, so *.txt brings
    // back dir/sub/f.txt. With no output directory the line shows the name alone, without the part
    // that begins with "to".
    r = nux({"x", "arc.nux", "-y", "*.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("dir/sub/f.txt"), "deep");
    EXPECT_NE(r.out.find("Extracting  top.txt\n"), std::string::npos) << r.out;
}

// A file changed in chapters 1 and 3 comes back twice under chapter
// directories; a file unchanged since chapter 1 only under (1).
TEST_F(Extract, ChapterRangeWritesChapterDirectories) {
    write("v1", "version one");
    write("v3", "version three");
    write("same", "unchanged");
    // Chapter 1 holds both files, chapter 2 changes nothing and chapter 3 replaces doc.txt. The
    // range must therefore make no directory (2) and must not repeat same.txt under (3).
    build({file_line("v1", "doc.txt"), file_line("same", "same.txt"), "commit", "chapter", "commit",
           "chapter", file_line("v3", "doc.txt")});
    RunResult r = nux({"x", "arc.nux", "-jb1-3", "-oout", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Chapter range selected: 1-3\n"), std::string::npos) << r.out;
    EXPECT_EQ(read("out/(1)/doc.txt"), "version one");
    EXPECT_EQ(read("out/(3)/doc.txt"), "version three");
    EXPECT_EQ(read("out/(1)/same.txt"), "unchanged");
    EXPECT_EQ(tree().count("out/(2)"), 0u);
    EXPECT_EQ(tree().count("out/(3)/same.txt"), 0u);

    // A single chapter gives the state as it was then, not just its changes: chapter 2 changed
    // nothing but still yields both files, with doc.txt as chapter 1 left it. No chapter directory
    // is added.
    r = nux({"x", "arc.nux", "-jb2", "-ochapter2", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("chapter2/doc.txt"), "version one");
    EXPECT_EQ(read("chapter2/same.txt"), "unchanged");

    // Without a chapter switch the newest state is extracted, here chapter 3.
    r = nux({"x", "arc.nux", "-ocurrent", "-y"});
    EXPECT_NE(r.out.find("Current chapter: 3\n"), std::string::npos) << r.out;
    EXPECT_EQ(read("current/doc.txt"), "version three");
}

// -n, -u and -f print why a file is skipped, its path in 20 columns, and
// leave it alone.
TEST_F(Extract, ExistingFileRulesPrintTheirLinesAndLeaveFilesAlone) {
    write("src/a.txt", "archived");
    set_times("src/a.txt", kSourceTime);
    build({file_line("src/a.txt", "a.txt")});
    // States of the file on disk compared with the archived one. The trace prints them as numbers
    // from 0, so a failure "-f 3" means -f with a newer file.
    enum Disk { missing, older, same, newer, same_time_other_size };
    struct Case {
        const char* option;
        Disk disk;
        const char* line;  // nullptr: extracted
    };
    // Plain -u and -f replace only older files, and -f also refuses to create a missing one. A 1
    // after -u turns the comparison round, so only newer files are replaced. With a 2 any
    // difference counts, in time or in size, which is why -f2 replaces even a newer file.
    const Case cases[] = {
        {"-n", same, "out/a.txt             exists, Skipped  a.txt\n"},
        {"-n", missing, nullptr},
        {"-f", missing, "out/a.txt             does not exist, Skipped  a.txt\n"},
        {"-f", older, nullptr},
        {"-f", newer, "out/a.txt             is same or newer, Skipped  a.txt\n"},
        {"-u", missing, nullptr},
        {"-u", same, "out/a.txt             is same or newer, Skipped  a.txt\n"},
        {"-u", older, nullptr},
        {"-u1", newer, nullptr},
        {"-u1", older, "out/a.txt             is same or older, Skipped  a.txt\n"},
        {"-u2", same, "out/a.txt             is same, Skipped  a.txt\n"},
        {"-u2", same_time_other_size, nullptr},
        {"-f2", newer, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.disk));
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        // "ondisk!!" has 8 characters like "archived", so in the other states only the time
        // differs; "other size" has 10 and differs in size alone.
        const std::string on_disk = c.disk == same_time_other_size ? "other size" : "ondisk!!";
        if (c.disk != missing) {
            write("out/a.txt", on_disk);
            // The file is put 100 seconds before or after the archived time. Both same and
            // same_time_other_size get offset 0.
            const int64_t offset = c.disk == older ? -100 : c.disk == newer ? 100 : 0;
            set_times("out/a.txt", kSourceTime + offset);
        }
        const RunResult r = nux({"x", "arc.nux", "-oout", "-y", c.option});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (c.line != nullptr) {
            // The line break in front pins the message to the start of a line, so nothing may be
            // printed before the path.
            EXPECT_NE(r.out.find(std::string("\n") + c.line), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Total files extracted: 0\n"), std::string::npos) << r.out;
            if (c.disk == missing) {
                EXPECT_FALSE(exists("out/a.txt"));
            } else {
                EXPECT_EQ(read("out/a.txt"), on_disk);
            }
        } else {
            EXPECT_EQ(r.out.find("Skipped"), std::string::npos) << r.out;
            EXPECT_EQ(read("out/a.txt"), "archived");
        }
    }
}

// Times come back to the 100 ns the archive keeps; directories get theirs
// after their contents are written.
TEST_F(Extract, TimesComeBackToTheHundredNanoseconds) {
    write("src/d/f.txt", "timed");
    set_times("src/d/f.txt", kSourceTime, 123456789);
    // The directory comes after its file, because creating the file changed the directory's own
    // modification time.
    set_times("src/d", kSourceTime - 3600, 987654321);
    // The directory is stored before its file, so times given to it at once would be lost when
    // f.txt is created in it.
    build({file_line("src/d", "d"), file_line("src/d/f.txt", "d\\f.txt")});
    const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const struct stat file = lstat_of("out/d/f.txt");
    EXPECT_EQ(file.st_mtim.tv_sec, kSourceTime);
    // The rest below 100 ns is cut off, not rounded: 123456789 becomes 123456700, where rounding
    // would give 123456800. In the same way 987654321 becomes 987654300.
    EXPECT_EQ(file.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(file.st_atim.tv_sec, kSourceTime);
    EXPECT_EQ(file.st_atim.tv_nsec, 123456700);
    const struct stat dir = lstat_of("out/d");
    EXPECT_EQ(dir.st_mtim.tv_sec, kSourceTime - 3600);
    EXPECT_EQ(dir.st_mtim.tv_nsec, 987654300);
}

// Stored permission bits are masked by the umask; setuid, setgid and sticky
// never come back; without stored bits the read-only attribute decides.
TEST_F(Extract, PermissionBitsAreMaskedAndNeverSetuid) {
    write("src/f", "x");
    struct Case {
        const char* change;
        mode_t expected;  // under umask 027
    };
    // The mask 027 takes writing from the group and everything from others: 0777 becomes 0750, and
    // 7777 and 4755 also lose their special bits. The attributes 9 and 1 differ in the bit of
    // value 8: with it the file gets 0444 and so 0440, without it 0666 and so 0640.
    const Case cases[] = {
        {"mode\tf\t777", 0750},     {"mode\tf\t7777", 0750},    {"mode\tf\t4755", 0750},
        {"mode\tf\t600", 0600},     {"attributes\tf\t9", 0440},  // archive + read-only, no stored
                                                                 // bits
        {"attributes\tf\t1", 0640},
    };
    // Child processes inherit the mask, so the program runs under 027 too. It has to be put back
    // below, since later tests share this process; an ASSERT inside the loop could leave the test
    // before that.
    const mode_t saved = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        fs::remove(path("arc.nux"));
        fs::remove_all(path("out"));
        build({file_line("src/f", "f"), c.change});
        const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(lstat_of("out/f").st_mode & 07777, c.expected);
    }
    umask(saved);
}

// A read-only directory still receives every file below it: its own bits
// are set last.
TEST_F(Extract, ReadOnlyDirectoryIsExtractedCompletely) {
    write("src/ro/a.txt", "a");
    write("src/ro/inner/b.txt", "b");
    // The mode lines change only the records in the archive, so the source directories stay
    // writable. Both directories are stored before their files: with bits set at once, a run
    // without root rights could not create a.txt or b.txt.
    build({file_line("src/ro", "ro"), file_line("src/ro/inner", "ro\\inner"),
           file_line("src/ro/a.txt", "ro\\a.txt"),
           file_line("src/ro/inner/b.txt", "ro\\inner\\b.txt"), "mode\tro\t555",
           "mode\tro\\inner\t500"});
    const RunResult r = nux({"x", "arc.nux", "-oout", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("out/ro/a.txt"), "a");
    EXPECT_EQ(read("out/ro/inner/b.txt"), "b");
    // The expected bits depend on the mask of whoever runs the tests: 0555 stays whole under 022
    // but becomes 0500 under 077. The inner 0500 has owner bits only, which usual masks leave
    // alone.
    EXPECT_EQ(lstat_of("out/ro").st_mode & 0777, 0555 & ~umask_now());
    EXPECT_EQ(lstat_of("out/ro/inner").st_mode & 0777, 0500u);
    // The owner gets write permission back, because entries cannot be removed from a read-only
    // directory when the test directory is cleared.
    chmod(path("out/ro/inner").c_str(), 0700);
    chmod(path("out/ro").c_str(), 0700);
}

TEST_F(Extract, TestReportsAGoodArchiveAndRefusesWhatItCannotDo) {
    write("src/a.txt", "alpha");
    write("src/b.txt", "beta");
    build({file_line("src/a.txt", "a.txt"), file_line("src/b.txt", "b.txt")});
    RunResult r = nux({"t", "arc.nux"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The three lines are searched for as one text, so no warning or file name may appear between
    // them.
    EXPECT_NE(r.out.find("Testing\nTotal files tested: 2\nEverything is ok\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(exists("a.txt"));

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* error;
    };
    // The exit code tells the kinds of failure apart: 6 for an archive that is not there, 7 for
    // arguments or options the command does not take, and 2 when no archive is named.
    const Case cases[] = {
        {{"t", "missing.nux"}, 6, "Archive \"missing.nux\" not found"},
        {{"x", "missing.nux"}, 6, "Archive \"missing.nux\" not found"},
        {{"t", "arc.nux", "a.txt"}, 7, "Too many arguments for command"},
        {{"t", "arc.nux", "-xa.txt"}, 7, "Command does not support -x option"},
        {{"t"}, 2, "No archive specified"},
        {{"x"}, 2, "No archive specified"},
    };
    for (const Case& c : cases) {
        r = nux(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST_F(Extract, NewerArchiveVersionIsRefused) {
    write("src/a.txt", "alpha");
    build({file_line("src/a.txt", "a.txt"), "extract-version\t102"});
    for (const char* command : {"t", "x"}) {
        const RunResult r = nux({command, "arc.nux", "-oout", "-y"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("Necessary program version 1.02 or higher"), std::string::npos)
            << r.err;
        // The refusal has to come before any output is prepared, so not even the empty output
        // directory may exist afterwards.
        EXPECT_FALSE(exists("out"));
    }
}

// A block of a type this program does not know is not passed over in
// silence by a test.
TEST_F(Extract, TestWarnsAboutABlockItCannotRead) {
    write("src/a.txt", "alpha");
    build({file_line("src/a.txt", "a.txt"), "rawblock\t7\t100"});
    const RunResult r = nux({"t", "arc.nux"});
    // An unreadable block makes this a run with a warning, exit code 1. The file in the readable
    // block is still tested and counted, but the message of success is withheld.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("WARNING #308:\tBlock 1 is of type 7, which this program cannot test\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Total files tested: 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Everything is ok"), std::string::npos) << r.out;
}

// The archive just written is tested before it takes its name (-jt).
TEST_F(Extract, NewArchiveIsTestedBeforeItIsPlaced) {
    write("src/a.txt", "alpha");
    RunResult r = make({file_line("src/a.txt", "a.txt")}, {"-jt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Testing\nTotal files tested: 1\nEverything is ok\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(exists("arc.nux"));

    // Without the first archive out of the way, the maker would update it, and the last check
    // could not tell whether the damaged one had been placed.
    fs::remove(path("arc.nux"));
    // The spoiled checksum is found by the test of the finished archive. The maker has to end with
    // an error, so this calls make() and not build(), which expects success.
    r = make({file_line("src/a.txt", "a.txt"), "check\ta.txt"}, {"-jt"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("CRC check failed"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("arc.nux"));
}

// The questions before overwriting, and a new name instead.
TEST_F(Extract, OverwriteQueriesAndNewNames) {
    write("src/a.txt", "archived");
    build({file_line("src/a.txt", "a.txt")});
    write("out/a.txt", "original");
    struct Case {
        std::string input;
        const char* on_disk;
        const char* renamed;  // the name typed, or nullptr
    };
    // The first answer is about overwriting, the second about giving a new name. Two times "n"
    // skips the file; "n", "y" and an empty line takes up the offer but gives no name, which skips
    // it too.
    const Case cases[] = {
        {"n\nn\n", "original", nullptr},
        {"y\n", "archived", nullptr},
        {"n\ny\n\n", "original", nullptr},
        {"n\ny\nrenamed.txt\n", "original", "renamed.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The case answered with "y" replaces the file, so the original is put back before each
        // run.
        write("out/a.txt", "original");
        const RunResult r = nux({"x", "arc.nux", "-oout", "-jyc"}, c.input);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("\"out/a.txt\" exists, Overwrite with \"a.txt\"? "), std::string::npos)
            << r.out;
        EXPECT_EQ(read("out/a.txt"), c.on_disk);
        if (c.renamed != nullptr) {
            // The typed name counts from the current directory: the file appears beside out, not
            // in it.
            EXPECT_EQ(read(c.renamed), "archived");
            EXPECT_NE(r.out.find("Total files extracted: 1\n"), std::string::npos) << r.out;
        } else if (std::string(c.on_disk) == "original") {
            EXPECT_NE(r.out.find("Skipped  a.txt\n"), std::string::npos) << r.out;
        }
    }
    // Without -o the query names the file alone.
    write("a.txt", "original");
    const RunResult r = nux({"x", "arc.nux"}, "n\nn\n");
    EXPECT_NE(r.out.find("\"a.txt\" exists, Overwrite? "), std::string::npos) << r.out;
    EXPECT_EQ(read("a.txt"), "original");
}

TEST_F(Extract, DirectoryQueryExtractQueryAndArchiveBit) {
    write("src/d/a.txt", "archived");
    write("src/b.txt", "bee");
    build({file_line("src/d/a.txt", "d\\a.txt"), file_line("src/b.txt", "b.txt")});

    // Refusing the directory skips the file that needs it, and nothing of d is made. The question
    // shows the directory with a slash at its end.
    RunResult r = nux({"x", "arc.nux", "-oout"}, "n\n");
    EXPECT_NE(r.out.find("\"out/d/\", Create this directory? "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Skipped  d/a.txt\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("out/d"));

    // With -q each file is asked about in archive order, so "n" goes to d/a.txt and "y" to b.txt.
    // The input holds no answer for a question about creating a directory.
    r = nux({"x", "arc.nux", "-oout", "-q", "-jyc"}, "n\ny\n");
    EXPECT_NE(r.out.find("Extract \"d/a.txt\"? "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Extract \"b.txt\"? "), std::string::npos) << r.out;
    EXPECT_FALSE(exists("out/d/a.txt"));
    EXPECT_EQ(read("out/b.txt"), "bee");

    fs::remove_all(path("out"));
    // Setting the archive bit is expected to fail here. The failure is reported on its line and
    // the extracted file stays. Naming b.txt as an argument leaves out d/a.txt, so its directory
    // is not made either.
    r = nux({"x", "arc.nux", "-oout", "-y", "-b1", "b.txt"});
    EXPECT_NE(r.out.find("Setting archive bit  out/b.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(failed)\n"), std::string::npos) << r.out;
    EXPECT_EQ(read("out/b.txt"), "bee");
    EXPECT_FALSE(exists("out/d"));
}

// Only a directory that was there before is asked about before its bits
// change; one made by this run (even for a file before it) just gets them.
TEST_F(Extract, ExistingDirectoryAttributesAreAskedAbout) {
    write("src/d/a.txt", "archived");
    // The file is stored before its directory, so out/d is first made for the file and meets its
    // own entry only later. That entry must not take it for a directory that was there before the
    // run.
    build({file_line("src/d/a.txt", "d\\a.txt"), file_line("src/d", "d"), "mode\td\t700"});
    struct Case {
        bool exists;
        const char* input;
        mode_t expected;
    };
    // Refusing keeps 0755 and accepting gives the stored 0700. The new directory gets 0700 with no
    // input at all, so a question there would find no answer.
    const Case cases[] = {{true, "n\n", 0755}, {true, "y\n", 0700}, {false, "", 0700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        if (c.exists) {
            fs::create_directories(path("out/d"));
            // The bits of a newly made directory depend on the mask, so they are set outright to
            // give the comparison a known start.
            chmod(path("out/d").c_str(), 0755);
        }
        const RunResult r = nux({"x", "arc.nux", "-oout", "-jyc"}, c.input);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const bool asked =
            r.out.find("\"out/d\", Overwrite directory attributes? ") != std::string::npos;
        EXPECT_EQ(asked, c.exists) << r.out;
        EXPECT_EQ(lstat_of("out/d").st_mode & 0777, c.expected);
        EXPECT_EQ(read("out/d/a.txt"), "archived");
    }
}

// -l writes the file arguments, one a line with CRLF.
TEST_F(Extract, ListFileHoldsTheArguments) {
    write("src/a.txt", "alpha");
    build({file_line("src/a.txt", "a.txt")});
    const RunResult r = nux({"x", "arc.nux", "-oout", "-y", "-lnames.lst", "a.txt", "*.c"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Arguments are listed as typed and in order, without the switches. The pattern *.c is written
    // too, although nothing in the archive matches it.
    EXPECT_EQ(read("names.lst"), "a.txt\r\n*.c\r\n");
    EXPECT_EQ(read("out/a.txt"), "alpha");
}

// -ho sends a stored directory elsewhere; the rest of the path is still
// checked and stays below that directory.
TEST_F(Extract, TranslatedPathsStayBelowTheirDirectory) {
    write("src/a.txt", "alpha");
    // One source file is stored twice, under docs and at the top. Only the first path starts with
    // the translated directory, so other.txt keeps its place, and docs itself is not made.
    build({file_line("src/a.txt", "docs\\a.txt"), file_line("src/a.txt", "other.txt")});
    const RunResult r = nux({"x", "arc.nux", "-y", "-hodocs:mapped"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read("mapped/a.txt"), "alpha");
    EXPECT_EQ(read("other.txt"), "alpha");
    EXPECT_FALSE(exists("docs"));
}

}  // namespace
