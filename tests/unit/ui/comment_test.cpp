// Comments of records made here the way the archive keeps them: display,
// entry from the console and from files, writing to a file, and the archive's
// header notice.
#include "ui/comment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/startup.h"
#include "cli/config.h"
#include "cli/options.h"
#include "memory/record_db_ext.h"
#include "output_capture.h"
#include "run_program.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/scope.h"
#include "started_modules.h"

namespace {

// Standard input taken from a pipe holding `input` for the life of the object.
class StdinPipe {
  public:
    // Puts all of `input` into the pipe before anything reads it, so the text must fit the pipe's
    // buffer or the write would block. The longest input here is 20 lines of 301 bytes, 6020 in
    // all.
    explicit StdinPipe(const std::string& input) {
        int fds[2];
        if (pipe(fds) != 0) abort();
        if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            abort();
        // With the write end closed, a reader gets end of file after the last byte. Left open, the
        // loop in rest() would wait forever.
        close(fds[1]);
        // The real standard input is kept as a duplicate, because dup2() closes what descriptor 0
        // referred to. Once descriptor 0 is the pipe, fds[0] is a spare copy and can go.
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
    }
    // Putting the saved descriptor back on 0 also drops the pipe's read end, together with
    // whatever was left unread in it.
    ~StdinPipe() {
        dup2(saved_, 0);
        close(saved_);
    }
    // A copy would hold the same saved_ descriptor, restore it twice and close it twice.
    StdinPipe(const StdinPipe&) = delete;
    StdinPipe& operator=(const StdinPipe&) = delete;

    // What was not read.
    static std::string rest() {
        // Reads descriptor 0 directly, so it must run while a StdinPipe is alive; after that it
        // would read the real standard input. Bytes that the tested code had read ahead would be
        // missing here, so comparing the rest also checks that no more lines were taken than
        // needed.
        std::string left;
        char buf[256];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) left.append(buf, static_cast<size_t>(n));
        return left;
    }

  private:
    int saved_ = -1;
};

// Fills the first seven bytes of a stored time, the year with its low byte first: 2001 is 0x07D1
// and becomes D1 07. The bytes after the seconds keep what they held.
void put_time(uint8_t* at, int year, int month, int day, int hour, int minute, int second) {
    at[0] = static_cast<uint8_t>(year);
    at[1] = static_cast<uint8_t>(year >> 8);
    at[2] = static_cast<uint8_t>(month);
    at[3] = static_cast<uint8_t>(day);
    at[4] = static_cast<uint8_t>(hour);
    at[5] = static_cast<uint8_t>(minute);
    at[6] = static_cast<uint8_t>(second);
}

class CommentTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    // Other suites of this program start the console themselves.
    static void TearDownTestSuite() { lifecycle_shutdown(); }
    // Builds a small archive tree anew for each test: the info node, three chapters and one entry.
    // The comment counters start at zero, so a test can compare them with exact numbers.
    void SetUp() override {
        scope_open();
        options_reset();
        comment_counts_reset();
        archive_ = dbex_new_temp(0);
        db_add(archive_, 0, "AIN", 4, &info_);
        // The creation time is at byte 0 and the modification time at byte 11; set_flags() later
        // puts the flags at byte 30 of this same record.
        uint8_t record[66] = {};
        put_time(record, 2001, 2, 3, 4, 5, 6);
        put_time(record + 11, 2024, 12, 31, 23, 59, 59);
        db_set_attr(info_, 0, record, sizeof record);
        dbnode chapters = 0;
        db_add(archive_, 0, "CIN", 4, &chapters);
        // Number 3 is left out so that a range of chapters can run across a gap.
        for (uint32_t n : {1u, 2u, 4u}) db_add(chapters, n, nullptr, 0, &chapter_[n]);
        dbnode blocks = 0, block = 0;
        db_add(archive_, 0, "ABL", 4, &blocks);
        db_add(blocks, 0, nullptr, 0, &block);
        db_add(block, 0, nullptr, 0, &entry_);
        // Writes to entry_, so it has to follow the db_add() that sets that node.
        set_entry_range(1, 1);
        // Attribute 257 holds the name which the prompt shows in quotes.
        db_set_attr(entry_, 257, "docs\\read.me", -1);
    }
    // The emulation and console settings are shared by the whole program; a test that turned them
    // on would otherwise change what the next one prints. The archive goes before the scope is
    // closed, the reverse of SetUp.
    void TearDown() override {
        db_delete(archive_);
        options_reset();
        config_settings().emulate_ansi_comments = false;
        console_settings() = ConsoleSettings{};
        scope_close();
    }

    // Stores both numbers low byte first, `first` in bytes 69 to 72 and `last` in 73 to 76: the
    // range 1-3 becomes 01 00 00 00 03 00 00 00. The rest of the 93-byte record is zero.
    void set_entry_range(uint32_t first, uint32_t last) {
        uint8_t record[93] = {};
        for (int i = 0; i < 4; ++i) {
            record[69 + i] = static_cast<uint8_t>(first >> (8 * i));
            record[73 + i] = static_cast<uint8_t>(last >> (8 * i));
        }
        dbex_set_info(entry_, record);
    }
    // Reads the record, changes four bytes and writes it back, so the two times set in SetUp
    // survive and the notice keeps its date line.
    void set_flags(uint32_t flags) {
        uint8_t record[66];
        dbex_attr_exact(info_, 0, record, sizeof record);
        memcpy(record + 30, &flags, 4);
        db_set_attr(info_, 0, record, sizeof record);
    }
    // The length comes from the string, so the stored comment has no terminating zero and may hold
    // control bytes.
    static void set_comment(dbnode node, const std::string& text) {
        db_set_attr(node, kCommentAttr, text.data(), static_cast<int>(text.size()));
    }
    // The comment of `node`; "<none>" when it has none.
    static std::string comment_of(dbnode node) {
        // The call without a buffer only asks for the length, and -2 tells that the attribute is
        // absent. That keeps a removed comment apart from one that is empty.
        int length = 0;
        if (db_get_attr(node, kCommentAttr, nullptr, &length) == -2) return "<none>";
        std::string text(static_cast<size_t>(length), '\0');
        db_get_attr(node, kCommentAttr, text.data(), &length);
        return text;
    }
    static void set_text_switch(TextSwitch& option, const std::string& text) {
        option.given = true;
        strcpy(option.text, text.c_str());
    }
    // What standard output receives while `body` runs.
    template <class Body>
    static std::string output_of(Body body, OutputCapture::Kind kind = OutputCapture::pipe_output) {
        // The line break is printed and thrown away first, so `body` starts at the beginning of a
        // line whatever was printed before, and the expected strings need no leading break.
        OutputCapture capture(kind);
        out_text("\n");
        capture.take();
        body();
        return capture.take();
    }

    dbnode archive_ = 0;
    dbnode info_ = 0;
    // Indexed by chapter number; slots 0 and 3 stay 0 because SetUp makes no such chapters.
    dbnode chapter_[5] = {};
    dbnode entry_ = 0;
};

TEST_F(CommentTest, ShownWithControlBytesAsQuestionMarks) {
    // The literal is split after \x01 because the next letter, b, is a hex digit and would be
    // taken into the escape. In the result CR LF becomes a plain line end, while the tab and the
    // lone CR stay and the other control bytes turn into question marks.
    set_comment(entry_,
                "a\x01"
                "b\x1b[31mc\r\nd\te\rf\x0b\x0c\x1fg");
    EXPECT_EQ(output_of([&] { comment_show(entry_); }), "a?b?[31mc\nd\te\rf???g");
    // On a terminal too, when emulation is off: the ESC never reaches it.
    const std::string shown = output_of([&] { comment_show(entry_); }, OutputCapture::terminal);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.find("a?b?[31mc"), std::string::npos);
    // Cut at 4096 bytes; nothing at all without a comment.
    set_comment(entry_, std::string(5000, 'x'));
    EXPECT_EQ(output_of([&] { comment_show(entry_); }), std::string(4096, 'x'));
    db_set_attr(entry_, kCommentAttr, nullptr, 0);
    EXPECT_EQ(output_of([&] { comment_show(entry_); }), "");
}

TEST_F(CommentTest, AnsiCommentIsPlayedWhenEmulationIsOn) {
    config_settings().emulate_ansi_comments = true;
    console_settings().colored_output = true;
    // Playing the comment puts a blank in front, writes the colour as 0;31 and drops the three
    // blanks at the end. Through a pipe the colour codes go too and " Red" remains.
    set_comment(info_, "\x1b[31mRed\x1b[0m   ");
    EXPECT_EQ(output_of([&] { comment_show(info_); }, OutputCapture::terminal),
              " \x1b[0;31mRed\x1b[0m");
    EXPECT_EQ(output_of([&] { comment_show(info_); }), " Red");
    // Without an ESC the comment is shown as it is.
    set_comment(info_, "plain  ");
    EXPECT_EQ(output_of([&] { comment_show(info_); }), "plain  ");
}

TEST_F(CommentTest, CommentFilesSetStripOrLeaveTheComment) {
    TempDir dir;
    dir.write("text", "new\r\ntext");
    dir.write("blank", " ");
    dir.write("empty", "");
    dir.write("long", std::string(5000, 'y'));
    struct Case {
        const char* file;  // in the temporary directory, or as given when it starts with "n"
        std::string expected;
        bool changed;
    };
    // The name "nul" in either case and a file holding a single blank both remove the comment. An
    // empty file leaves "old" in place and reports no change, and 5000 bytes are cut to 4096.
    const Case cases[] = {
        {"text", "new\r\ntext", true}, {"nul", "<none>", true},
        {"NuL", "<none>", true},       {"blank", "<none>", true},
        {"empty", "old", false},       {"long", std::string(4096, 'y'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        set_comment(entry_, "old");
        // Names starting with n or N are passed on bare, since a directory in front would make
        // "nul" an ordinary path. A real test file therefore must not start with that letter.
        const std::string name = c.file[0] == 'n' || c.file[0] == 'N' ? c.file : dir.file(c.file);
        bool changed = false;
        EXPECT_EQ(
            output_of([&] { changed = comment_edit(entry_, name.c_str(), false, false, false); }),
            "");
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(comment_of(entry_), c.expected);
    }
    // Five of the six cases count: the two removals by name and the one by a blank count like the
    // new texts, while the empty file changed nothing.
    EXPECT_EQ(comment_files_count(), 5);
    EXPECT_EQ(comment_chapters_count(), 0);
    // Chapters count apart; the archive comment is not counted.
    comment_edit(chapter_[2], dir.file("text").c_str(), false, true, false);
    // The three flags of comment_edit() say, in order, that the node is the archive, that it is a
    // chapter, and that the range is to be shown.
    comment_edit(info_, dir.file("text").c_str(), true, false, false);
    EXPECT_EQ(comment_chapters_count(), 1);
    EXPECT_EQ(comment_files_count(), 5);
    EXPECT_EQ(comment_of(info_), "new\r\ntext");
}

TEST_F(CommentTest, MissingCommentFileEndsTheRunWithExitCode6) {
    // EXPECT_EXIT runs the block in a child process, so the exit does not end the test program.
    // The error comes back as a nonzero code from FRAME_GUARD, and error_report() then has to
    // print the message and exit; with code 0 the child would not exit and the test would fail.
    EXPECT_EXIT(
        {
            const int code = FRAME_GUARD(
                [&] { comment_edit(entry_, "/nonexistent/comment.txt", false, false, false); });
            if (code != 0) error_report();
        },
        ::testing::ExitedWithCode(6), "Can't open file \"/nonexistent/comment.txt\" for reading");
}

TEST_F(CommentTest, TypedCommentTakesAtMostFiftyLines) {
    std::string input;
    for (int n = 1; n <= 51; ++n) input += "line " + std::to_string(n) + "\n";
    std::string out, left;
    {
        // The block ends only after rest() has run, while descriptor 0 is still the pipe.
        StdinPipe stdin_pipe(input);
        out = output_of([&] { comment_edit(info_, nullptr, true, false, false); });
        left = StdinPipe::rest();
    }
    EXPECT_NE(out.find("Enter up to 50 comment lines for archive (C/R ends):\n01> "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("50> "), std::string::npos);
    EXPECT_EQ(out.find("51> "), std::string::npos);
    EXPECT_EQ(left, "line 51\n");
    std::string expected;
    // Lines are joined with CR LF and none follows the last. The inner parentheses make the right
    // side a std::string; without them two character pointers would be added, which does not
    // compile.
    for (int n = 1; n <= 50; ++n) expected += (n > 1 ? "\r\n" : "") + ("line " + std::to_string(n));
    EXPECT_EQ(comment_of(info_), expected);
}

TEST_F(CommentTest, TypedTextEndsEarlyAndIsCutAt4096Bytes) {
    TempDir dir;
    dir.write("c.txt", "from file");
    const std::string long_line(300, 'z');
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
        std::string left;  // input not read
    };
    std::string many;
    for (int n = 0; n < 20; ++n) many += long_line + "\n";
    std::string cut = long_line;
    // Thirteen lines with their CR LF pairs come to 3900 + 24 = 3924 bytes, still under the limit.
    // The fourteenth brings 4226, which is cut to 4096 and ends the input, so 6 of the 20 lines
    // are left over.
    for (int n = 1; n < 14; ++n) cut += "\r\n" + long_line;
    cut = cut.substr(0, 4096);
    // An empty line ends the text. A first line starting with "!" ends it at once and is treated
    // like a file name given to comment_edit(), so "more" stays unread and "!nul" removes the
    // comment.
    const Case cases[] = {
        {"empty line ends", "one\ntwo\n\nthree\n", "one\r\ntwo", "three\n"},
        {"empty text changes nothing", "\nthree\n", "old", "three\n"},
        {"one blank removes", " \n\n", "<none>", ""},
        {"! names a file", "!" + dir.file("c.txt") + "\nmore\n", "from file", "more\n"},
        {"! nul removes", "!nul\n", "<none>", ""},
        {"4096 bytes at most", many, cut,
         std::string(long_line) + "\n" + long_line + "\n" + long_line + "\n" + long_line + "\n" +
             long_line + "\n" + long_line + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from "old" each time tells an untouched comment from a removed one.
        set_comment(chapter_[4], "old");
        std::string left;
        {
            StdinPipe stdin_pipe(c.input);
            output_of([&] { comment_edit(chapter_[4], nullptr, false, true, false); });
            left = StdinPipe::rest();
        }
        EXPECT_EQ(comment_of(chapter_[4]), c.expected);
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(CommentTest, PromptNamesTheTargetAndShowsItsComment) {
    struct Case {
        bool chapter;
        uint32_t first, last;
        bool show_range;
        const char* target;
    };
    // The range 1-1 is left out of the name unless asked for, 1-3 is shown unasked, and 2-2
    // appears because show_range is set.
    const Case cases[] = {
        {false, 1, 1, false, "\"docs\\read.me\""},
        {false, 1, 3, false, "\"docs\\read.me\" <1-3>"},
        {false, 2, 2, true, "\"docs\\read.me\" <2-2>"},  // the caller asks for the range
        {true, 0, 0, false, "CHAPTER 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const dbnode target = c.chapter ? chapter_[2] : entry_;
        if (!c.chapter) set_entry_range(c.first, c.last);
        set_comment(target, "was\r\nhere");
        std::string out;
        {
            // A single empty line ends the entry at once without text, so the old comment must
            // still be there afterwards.
            StdinPipe stdin_pipe("\n");
            out = output_of([&] { comment_edit(target, nullptr, false, c.chapter, c.show_range); });
        }
        const std::string target_name = c.target;
        EXPECT_EQ(out, "Current comment for " + target_name +
                           ":\nwas\nhere\nEnter up to 50 comment lines for " + target_name +
                           " (C/R ends):\n01> ");
        EXPECT_EQ(comment_of(target), "was\r\nhere");
    }
}

TEST_F(CommentTest, SwitchesCommentTheArchiveAndTheChosenChapters) {
    TempDir dir;
    dir.write("a.txt", "archive");
    dir.write("c.txt", "chapter");
    set_text_switch(switch_settings().archive_comment, dir.file("a.txt"));
    set_text_switch(switch_settings().chapter_comment, dir.file("c.txt"));
    comment_archive(archive_);
    EXPECT_EQ(comment_of(info_), "archive");
    comment_chapters(archive_, 2, 9);  // chapter 3 does not exist, 4 is the last
    EXPECT_EQ(comment_of(chapter_[1]), "<none>");
    EXPECT_EQ(comment_of(chapter_[2]), "chapter");
    EXPECT_EQ(comment_of(chapter_[4]), "chapter");
    EXPECT_EQ(comment_chapters_count(), 2);

    // With -q each chapter is asked for.
    switch_settings().query_each = 1;
    set_text_switch(switch_settings().chapter_comment, "nul");
    std::string out;
    {
        // Three answers suffice for the range 1 to 4, because the absent chapter 3 raises no
        // question. Only chapter 2 gets a yes, and "nul" removes its comment.
        StdinPipe stdin_pipe("n\ny\nn\n");
        out = output_of([&] { comment_chapters(archive_, 1, 4); });
    }
    EXPECT_EQ(out, "Comment CHAPTER 1? Comment CHAPTER 2? Comment CHAPTER 4? ");
    EXPECT_EQ(comment_of(chapter_[2]), "<none>");
    EXPECT_EQ(comment_of(chapter_[4]), "chapter");
}

TEST_F(CommentTest, ArchiveCommentIsWrittenToAFile) {
    TempDir dir;
    const std::string name = dir.file("out.txt");
    // For comment_to_file() the switch that otherwise names the source of the comment names the
    // file to write.
    set_text_switch(switch_settings().archive_comment, name);
    // Without a comment the file holds one blank.
    const std::string out = output_of([&] { comment_to_file(archive_); });
    EXPECT_EQ(out, "Writing archive comment to file \n");
    EXPECT_EQ(dir.read("out.txt"), " ");

    set_comment(info_, "the comment\r\n");
    {
        // The file exists from the first call, so the question comes now. "n" must leave the
        // single blank in it, and the "y" below replaces it with the comment's exact bytes.
        StdinPipe stdin_pipe("n\n");
        EXPECT_EQ(output_of([&] { comment_to_file(archive_); }),
                  "\"" + name + "\" exists, Overwrite? ");
    }
    EXPECT_EQ(dir.read("out.txt"), " ");
    {
        StdinPipe stdin_pipe("y\n");
        output_of([&] { comment_to_file(archive_); });
    }
    EXPECT_EQ(dir.read("out.txt"), "the comment\r\n");

    // "nul" is the null device: no file of that name appears.
    set_text_switch(switch_settings().archive_comment, "nul");
    EXPECT_EQ(output_of([&] { comment_to_file(archive_); }), "");
    EXPECT_EQ(access("nul", F_OK), -1);
}

TEST_F(CommentTest, NoticeShowsDatesFlagsAndComment) {
    struct Case {
        const char* name;
        uint32_t flags;
        const char* method;  // protection record, nullptr for none
        const char* flag_line;
    };
    // 0x01 together with 0x02 prints LOCKED alone. The flag 0x40 turns a cipher record from
    // ENCRYPTED into PROTECTED, and 0x10 adds HIDDEN only when there is a protection record.
    const Case cases[] = {
        {"plain", 0, nullptr, ""},
        {"locked wins over auto-lock", 0x01 | 0x02, nullptr, "LOCKED\n"},
        {"auto-lock", 0x02, nullptr, "AUTO-LOCK\n"},
        {"recovery records", 0x02 | 0x04, nullptr, "AUTO-LOCK, RECOVERY RECORDS\n"},
        {"authenticate", 0x04, "Authenticate", "RECOVERY RECORDS, PROTECTED\n"},
        {"obsolete method", 0, "  AUTHENTICATION", "PROTECTED(obsolete method)\n"},
        {"cipher", 0, "GOST v1.01", "ENCRYPTED\n"},
        {"authentication flag", 0x40, "GOST v1.01", "PROTECTED\n"},
        {"hidden", 0x01 | 0x10, "GOST v1.01", "LOCKED, ENCRYPTED, HIDDEN\n"},
        {"hidden needs protection", 0x10, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_flags(c.flags);
        uint8_t protection[64] = {};
        if (c.method != nullptr) {
            strcpy(reinterpret_cast<char*>(protection), c.method);
            db_set_attr(info_, 260, protection, sizeof protection);
        } else {
            // All cases share info_, so the record left by an earlier case has to be taken away.
            db_set_attr(info_, 260, nullptr, 0);
        }
        EXPECT_EQ(
            output_of([&] { archive_notice(archive_); }),
            std::string("Archive created 2001-02-03 04:05:06, modified 2024-12-31 23:59:59\n") +
                c.flag_line);
    }
    // Recovery records keep -hk on unless it was given.
    set_flags(0x04);
    // With flag 0x04 set, showing the notice turns the value 2 into 1 but leaves 0 alone.
    switch_settings().add_recovery = 2;
    output_of([&] { archive_notice(archive_); });
    EXPECT_EQ(switch_settings().add_recovery, 1);
    switch_settings().add_recovery = 0;
    output_of([&] { archive_notice(archive_); });
    EXPECT_EQ(switch_settings().add_recovery, 0);

    // The comment follows, and the line is ended.
    set_flags(0);
    db_set_attr(info_, 260, nullptr, 0);
    set_comment(info_, "first\r\nsecond");
    EXPECT_EQ(output_of([&] { archive_notice(archive_); }),
              "Archive created 2001-02-03 04:05:06, modified 2024-12-31 23:59:59\nfirst\nsecond\n");
}

}  // namespace
