// The commands that change an archive, run as a user would: what they leave
// in the archive, what they do to the sources, and that a failure or a kill
// at any moment leaves the old archive exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// The rule under test: a run that dies by SIGKILL leaves out/t.n byte for byte as it was. The
// archive is built once, the sources are then changed, and the same update is started and killed
// again and again.
TEST(Update, KilledAtAnyMomentTheOldArchiveSurvives) {
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        write_bytes(dir.file("src/f" + std::to_string(i) + ".txt"), text_of(i, 200000));
    fs::create_directory(dir.file("out"));
    ASSERT_EQ(run_nux({"a", "-r", "out/t.n", "src/*"}, {}, dir.path()).exit_code, 0);
    const std::string before = read_bytes(dir.file("out/t.n"));
    // Every file changes, so the update rewrites everything.
    for (int i = 0; i < 40; ++i)
        write_bytes(dir.file("src/f" + std::to_string(i) + ".txt"), text_of(i + 100, 200000));

    RunOptions options;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    // How long an undisturbed run takes, on a copy of the same tree.
    TempDir probe;
    // The timed run works on a copy because it completes and replaces its archive. The copy has
    // the old archive and the changed sources, so the run does the same work as those killed
    // later.
    fs::copy(dir.path(), probe.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    RunOptions probe_options;
    probe_options.env["NUX_CFG_FILE"] = probe.file("nux.cfg");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_nux({"a", "-r", "out/t.n", "src/*"}, probe_options, probe.path()).exit_code, 0);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    // The fixed seed gives the same sequence of random numbers each time; the delays still differ
    // with the measured window.
    std::mt19937 random(42);
    int killed = 0;
    // Kills fall anywhere in the first 70 % of a run; a run that finishes
    // first (the machine got faster) narrows that window.
    auto window = micros * 7 / 10;
    // The loop ends after 20 kills, or after 40 rounds if many runs finish too early.
    for (int round = 0; round < 40 && killed < 20; ++round) {
        Program p(nux32_path(), {"a", "-r", "out/t.n", "src/*"}, dir.path(), options);
        // Adding 1 keeps the divisor above zero when the window has shrunk to 0, and lets the
        // delay reach the full window.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (window + 1)));
        // SIGKILL cannot be caught, so the program gets no chance to tidy up. The old archive
        // survives only if it was never touched in place.
        p.send_signal(SIGKILL);
        const RunResult r = p.finish();
        if (r.signal != SIGKILL) {
            // It finished before the kill: the new archive is in place; start again from the old
            // one.
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
            // Later rounds compare with the old bytes and must again have everything to rewrite,
            // so the finished update is undone here.
            write_bytes(dir.file("out/t.n"), before);
            // A window of 700000 microseconds becomes 466666, which moves the next kills earlier
            // in the run.
            window = window * 2 / 3;
            continue;
        }
        ++killed;
        // The comparison is wrapped in ASSERT_TRUE so that a failure does not print two whole
        // archives.
        ASSERT_TRUE(read_bytes(dir.file("out/t.n")) == before) << "round " << round;
    }
    // Without this the test would pass even if every run finished before its kill and nothing had
    // been checked.
    EXPECT_GE(killed, 10);
}

// Failures found before anything is written leave archive and sources alone.
TEST(Update, RefusedRunsChangeNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    // The directory path has 401 characters, and "/f.txt" brings it to 407. Each part is 200 long,
    // so the file system accepts the names and only the length of the whole path is refused.
    const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e');
    // In the first case the two sources differ only in their directory. With -jf- they come down
    // to the same stored name, x.c.
    const std::vector<Case> cases = {
        {"two files, one stored path",
         {"a", "-jf-", "t.n", "one/x.c", "two/x.c"},
         "Can't store two files into same location"},
        {"stored path too long", {"a", "-r", "t.n", "*"}, "is too long to be processed"},
        {"file of 1 GB", {"a", "t.n", "huge.bin"}, "is greater than 1G so can't be handled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_bytes(dir.file("one/x.c"), "int one;\n");
        write_bytes(dir.file("two/x.c"), "int two;\n");
        write_bytes(dir.file(deep + "/f.txt"), "deep\n");
        { std::ofstream(dir.file("huge.bin")); }
        // The size is 1056963584 bytes, a little under 2^30, and must already be refused. truncate
        // writes no data, so the file takes almost no space on a file system that supports sparse
        // files.
        ASSERT_EQ(truncate(dir.file("huge.bin").c_str(), 0x3EFFFC00), 0);
        // Each case starts from a valid archive that holds one/x.c, so the comparison after the
        // refused run has real contents to protect.
        ASSERT_EQ(run_nux({"a", "t.n", "one/x.c"}, {}, dir.path()).exit_code, 0);
        const std::string before = read_bytes(dir.file("t.n"));
        RunResult r = run_nux(c.args, {}, dir.path());
        EXPECT_EQ(r.exit_code, 2) << output_of(r);
        EXPECT_NE(output_of(r).find(c.message), std::string::npos) << output_of(r);
        EXPECT_TRUE(read_bytes(dir.file("t.n")) == before);
        EXPECT_EQ(read_bytes(dir.file("two/x.c")), "int two;\n");
        EXPECT_TRUE(temporary_files(dir.path()).empty());
    }
}

TEST(Update, DamagedBlockStopsARewrite) {
    for (const char* recover : {"", "-jr"}) {
        SCOPED_TRACE(recover);
        TempDir dir;
        write_bytes(dir.file("a.txt"), text_of(1, 50000));
        write_bytes(dir.file("b.txt"), text_of(2, 50000));
        ASSERT_EQ(run_nux({"a", "t.n", "a.txt", "b.txt"}, {}, dir.path()).exit_code, 0);
        std::string archive = read_bytes(dir.file("t.n"));
        // The byte at offset 3064 is altered. Archive data starts at offset 64, so this lies 3000
        // bytes into it, and XOR with a nonzero value always changes the byte.
        archive[64 + 3000] = static_cast<char>(archive[64 + 3000] ^ 0x55);
        write_bytes(dir.file("t.n"), archive);
        write_bytes(dir.file("a.txt"),
                    text_of(3, 50000));  // a.txt is replaced: its block is rewritten
        // Only a.txt is named, so b.txt has to be carried over from the damaged archive. That is
        // what makes the run meet the bad byte.
        std::vector<std::string> args = {"a", "t.n", "a.txt"};
        // The option goes in after the command at index 0, which gives: a -jr t.n a.txt.
        if (recover[0] != 0) args.insert(args.begin() + 1, recover);
        RunResult r = run_nux(args, {}, dir.path());
        EXPECT_TRUE(r.exit_code == 2 || r.exit_code == 3) << output_of(r);
        // A changed byte can either break the decoding or decode to wrong data that only the
        // checksum reveals, so both messages are accepted.
        EXPECT_TRUE(output_of(r).find("Bad data to decompress") != std::string::npos ||
                    output_of(r).find("CRC check failed") != std::string::npos)
            << output_of(r);
        // The comparison is with the damaged bytes: the failed run must neither replace nor repair
        // them.
        EXPECT_TRUE(read_bytes(dir.file("t.n")) == archive);
        EXPECT_TRUE(temporary_files(dir.path()).empty());
    }
}

// Which sources m and -d may delete.
TEST(Update, MoveDeletesOnlyWhatWasStored) {
    // The steps share one directory and build on each other. same.txt is archived at the start,
    // while new.txt is first stored by the a -n step, so changing the order changes what each
    // command finds.
    TempDir dir;
    write_bytes(dir.file("new.txt"), "new\n");
    write_bytes(dir.file("same.txt"), "same\n");
    write_bytes(dir.file("sub/inner.txt"), "inner\n");
    ASSERT_EQ(run_nux({"a", "t.n", "same.txt"}, {}, dir.path()).exit_code, 0);

    // f: an unmatched file is not stored and stays; a matched one that is not
    // newer is not stored but goes.
    RunResult f = run_nux({"f", "-d", "-jyd", "t.n", "new.txt", "same.txt"}, {}, dir.path());
    EXPECT_EQ(f.exit_code, 0) << output_of(f);
    EXPECT_TRUE(fs::exists(dir.file("new.txt")));
    EXPECT_FALSE(fs::exists(dir.file("same.txt")));

    // a -n skips what the archive has, and leaves its source alone.
    write_bytes(dir.file("same.txt"), "same again\n");
    // "*.txt" matches both files. same.txt has new contents, but its name is already in the
    // archive, so it is skipped and must survive. new.txt is stored now and may go.
    RunResult only_new = run_nux({"a", "-n", "-d", "-jyd", "t.n", "*.txt"}, {}, dir.path());
    EXPECT_EQ(only_new.exit_code, 0) << output_of(only_new);
    EXPECT_TRUE(fs::exists(dir.file("same.txt")));
    EXPECT_FALSE(fs::exists(dir.file("new.txt")));

    // m takes a tree, files first and directories last.
    RunResult m = run_nux({"m", "-r", "t.n", "sub/*"}, {}, dir.path());
    EXPECT_EQ(m.exit_code, 0) << output_of(m);
    EXPECT_FALSE(fs::exists(dir.file("sub/inner.txt")));
    EXPECT_NE(m.out.find("Deleting file  sub/inner.txt"), std::string::npos) << m.out;

    // -d answered no keeps everything.
    write_bytes(dir.file("kept.txt"), "kept\n");
    RunOptions no;
    no.input = "n\n";
    RunResult d = run_nux({"a", "-d", "t.n", "kept.txt"}, no, dir.path());
    EXPECT_EQ(d.exit_code, 0) << output_of(d);
    // The question comes after storing, so answering no affects the source file only and the run
    // still ends with exit code 0.
    EXPECT_NE(d.out.find("OK to delete 1 files?"), std::string::npos) << d.out;
    EXPECT_TRUE(fs::exists(dir.file("kept.txt")));
}

// A source may be deleted only while it is still what was stored. The test changes it in the gap
// between storing and deleting, which the question holds open.
TEST(Update, ChangedAfterItWasStoredIsKept) {
    TempDir dir;
    write_bytes(dir.file("file.txt"), "first\n");
    RunOptions options;
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    write_bytes(dir.file("nux.cfg"), "; defaults\r\n");
    // Program is used instead of run_nux because the test has to act while the command is still
    // running.
    Program p(nux32_path(), {"a", "-d", "t.n", "file.txt"}, dir.path(), options);
    // The wait fixes the order: once the question shows, the file is stored but not yet deleted.
    // Written any earlier, the new text could be stored itself and then rightly deleted.
    ASSERT_TRUE(p.wait_for("OK to delete 1 files?"));
    // The new text has 18 bytes against 6, so the file differs in size even if both writes get the
    // same timestamp.
    write_bytes(dir.file("file.txt"), "changed meanwhile\n");
    p.type("y\n");
    const RunResult r = p.finish();
    // A source that could not be deleted gives exit code 1, the code for warnings, since the
    // archive itself was written.
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("(failed)"), std::string::npos) << r.out;
    EXPECT_EQ(read_bytes(dir.file("file.txt")), "changed meanwhile\n");
}

TEST(Update, CopyCommand) {
    TempDir dir;
    write_bytes(dir.file("a.txt"), text_of(5, 30000));
    write_bytes(dir.file("b.txt"), text_of(6, 30000));
    ASSERT_EQ(run_nux({"a", "t.n", "a.txt", "b.txt"}, {}, dir.path()).exit_code, 0);
    const std::string before = read_bytes(dir.file("t.n"));

    RunResult copy = run_nux({"y", "-ocopy.n", "t.n"}, {}, dir.path());
    ASSERT_EQ(copy.exit_code, 0) << output_of(copy);
    EXPECT_NE(copy.out.find("Destination archive  copy.n"), std::string::npos) << copy.out;
    EXPECT_TRUE(read_bytes(dir.file("t.n")) == before);
    // The blocks come over byte for byte; only header and identifier differ.
    const std::string copied = read_bytes(dir.file("copy.n"));
    // Reads a 24-bit little-endian number from bytes 32 to 34: 0x10, 0x27, 0x00 give 0x2710, which
    // is 10000. The casts to uint8_t stop bytes above 0x7F from being sign-extended and spoiling
    // the higher bits. The file must have at least 35 bytes.
    const auto header_offset = [](const std::string& file) {
        return static_cast<size_t>(static_cast<uint8_t>(file[32]) |
                                   static_cast<uint8_t>(file[33]) << 8 |
                                   static_cast<uint8_t>(file[34]) << 16);
    };
    ASSERT_EQ(header_offset(before), header_offset(copied));
    // The second argument of compare is a length, not an end position, so the comparison covers
    // header_offset bytes counted from byte 64.
    EXPECT_TRUE(before.compare(64, header_offset(before), copied, 64, header_offset(copied)) == 0);
    // The copy never compresses: another method changes no block and warns of nothing.
    RunResult best = run_nux({"y", "-m4", "-obest.n", "t.n"}, {}, dir.path());
    ASSERT_EQ(best.exit_code, 0) << output_of(best);
    EXPECT_EQ(output_of(best).find("not recommended"), std::string::npos) << output_of(best);
    const std::string recopied = read_bytes(dir.file("best.n"));
    ASSERT_EQ(header_offset(recopied), header_offset(before));
    EXPECT_TRUE(before.compare(64, header_offset(before), recopied, 64, header_offset(recopied)) ==
                0);

    // The link gives the archive a second name. Comparing the two names as text would miss that
    // source and destination are one file.
    ASSERT_EQ(symlink("t.n", dir.file("link.n").c_str()), 0);
    RunResult same = run_nux({"y", "-olink.n", "t.n"}, {}, dir.path());
    EXPECT_NE(output_of(same).find("Source and destination archive must differ"),
              std::string::npos);
    // Volumes are refused when no -o names a destination. The check below covers this run and the
    // one through the link: neither may alter t.n.
    RunResult volumes = run_nux({"y", "-v50k", "t.n"}, {}, dir.path());
    EXPECT_NE(output_of(volumes).find("only if -o option specified"), std::string::npos);
    EXPECT_TRUE(read_bytes(dir.file("t.n")) == before);
}

TEST(Update, ChaptersCarryUnchangedFiles) {
    TempDir dir;
    write_bytes(dir.file("keep.txt"), "unchanged\n");
    write_bytes(dir.file("change.txt"), "version one\n");
    ASSERT_EQ(run_nux({"a", "t.n", "*.txt"}, {}, dir.path()).exit_code, 0);
    write_bytes(dir.file("change.txt"), "version two\n");
    // Only the modification time is set; UTIME_OMIT leaves the access time alone. Both versions
    // have 12 bytes and may be written within one clock tick, so an explicit time makes the change
    // visible.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("change.txt").c_str(), times, 0), 0);

    // Both files join chapter 2, but only change.txt is compressed again. keep.txt is marked and
    // refers to the data already stored, hence two added and one compressed.
    RunResult ac = run_nux({"ac", "t.n", "*.txt"}, {}, dir.path());
    ASSERT_EQ(ac.exit_code, 0) << output_of(ac);
    EXPECT_NE(ac.out.find("Creating new chapter: 2"), std::string::npos) << ac.out;
    EXPECT_NE(ac.out.find("Marking  keep.txt"), std::string::npos) << ac.out;
    EXPECT_NE(ac.out.find("Total files added to archive: 2"), std::string::npos) << ac.out;
    EXPECT_NE(ac.out.find("Total files compressed: 1"), std::string::npos) << ac.out;

    // With -js- unchanged files are not carried over by marking, and the separate count of
    // compressed files disappears from the output too.
    RunResult all = run_nux({"ac", "-js-", "t.n", "*.txt"}, {}, dir.path());
    ASSERT_EQ(all.exit_code, 0) << output_of(all);
    EXPECT_EQ(all.out.find("Marking"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("Total files compressed"), std::string::npos) << all.out;

    // Without file names d deletes nothing; it does not fall back to all files.
    RunResult none = run_nux({"d", "t.n"}, {}, dir.path());
    EXPECT_NE(none.out.find("Total files deleted from archive: 0"), std::string::npos) << none.out;
}

}  // namespace

namespace {

TEST(ReliabilityTest, CompressesVerifiesAndKeepsNothing) {
    TempDir dir;
    write_bytes(dir.file("src/a.txt"), text_of(7, 40000));
    write_bytes(dir.file("src/b.txt"), text_of(8, 40000));
    // The archive exists only during the run: it is built, verified and deleted, so neither
    // check.n nor a temporary file may remain.
    RunResult r = run_nux({"test", "-r", "check.n", "src/*"}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << output_of(r);
    EXPECT_NE(r.out.find("Adding and verifying  src/a.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bytes of disk space for testing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Archive deleted"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("check.n")));
    EXPECT_TRUE(temporary_files(dir.path()).empty());

    // Because the command deletes its archive at the end, it must refuse a name already in use.
    // Otherwise this file would be lost.
    write_bytes(dir.file("check.n"), "not to be touched");
    RunResult refused = run_nux({"test", "-r", "check.n", "src/*"}, {}, dir.path());
    EXPECT_EQ(refused.exit_code, 2) << output_of(refused);
    EXPECT_NE(refused.err.find("Can't create file \"check.n\""), std::string::npos) << refused.err;
    EXPECT_EQ(read_bytes(dir.file("check.n")), "not to be touched");
}

}  // namespace

namespace {

// ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the calling
// test records it and carries on.
void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// What a, a -n, u and f store for a file that is new, or whose archived
// copy is as old as, newer than or older than the file on disk.
TEST(Update, WhatEachCommandStores) {
    struct Case {
        std::vector<std::string> command;
        // The columns follow the order of names and on_disk below, so the three arrays must be
        // changed together.
        const char* expected[4];  // new, equal, older on disk, newer on disk; "" = absent
    };
    // Neighbouring rows differ in one column: u replaces a file that is newer on disk where a -n
    // does not, and f refuses the new file that u adds.
    const Case cases[] = {
        {{"a"}, {"disk", "disk", "disk", "disk"}},
        {{"a", "-n"}, {"disk", "old", "old", "old"}},
        {{"u"}, {"disk", "old", "old", "disk"}},
        {{"f"}, {"", "old", "old", "disk"}},
    };
    const char* const names[] = {"new.txt", "equal.txt", "older.txt", "newer.txt"};
    const time_t archived = 1600000000;
    // A gap of 1000 seconds is far larger than the rounding of any timestamp format in common use,
    // so older and newer stay distinct once archived.
    const time_t on_disk[] = {archived, archived, archived - 1000, archived + 1000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.size() > 1 ? "a -n" : c.command[0]);
        TempDir dir;
        // Starts at 1 because new.txt must be missing from the archive.
        for (int i = 1; i < 4; ++i) {
            write_bytes(dir.file(names[i]), "old");
            set_mtime(dir.file(names[i]), archived);
        }
        ASSERT_EQ(
            run_nux({"a", "t.n", "equal.txt", "older.txt", "newer.txt"}, {}, dir.path()).exit_code,
            0);
        for (int i = 0; i < 4; ++i) {
            write_bytes(dir.file(names[i]), "disk");
            // The time is set after the write, since writing would move it to the present.
            set_mtime(dir.file(names[i]), on_disk[i]);
        }
        std::vector<std::string> args = c.command;
        args.push_back("t.n");
        args.push_back("*.txt");
        RunResult r = run_nux(args, {}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << output_of(r);
        // Extraction goes to out/, so the contents read back come from the archive and not from
        // the sources, which all hold "disk".
        RunResult x = run_nux({"x", "-y", "-oout", "t.n"}, {}, dir.path());
        ASSERT_EQ(x.exit_code, 0) << output_of(x);
        for (int i = 0; i < 4; ++i) {
            const std::string path = dir.file("out/" + std::string(names[i]));
            // A missing file reads as "". This cannot be confused with a stored one, because both
            // "old" and "disk" are non-empty.
            const std::string got = fs::exists(path) ? read_bytes(path) : "";
            EXPECT_EQ(got, c.expected[i]) << names[i];
        }
    }
}

// A file replaced in a later chapter keeps its old copy in the earlier one.
TEST(Update, EarlierChaptersKeepTheirCopies) {
    TempDir dir;
    write_bytes(dir.file("f.txt"), "chapter one");
    // The old time makes the later rewrite, which gets the current time, clearly newer than the
    // archived copy.
    set_mtime(dir.file("f.txt"), 1600000000);
    ASSERT_EQ(run_nux({"a", "t.n", "f.txt"}, {}, dir.path()).exit_code, 0);
    // ac opens chapter 2 with f.txt unchanged. The plain a that follows replaces the copy in that
    // current chapter and must leave chapter 1 alone.
    ASSERT_EQ(run_nux({"ac", "t.n", "f.txt"}, {}, dir.path()).exit_code, 0);
    write_bytes(dir.file("f.txt"), "chapter two, changed");
    ASSERT_EQ(run_nux({"a", "t.n", "f.txt"}, {}, dir.path()).exit_code, 0);

    // -jb1 selects the state of chapter 1; without it the current chapter is extracted. Separate
    // output directories keep one result from overwriting the other.
    ASSERT_EQ(run_nux({"x", "-y", "-jb1", "-oone", "t.n"}, {}, dir.path()).exit_code, 0);
    ASSERT_EQ(run_nux({"x", "-y", "-otwo", "t.n"}, {}, dir.path()).exit_code, 0);
    EXPECT_EQ(read_bytes(dir.file("one/f.txt")), "chapter one");
    EXPECT_EQ(read_bytes(dir.file("two/f.txt")), "chapter two, changed");

    // d ends the entry in the current chapter only; da drops every copy.
    ASSERT_EQ(run_nux({"d", "t.n", "f.txt"}, {}, dir.path()).exit_code, 0);
    RunResult after_d = run_nux({"x", "-y", "-jb1", "-oafter_d", "t.n"}, {}, dir.path());
    EXPECT_EQ(read_bytes(dir.file("after_d/f.txt")), "chapter one") << output_of(after_d);
    ASSERT_EQ(run_nux({"da", "t.n", "f.txt"}, {}, dir.path()).exit_code, 0);
    // The listing includes chapter 1, where d had left a copy, so a total of 0 shows that da
    // removed that one as well.
    RunResult listing = run_nux({"l", "-jb1-", "t.n"}, {}, dir.path());
    EXPECT_NE(listing.out.find("Total files listed: 0"), std::string::npos) << listing.out;
}

}  // namespace
