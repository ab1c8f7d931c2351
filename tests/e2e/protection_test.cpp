// Protected archives run as a user would: the password rules, protecting and
// reading with each method, wrong passwords refused before anything is
// written, hidden contents, nothing secret in the archive bytes, damage in an
// enciphered stream, and where the cipher module may come from.
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protect/key.h"
#include "runtime/md5.h"
#include "file_bytes.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Fifteen characters with spaces in it, so it lies inside the 8 to 64 range that the Password
// tests check, and it has to reach the program as one argument. The wrong password used below,
// "correct horse 8", differs in the last character alone.
constexpr char kPassword[] = "correct horse 7";
const std::string kGood = std::string("-g") + kPassword;

// A small tree: text that compresses and bytes that do not.
void make_tree(const TempDir& dir) {
    std::string text;
    // The loop ends on the size of the text, not on i. The number in each line is i * 7919 % 1000,
    // so it runs 0, 919, 838 and so on: the lines differ, yet share enough words to compress.
    for (int i = 0; text.size() < 60000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the protected text\n";
    write_bytes(dir.file("src/a.txt"), text);
    std::string noise;
    uint32_t x = 12345;
    // Steps a linear congruential generator and keeps the top byte of each state, since the low
    // bits of such a generator repeat after short cycles. The unsigned arithmetic wraps, and the
    // fixed start value gives the same 20000 bytes in every run.
    for (int i = 0; i < 20000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    write_bytes(dir.file("src/sub/b.bin"), noise);
}

// Compares just the two files that make_tree writes. Files a test adds later, such as c.txt or
// v.txt, have no influence on the result and need their own check.
bool same_tree(const std::string& a, const std::string& b) {
    for (const char* name : {"a.txt", "sub/b.bin"}) {
        // The existence test comes first, so a file that was not extracted counts as a difference
        // and is not read at all.
        if (!fs::exists(b + "/" + name) || read_bytes(a + "/" + name) != read_bytes(b + "/" + name)) return false;
    }
    return true;
}

// A missing directory and a tree of empty directories both give false, so a refused extraction may
// leave directories behind but no regular file.
bool has_files(const std::string& dir) {
    if (!fs::exists(dir)) return false;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) return true;
    return false;
}

// One way to protect an archive: the switch that selects it and the word shown when the archive is
// created. The label carries its own trailing space, because the test joins it straight to
// "archive", as in "Creating new PROTECTED archive".
struct Method {
    const char* switch_text;
    const char* label;
};

class Protected : public ::testing::TestWithParam<Method> {};

// Makes one archive and takes it through test, list and extract with the right password, then
// through the refusals, then through an update. The steps share t.n, so the order matters: the
// update at the end changes the archive that the earlier steps read.
TEST_P(Protected, RightPasswordGivesTheFilesBackWrongOneWritesNothing) {
    TempDir dir;
    make_tree(dir);
    RunResult made = run_nux({"a", "-r", kGood, GetParam().switch_text, "t.n", "src/*"}, {}, dir.path());
    ASSERT_EQ(made.exit_code, 0) << output_of(made);
    EXPECT_NE(made.out.find(std::string("Creating new ") + GetParam().label + "archive"), std::string::npos);

    RunResult tested = run_nux({"t", kGood, "t.n"}, {}, dir.path());
    EXPECT_EQ(tested.exit_code, 0) << output_of(tested);
    EXPECT_NE(tested.out.find("Everything is ok"), std::string::npos);
    RunResult listed = run_nux({"l", kGood, "t.n"}, {}, dir.path());
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_NE(listed.out.find("b.bin"), std::string::npos);
    RunResult got = run_nux({"x", "-y", "-oout", kGood, "t.n"}, {}, dir.path());
    ASSERT_EQ(got.exit_code, 0) << output_of(got);
    EXPECT_TRUE(same_tree(dir.file("src"), dir.file("out/src")));

    // Pairs the password arguments with the message they must lead to. The empty vector stands for
    // a command line without -g, which has to be told apart from a wrong password by its text, as
    // both end with exit code 2.
    struct Refusal {
        std::vector<std::string> password;
        const char* message;
    } const refusals[] = {{{"-gcorrect horse 8"}, "Incorrect password"},
                          {{}, "Archive requires password (\"-g\" option)"}};
    for (const Refusal& r : refusals) {
        // The output directory "wrong" is not cleared between the rounds, so a file written by one
        // command would also fail the checks of the rounds after it.
        for (const char* command : {"x", "e", "t"}) {
            std::vector<std::string> args = {command, "-y", "-owrong"};
            args.insert(args.end(), r.password.begin(), r.password.end());
            args.push_back("t.n");
            RunResult refused = run_nux(args, {}, dir.path());
            EXPECT_EQ(refused.exit_code, 2) << command;
            EXPECT_NE(output_of(refused).find(r.message), std::string::npos) << command << output_of(refused);
            EXPECT_FALSE(has_files(dir.file("wrong"))) << command;
        }
    }
    // Updating needs the password too, and keeps the archive readable with it.
    write_bytes(dir.file("src/c.txt"), "one more file, added later");
    // The same update is tried first without the password. It must stop with exit code 2, and the
    // next call then succeeds on the same archive without naming a method, because the archive
    // already has one.
    EXPECT_EQ(run_nux({"a", "-r", "t.n", "src/*"}, {}, dir.path()).exit_code, 2);
    RunResult added = run_nux({"a", "-r", kGood, "t.n", "src/*"}, {}, dir.path());
    EXPECT_EQ(added.exit_code, 0) << output_of(added);
    EXPECT_EQ(run_nux({"t", kGood, "t.n"}, {}, dir.path()).exit_code, 0);
}

// Neither the password, nor any 8 bytes in a row of its MD5 or of K, are
// stored anywhere in the archive.
TEST_P(Protected, NoByteOfTheArchiveGivesThePasswordAway) {
    TempDir dir;
    make_tree(dir);
    for (const char* hide : {"-jx-", "-jx"}) {
        // Without the removal the second round would update the archive of the first instead of
        // creating one with the other -jx setting.
        fs::remove(dir.file("t.n"));
        ASSERT_EQ(run_nux({"a", "-r", kGood, GetParam().switch_text, hide, "t.n", "src/*"}, {}, dir.path()).exit_code, 0);
        const std::string archive = read_bytes(dir.file("t.n"));
        // Both secrets are computed here with the program's own functions, from the same password
        // without its -g prefix, so the search looks for the real bytes.
        uint8_t key[kKeySize];
        ASSERT_EQ(key_derive(kPassword, strlen(kPassword), key), 0);
        uint8_t md5[kMd5DigestSize];
        md5_digest(kPassword, strlen(kPassword), md5);
        EXPECT_EQ(archive.find(kPassword), std::string::npos);
        for (const uint8_t* secret : {key, md5}) {
            // Slides an 8-byte window over the first 16 bytes of each secret: at runs from 0 to 8,
            // which gives nine windows. Both arrays must therefore hold at least 16 bytes.
            for (int at = 0; at + 8 <= 16; ++at) {
                // The length is passed explicitly, since a key or digest may contain a zero byte
                // that would otherwise end the string early.
                const std::string window(reinterpret_cast<const char*>(secret) + at, 8);
                EXPECT_EQ(archive.find(window), std::string::npos) << hide << " at " << at;
            }
        }
    }
}

// Builds the same tree twice, with and without -jx, so that the only difference between the
// listings is the hiding. A protected archive without -jx can still be listed by anyone; only its
// contents need the password.
TEST_P(Protected, HiddenContentsNeedThePasswordToBeListed) {
    TempDir dir;
    make_tree(dir);
    ASSERT_EQ(run_nux({"a", "-r", kGood, GetParam().switch_text, "open.n", "src/*"}, {}, dir.path()).exit_code, 0);
    ASSERT_EQ(run_nux({"a", "-r", kGood, GetParam().switch_text, "-jx", "hidden.n", "src/*"}, {}, dir.path()).exit_code, 0);

    RunResult open = run_nux({"l", "open.n"}, {}, dir.path());
    EXPECT_EQ(open.exit_code, 0) << output_of(open);
    EXPECT_NE(open.out.find("b.bin"), std::string::npos);
    for (const char* command : {"l", "v", "ls"}) {
        RunResult hidden = run_nux({command, "hidden.n"}, {}, dir.path());
        EXPECT_EQ(hidden.exit_code, 2) << command;
        EXPECT_NE(output_of(hidden).find("Archive requires password"), std::string::npos) << command;
        // The refusal itself must not mention a stored name either, so both the normal and the
        // error output are searched.
        EXPECT_EQ(output_of(hidden).find("b.bin"), std::string::npos) << command;
    }
    RunResult shown = run_nux({"l", kGood, "hidden.n"}, {}, dir.path());
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_NE(shown.out.find("b.bin"), std::string::npos);
    EXPECT_EQ(run_nux({"l", "-gcorrect horse 8", "hidden.n"}, {}, dir.path()).exit_code, 2);

    // The copy hides the contents of an open archive, and shows them again.
    ASSERT_EQ(run_nux({"y", kGood, "-jx", "-ohid2.n", "open.n"}, {}, dir.path()).exit_code, 0);
    // Listing without a password now fails, although open.n, the source of the copy, was listed
    // that way above. The next line shows that the names are still there for the right password.
    EXPECT_EQ(run_nux({"l", "hid2.n"}, {}, dir.path()).exit_code, 2);
    EXPECT_NE(run_nux({"l", kGood, "hid2.n"}, {}, dir.path()).out.find("b.bin"), std::string::npos);
    ASSERT_EQ(run_nux({"y", kGood, "-jx-", "-oshown.n", "hidden.n"}, {}, dir.path()).exit_code, 0);
    EXPECT_NE(run_nux({"l", "shown.n"}, {}, dir.path()).out.find("b.bin"), std::string::npos);
}

// y -jg changes the key of every stream, solid and version blocks alike
// (three chapters of a small changing file), or drops the protection.
TEST_P(Protected, CopyWithANewPasswordOrNone) {
    TempDir dir;
    make_tree(dir);
    // Text number n goes into chapter n, so chapter 2 must give back versions[1]. The three
    // lengths differ as well, which would expose a block taken from the wrong chapter.
    const char* versions[] = {"version one of the file", "version two, a little longer", "three"};
    for (const char* text : versions) {
        write_bytes(dir.file("src/v.txt"), text);
        RunResult r = run_nux({"ac", "-r", kGood, GetParam().switch_text, "t.n", "src/*"}, {}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << output_of(r);
    }
    // Holds the new password in the form that opens an archive, with -g. The copy below gets the
    // same password through -jg, while -g there still carries the old one.
    const std::string fresh = "-gfresh password";
    RunResult copied = run_nux({"y", kGood, "-jgfresh password", "t.n"}, {}, dir.path());
    ASSERT_EQ(copied.exit_code, 0) << output_of(copied);
    // No -o was given to the copy, so t.n itself was replaced, and the old password must now be
    // refused as a wrong one.
    RunResult old = run_nux({"t", kGood, "t.n"}, {}, dir.path());
    EXPECT_EQ(old.exit_code, 2);
    EXPECT_NE(output_of(old).find("Incorrect password"), std::string::npos);

    // Extracts all three chapters with the given password arguments; an empty vector means the
    // archive should need none. A failed ASSERT inside leaves only this lambda, and the test goes
    // on after the call.
    auto check_chapters = [&](const std::vector<std::string>& password) {
        for (int chapter = 1; chapter <= 3; ++chapter) {
            // Clears the previous chapter's files, so that a v.txt left over from it cannot stand
            // in for one that was not extracted.
            fs::remove_all(dir.file("out"));
            std::vector<std::string> args = {"x", "-y", "-oout", "-jb" + std::to_string(chapter)};
            args.insert(args.end(), password.begin(), password.end());
            args.push_back("t.n");
            RunResult r = run_nux(args, {}, dir.path());
            ASSERT_EQ(r.exit_code, 0) << chapter << output_of(r);
            EXPECT_EQ(read_bytes(dir.file("out/src/v.txt")), versions[chapter - 1]) << chapter;
            // The comparison of the whole tree decides only for chapter 3; for chapters 1 and 2
            // the second half of the condition is already true, and v.txt alone is checked.
            EXPECT_TRUE(same_tree(dir.file("src"), dir.file("out/src")) || chapter < 3);
        }
    };
    check_chapters({fresh});

    // The method stays the archive's: -hg is refused on a protected archive.
    RunResult method = run_nux({"y", fresh, "-jgother password", "-hg0", "t.n"}, {}, dir.path());
    EXPECT_EQ(method.exit_code, 2);
    EXPECT_NE(output_of(method).find("Cannot select protection method for an already protected archive"),
              std::string::npos);

    // An empty -jg asks for a copy without protection, while -g still supplies the password needed
    // to read the source. Afterwards neither label may show in the listing, and the chapters must
    // come out with no password.
    ASSERT_EQ(run_nux({"y", fresh, "-jg", "t.n"}, {}, dir.path()).exit_code, 0);
    RunResult listed = run_nux({"l", "t.n"}, {}, dir.path());
    EXPECT_EQ(listed.out.find("PROTECTED"), std::string::npos);
    EXPECT_EQ(listed.out.find("ENCRYPTED"), std::string::npos);
    check_chapters({});

    // And protected again from plain.
    ASSERT_EQ(run_nux({"y", "-jgthird password", GetParam().switch_text, "t.n"}, {}, dir.path()).exit_code, 0);
    // Shows that the protection is really back: without a password the test is refused, and the
    // next line then reads every chapter with the new one.
    EXPECT_EQ(run_nux({"t", "t.n"}, {}, dir.path()).exit_code, 2);
    check_chapters({"-gthird password"});
}

// Runs each TEST_P once per method. The name function skips the leading '-', giving "hg0" and
// "hg1", because googletest does not accept a dash in a parameter name.
INSTANTIATE_TEST_SUITE_P(Methods, Protected,
                         ::testing::Values(Method{"-hg0", "PROTECTED "}, Method{"-hg1", "ENCRYPTED "}),
                         [](const auto& info) { return std::string(info.param.switch_text + 1); });

TEST(Password, RulesAndTheirMessages) {
    // A null message marks a password that must be accepted. The lengths sit on both sides of each
    // limit: 7 and 8 characters, 64 and 65.
    struct Case {
        std::string password;
        int exit_code;
        const char* message;
    } const cases[] = {
        {"12345678", 0, nullptr},
        {"1234567", 2, "Password is too short (at least 8 characters)"},
        {std::string(64, 'p'), 0, nullptr},
        {std::string(65, 'p'), 2, "Password is too long (max 64 characters)"},
        {"tab\tinside", 2, "Password must not contain character '\\x09'"},  // typed: argv refuses a tab
        {"caf\xe9 au lait", 2, "Password must not contain character '\\xe9'"},
        {"~ !#$%&'()*+,-./:;<=>?@[\\]^_`{|}", 0, nullptr},  // '"' quotes on the command line
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("f.txt", "some text to protect");
        RunOptions options;
        std::string password_switch = "-g" + c.password;
        // A password with a tab goes in through the prompt instead of the switch. It is supplied
        // twice, because a new archive asks for it a second time to verify.
        if (c.password.find('\t') != std::string::npos) {
            options.input = c.password + "\n" + c.password + "\n";
            password_switch = "-g?";
        }
        RunResult r = run_nux({"a", password_switch, "-hg0", "t.n", "f.txt"}, options, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.password << output_of(r);
        if (c.message != nullptr) {
            EXPECT_NE(output_of(r).find(c.message), std::string::npos) << output_of(r);
            // A refused password must leave no archive behind, not even an empty one.
            EXPECT_FALSE(fs::exists(dir.file("t.n")));
        } else {
            // Acceptance alone is not enough: the same password must also open the archive again,
            // which would fail if a character were changed on the way in.
            EXPECT_EQ(run_nux({"t", "-g" + c.password, "t.n"}, {}, dir.path()).exit_code, 0) << c.password;
        }
    }
}

TEST(Password, AskedTwiceForANewArchiveAndOnceToRead) {
    TempDir dir;
    dir.write("f.txt", "some text to protect");
    RunOptions mismatch;
    // The two lines answer the two prompts in turn. As they differ, the run must end before t.n is
    // created.
    mismatch.input = "password one\npassword two\n";
    RunResult r = run_nux({"a", "-g?", "-hg0", "t.n", "f.txt"}, mismatch, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(output_of(r).find("Passwords did not match"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("t.n")));

    RunOptions match;
    match.input = "password one\npassword one\n";
    r = run_nux({"a", "-g?", "-hg0", "t.n", "f.txt"}, match, dir.path());
    ASSERT_EQ(r.exit_code, 0) << output_of(r);
    EXPECT_NE(r.out.find("Password for new archive: "), std::string::npos);
    EXPECT_NE(r.out.find("Re-enter password to verify: "), std::string::npos);
    RunOptions once;
    // A single line is enough here, since reading an archive asks without verifying. The prompt
    // differs too: "Password: " is not part of "Password for new archive: ".
    once.input = "password one\n";
    r = run_nux({"t", "-g?", "t.n"}, once, dir.path());
    EXPECT_EQ(r.exit_code, 0) << output_of(r);
    EXPECT_NE(r.out.find("Password: "), std::string::npos);
}

TEST(Password, TypedWithoutEchoOnATerminal) {
    TempDir dir;
    dir.write("f.txt", "some text to protect");
    RunOptions options;
    // Echo is a property of a terminal, so the program gets a pseudo-terminal. What the terminal
    // echoes then lands in the same output as what the program prints.
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    dir.write("nux.cfg", "; defaults\n");
    Program p(nux32_path(), {"a", "-g?", "-hg0", "t.n", "f.txt"}, dir.path(), options);
    // Waits for the prompt before typing, because characters that arrive while echo is still on
    // would be shown by the terminal itself.
    ASSERT_TRUE(p.wait_for("Password for new archive: "));
    p.type("hush hush 42\n");
    ASSERT_TRUE(p.wait_for("Re-enter password to verify: "));
    p.type("hush hush 42\n");
    RunResult r = p.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("hush hush"), std::string::npos) << r.out;
}

// A password typed as a switch leaves the process's visible command line at
// once; Ctrl+C at a password prompt gives the terminal its echo back.
TEST(Password, NotLeftInTheCommandLineAndEchoRestoredOnCtrlC) {
    TempDir dir;
    dir.write("f.txt", "some text to protect");
    dir.write("nux.cfg", "; defaults\n");
    RunResult made = run_nux({"a", "-gvisible secret 9", "-hg0", "t.n", "f.txt"}, {}, dir.path());
    ASSERT_EQ(made.exit_code, 0) << output_of(made);
    RunOptions options;
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    {
        // -jg? makes the program stop at a prompt, which keeps the process alive while its command
        // line is read. The password given with -g has been taken in by then.
        Program p(nux32_path(), {"y", "-gvisible secret 9", "-jg?", "t.n"}, dir.path(), options);
        ASSERT_TRUE(p.wait_for("New password for archive: "));
        const std::string command_line = read_bytes("/proc/" + std::to_string(p.pid()) + "/cmdline");
        // Finding "t.n" proves that the command line was really read and is not simply empty; only
        // then does the absence of "secret" mean something.
        EXPECT_NE(command_line.find("t.n"), std::string::npos);
        EXPECT_EQ(command_line.find("secret"), std::string::npos);
        p.send_signal(SIGINT);
        // Exit code 11 is what an interrupted run returns, here by a signal sent directly and
        // below by Ctrl+C typed on the terminal.
        EXPECT_EQ(p.finish().exit_code, 11);
    }
    // The shell outlives the program on the same terminal, so stty -a can report the state left
    // behind. t.n already exists and is protected, which is why the prompt below is the one for
    // reading.
    const std::string shell = "\"" + nux32_path() + "\" a -g? t.n f.txt; echo \"exit $?\"; stty -a";
    Program p("/bin/bash", {"-c", shell}, dir.path(), options);  // bash goes on after a child that handled Ctrl+C
    ASSERT_TRUE(p.wait_for("Password: "));
    // Character 3 is Ctrl+C. The terminal turns it into SIGINT for the foreground processes, a
    // different path from the direct signal above.
    p.type("\x03");
    ASSERT_TRUE(p.wait_for("exit 11"));
    const RunResult r = p.finish();
    // stty prints "echo" when echo is on and "-echo" when it is off. The space in front of the
    // word keeps "-echo " from matching the first check.
    EXPECT_NE(r.out.find(" echo "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-echo "), std::string::npos) << r.out;
}

TEST(Password, OnAnUnprotectedArchiveIsAWarning) {
    TempDir dir;
    dir.write("f.txt", "plain text");
    ASSERT_EQ(run_nux({"a", "t.n", "f.txt"}, {}, dir.path()).exit_code, 0);
    RunResult r = run_nux({"t", kGood, "t.n"}, {}, dir.path());
    // An unneeded password gives exit code 1, not 2: the archive is still tested to the end and
    // found to be ok.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Archive does not require password"), std::string::npos);
    EXPECT_NE(r.out.find("Everything is ok"), std::string::npos);
}

TEST(Password, ObsoleteMethodIsNeverCreated) {
    TempDir dir;
    dir.write("f.txt", "plain text");
    // No -hg and no DefaultAccessProtection: the old method, refused.
    for (std::vector<std::string> args : {std::vector<std::string>{"a", kGood, "t.n", "f.txt"},
                                          std::vector<std::string>{"a", kGood, "-hgauthentication", "t.n", "f.txt"}}) {
        RunResult r = run_nux(args, {}, dir.path());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(output_of(r).find("protected using obsolete \"Authentication\" method."), std::string::npos)
            << output_of(r);
        EXPECT_FALSE(fs::exists(dir.file("t.n")));
    }
    // The configuration names a method other than the obsolete one, so the first command line of
    // the loop, refused above, now creates an archive.
    dir.write("nux.cfg", "DefaultAccessProtection=Authenticate\n");
    RunResult r = run_nux({"a", kGood, "t.n", "f.txt"}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << output_of(r);
    EXPECT_NE(r.out.find("Creating new PROTECTED archive"), std::string::npos);
}

// Walks the frames of the first engine stream of an archive: the offsets of
// every payload byte.
std::vector<size_t> first_stream_payload(const std::string& archive) {
    static const std::string kSignature("\x19\x96\x05\x30\x16\x30", 6);
    // Stays empty when no signature is found or the archive ends inside a frame header, so a
    // caller must check the size before using it.
    std::vector<size_t> offsets;
    size_t at = archive.find(kSignature);
    if (at == std::string::npos) return offsets;
    at += kSignature.size();
    for (;;) {
        if (at + 3 > archive.size()) return {};
        // The frame length is stored low byte first: 0x34 0x12 means 0x1234, or 4660 bytes. The
        // casts to uint8_t keep bytes of 0x80 and above from turning negative.
        const size_t length = static_cast<uint8_t>(archive[at]) | static_cast<uint8_t>(archive[at + 1]) << 8;
        const uint8_t flags = static_cast<uint8_t>(archive[at + 2]);
        at += 3;
        // Only payload positions are collected, never the 3-byte headers. With a header at 106 and
        // a length of 5, the offsets are 109 to 113 and the next header is at 114.
        for (size_t i = 0; i < length; ++i) offsets.push_back(at + i);
        at += length;
        // Bit 2 of the flags marks the last frame of the stream, and it is the one way out with a
        // filled list.
        if (flags & 2) return offsets;
    }
}

TEST(Gost, AnyChangedPayloadByteIsRefusedAndNothingIsWritten) {
    TempDir dir;
    make_tree(dir);
    ASSERT_EQ(run_nux({"a", "-r", kGood, "-hg1", "t.n", "src/*"}, {}, dir.path()).exit_code, 0);
    const std::string archive = read_bytes(dir.file("t.n"));
    const std::vector<size_t> payload = first_stream_payload(archive);
    // Proves that the frames were found, and keeps the step of the loop below above zero: with
    // more than 3000 offsets, size / 9 is at least 333.
    ASSERT_GT(payload.size(), 3000u);
    for (size_t i = 0; i < payload.size(); i += payload.size() / 9) {
        std::string damaged = archive;
        // Flips a single bit, so the byte is certain to change. The bit number follows i, which
        // spreads the damage over different bit positions as well as places.
        damaged[payload[i]] = static_cast<char>(damaged[payload[i]] ^ (1 << (i % 8)));
        write_bytes(dir.file("d.n"), damaged);
        fs::remove_all(dir.file("out"));
        RunResult r = run_nux({"x", "-y", "-oout", kGood, "d.n"}, {}, dir.path());
        EXPECT_NE(r.exit_code, 0) << i;
        EXPECT_NE(output_of(r).find("Cipher returned error code"), std::string::npos) << i << output_of(r);
        // Files before the damage in the solid stream come out whole; no
        // file comes out changed.
        for (const char* name : {"a.txt", "sub/b.bin"}) {
            const std::string got = dir.file("out/src/") + name;
            if (fs::exists(got)) {
                EXPECT_EQ(read_bytes(got), read_bytes(dir.file("src/") + name)) << i << name;
            }
        }
        // At least one of the two files must be missing, since the damage lies in the stream they
        // share.
        EXPECT_FALSE(same_tree(dir.file("src"), dir.file("out/src"))) << i;
    }
}

// A private copy of nux32 (and a module beside it when asked), so that the
// module's place and permissions can be set.
struct Install {
    // Must stay declared before bin, whose initializer calls root.file().
    TempDir root;
    std::string bin = root.file("bin");
    // Copies the program into its own directory, with the module built next to nux32 or, if a path
    // is given, with that module under the name nux_c.so.
    explicit Install(bool with_module, const std::string& module = "") {
        fs::create_directory(bin);
        fs::copy_file(nux32_path(), bin + "/nux32");
        if (with_module) {
            fs::copy_file(module.empty() ? fs::path(nux32_path()).parent_path() / "nux_c.so" : fs::path(module),
                          bin + "/nux_c.so");
        }
        // Sets the mode outright, because the mode from create_directory depends on the umask, and
        // a directory others may write to gets the module refused.
        chmod(bin.c_str(), 0755);
    }
    // Runs the copy with dir as the current directory, so the place of the program and the place
    // of the work differ. The configuration is written anew on each call, and nothing carries over
    // from the last one.
    RunResult run(const std::vector<std::string>& args, const TempDir& dir, const char* cfg = "; defaults\n") {
        dir.write("nux.cfg", cfg);
        RunOptions options;
        options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
        return run_program(bin + "/nux32", args, options, dir.path());
    }
};

TEST(CipherModule, LoadedOnlyFromASafePlaceBesideTheProgram) {
    TempDir dir;
    dir.write("f.txt", "text for the module tests");
    const std::string missing = "Failed to load \"";
    {
        // None beside the program: one in the current directory is ignored.
        Install install(false);
        // Puts a working module into the current directory. The error must still name the path
        // beside the program.
        fs::copy_file(fs::path(nux32_path()).parent_path() / "nux_c.so", dir.file("nux_c.so"));
        RunResult r = install.run({"a", kGood, "-hg1", "t.n", "f.txt"}, dir);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(output_of(r).find(missing + install.bin + "/nux_c.so\""), std::string::npos) << output_of(r);
        EXPECT_FALSE(fs::exists(dir.file("t.n")));
        // Built-in methods never look for it, in any letter case.
        r = install.run({"a", kGood, "-hg  AUTHENTICATE", "t.n", "f.txt"}, dir);
        EXPECT_EQ(r.exit_code, 0) << output_of(r);
        EXPECT_EQ(install.run({"t", kGood, "t.n"}, dir).exit_code, 0);
        fs::remove(dir.file("t.n"));
        fs::remove(dir.file("nux_c.so"));
    }
    // Each round loosens one thing in a fresh installation: the module writable by its group, or
    // the directory writable by everybody. Either is enough for the refusal.
    for (const char* loose : {"file", "dir"}) {
        Install install(true);
        if (std::string(loose) == "file") {
            chmod((install.bin + "/nux_c.so").c_str(), 0664);
        } else {
            chmod(install.bin.c_str(), 0777);
        }
        RunResult r = install.run({"a", kGood, "-hg1", "t.n", "f.txt"}, dir);
        EXPECT_EQ(r.exit_code, 2) << loose;
        EXPECT_NE(output_of(r).find(missing + install.bin + "/nux_c.so\""), std::string::npos) << loose;
        EXPECT_FALSE(fs::exists(dir.file("t.n")));
        // An archive with a built-in method still works with that module there.
        r = install.run({"a", kGood, "-hg0", "b.n", "f.txt"}, dir);
        EXPECT_EQ(r.exit_code, 0) << loose << output_of(r);
        fs::remove(dir.file("b.n"));
    }
    {
        Install install(true);
        RunResult r = install.run({"a", kGood, "-hgTwofish 2", "t.n", "f.txt"}, dir);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(output_of(r).find("Method \"Twofish 2\" not available\n\t\t(current is \"GOST v1.01\")"),
                  std::string::npos)
            << output_of(r);
        // A name longer than the record keeps is refused, not cut.
        r = install.run({"a", kGood, "-hgGOST v1.01 and more", "t.n", "f.txt"}, dir);
        // The first ten characters of this name are the module's own method, so a shortened
        // comparison would have accepted it.
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(output_of(r).find("Method \"GOST v1.01 and more\" not available"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.file("t.n")));
        r = install.run({"a", kGood, "-hg gost  V1.01", "t.n", "f.txt"}, dir);
        EXPECT_EQ(r.exit_code, 0) << output_of(r);
        // Extra spaces and letter case do not matter in the name. The missing "nonstandard" shows
        // that the module built with the program is recognised, in contrast to the test below.
        EXPECT_EQ(output_of(r).find("nonstandard"), std::string::npos) << output_of(r);
        EXPECT_EQ(install.run({"t", kGood, "t.n"}, dir).exit_code, 0);
    }
}

TEST(CipherModule, NonsenseFromTheModuleIsRefused) {
    TempDir dir;
    dir.write("f.txt", "text for the module tests");
    // The module at NUX_C_NONSENSE is installed under the usual name and in a proper place, so it
    // does get loaded and the refusal comes from what it returns.
    Install install(true, NUX_C_NONSENSE);
    RunResult r = install.run({"a", kGood, "-hg1", "t.n", "f.txt"}, dir);
    EXPECT_EQ(r.exit_code, 2) << output_of(r);
    EXPECT_NE(output_of(r).find("Cipher returned error code -1"), std::string::npos) << output_of(r);
    // Not the module built with this program: said, but not refused for that.
    EXPECT_NE(output_of(r).find("Found nonstandard NUX cipher"), std::string::npos) << output_of(r);
    EXPECT_FALSE(fs::exists(dir.file("t.n")));
}

}  // namespace
