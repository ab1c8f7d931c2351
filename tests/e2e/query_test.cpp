// Queries answered on a terminal: answer words, remembered answers, QUIT,
// the shell escape and the switches that answer for the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Starts with the bell character, so each match also proves the beep.
const char kRetry[] = "\aYes, No, or Quit? ";

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A program asking queries on a terminal, with a quiet configuration.
class QueryRun {
  public:
    // The configuration must exist before the program starts, since its path is handed over in the
    // environment. The arguments name the queries to ask, in order.
    explicit QueryRun(const std::vector<std::string>& args) {
        dir_.write("nux.cfg", "; queries\n");
        RunOptions options;
        options.use_pty = true;
        options.env["NUX_CFG_FILE"] = dir_.file("nux.cfg");
        program_ =
            std::make_unique<Program>(test_program_path("query_run"), args, dir_.path(), options);
    }
    // Waits for `prompt` and answers it with `answer`.
    void answer(const std::string& prompt, const std::string& answer) {
        // A failed ASSERT returns from this method only; the calling test continues with its next
        // step.
        ASSERT_TRUE(program_->wait_for(prompt)) << prompt;
        program_->type(answer + "\n");
    }
    bool wait_for(const std::string& text) { return program_->wait_for(text); }
    RunResult finish() { return program_->finish(); }
    const TempDir& dir() const { return dir_; }

  private:
    // Declared before program_, so it is built first and destroyed last, and the program object is
    // gone before its directory is.
    TempDir dir_;
    std::unique_ptr<Program> program_;
};

TEST(Query, UnknownAnswersBeepAndAskAgainUntilAWordMatches) {
    QueryRun run({"2501"});
    run.answer("Add \"a.txt\"? ", "x");
    run.answer(kRetry, "yess");  // longer than the word: no match
    // The echoed answer is part of the awaited text, which singles out the second retry prompt;
    // kRetry alone would also fit the first.
    ASSERT_TRUE(run.wait_for(std::string(kRetry) + "yess\r\n" + kRetry));
    run.answer(std::string(kRetry) + "yess\r\n" + kRetry, "N");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count(r.out, kRetry), 2u) << r.out;
    EXPECT_NE(r.out.find("=> 0"), std::string::npos) << r.out;
}

TEST(Query, AlwaysAnswersEveryLaterQueryOfTheSameType) {
    // 2500 and 2516 are both overwrite queries and share one remembered answer, while 2501 is of
    // another type. The results are therefore 1, 1, 1 and 0.
    QueryRun run({"2500", "2516", "2500", "2501"});
    run.answer("\"a.txt\" exists, Overwrite? ", "a");
    // The other type still asks.
    run.answer("Add \"a.txt\"? ", "n");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // A remembered answer is still shown, as YES after the query, without waiting for input.
    EXPECT_NE(r.out.find("\"a.txt\" exists, Overwrite with \"b.txt\"? YES\r\n=> 1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"a.txt\" exists, Overwrite? YES\r\n=> 1"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "=> 1"), 3u) << r.out;
    EXPECT_EQ(count(r.out, "=> 0"), 1u) << r.out;
}

TEST(Query, SkipAnswersNoFromThenOn) {
    QueryRun run({"2501", "2501"});
    // Gives 0 for this query and for the second one, which prints NO by itself.
    run.answer("Add \"a.txt\"? ", "s");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Add \"a.txt\"? NO\r\n=> 0"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "=> 0"), 2u) << r.out;
}

TEST(Query, GlobalAnswersEveryLaterQueryWithoutShowingIt) {
    QueryRun run({"2501", "2500", "2503"});
    // A beginning of the word is enough, in any mix of letter case. Unlike "a" above, the answer
    // also covers other types of query, and those are not printed.
    run.answer("Add \"a.txt\"? ", "Gl");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(count(r.out, "=> 1"), 3u) << r.out;
    EXPECT_EQ(r.out.find("Overwrite"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Delete"), std::string::npos) << r.out;
}

TEST(Query, QuitEndsWithExitCodeOneAndRemovesTemporaryFiles) {
    QueryRun run({"temp", "2501", "2501"});
    ASSERT_TRUE(run.wait_for("temp "));
    run.answer("Add \"a.txt\"? ", "q");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // No result line at all means that the run ended inside the first query and never reached the
    // second.
    EXPECT_EQ(r.out.find("=> "), std::string::npos) << r.out;
    const size_t at = r.out.find("temp ");
    // Cuts out the name between "temp " and the end of the line. With at = 0 and '\r' at 15, it
    // takes 15 - 0 - 5 = 10 characters from position 5.
    const std::string name = r.out.substr(at + 5, r.out.find('\r', at) - at - 5);
    // An empty name would make the next check look at the directory itself.
    ASSERT_FALSE(name.empty()) << r.out;
    EXPECT_FALSE(std::filesystem::exists(run.dir().file(name))) << name;
}

TEST(Query, CommandRunsAShellLineAndAsksAgain) {
    QueryRun run({"2501"});
    run.answer("Add \"a.txt\"? ", "c");
    run.answer("COMMAND> ", "echo ran > made.txt");
    // Includes the end of the typed command, so that the repeated query is matched and not the
    // first one.
    ASSERT_TRUE(run.wait_for("made.txt\r\nAdd \"a.txt\"? "));
    run.answer("made.txt\r\nAdd \"a.txt\"? ", "y");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("=> 1"), std::string::npos) << r.out;
    EXPECT_EQ(run.dir().read("made.txt"), "ran\n");
}

TEST(Query, PressEnterTakesAnEmptyLineAsYes) {
    QueryRun run({"enter", "enter"});
    run.answer("Press ENTER to continue:", "");
    ASSERT_TRUE(run.wait_for("=> 1"));
    // The result in front of the prompt ties this answer to the second query. A typed "no" gives
    // 0, where the empty line gave 1.
    run.answer("=> 1\r\nPress ENTER to continue:", "no");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("=> 1\r\nPress ENTER to continue:no\r\n=> 0"), std::string::npos) << r.out;
}

TEST(Query, LinesAreReadWithAndWithoutEcho) {
    QueryRun run({"line", "hidden"});
    run.answer("Name: ", "new name");
    run.answer("Secret: ", "pass word");
    const RunResult r = run.finish();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Name: new name\r\n=> [new name]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("=> [pass word]"), std::string::npos) << r.out;
    // The one occurrence is the program's own result line; an echo by the terminal would make it
    // two.
    EXPECT_EQ(count(r.out, "pass word"), 1u) << r.out;
}

// Without a terminal and without input: any query that waited would end the
// run with the input error, so every answer here comes from the settings.
TEST(Query, SwitchesAnswerWithoutShowingTheQuery) {
    struct Case {
        std::vector<std::string> args;
        // Equals the number of queries after the leading switch word, so each of them must have
        // been answered with yes.
        int answered;
    };
    const Case cases[] = {
        {{"y", "2501", "2500", "2517", "enter"}, 4},
        {{"jyoct", "2500", "2516", "2517", "2518"}, 4},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("nux.cfg", "; queries\n");
        const RunResult r = run_program(test_program_path("query_run"), c.args, {}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.out << r.err;
        EXPECT_EQ(count(r.out, "=> 1"), static_cast<size_t>(c.answered)) << r.out;
        // Neither a question mark nor "ENTER" may appear, so no query text was printed.
        EXPECT_EQ(r.out.find('?'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ENTER"), std::string::npos) << r.out;
    }
    // -jy o answers only the overwrite queries.
    TempDir dir;
    dir.write("nux.cfg", "; queries\n");
    const RunResult r =
        run_program(test_program_path("query_run"), {"jyo", "2500", "2501"}, {}, dir.path());
    // The add query is not covered by the switch, so it is shown, finds no input and ends the run
    // with exit code 2. Lines end in a plain "\n" here, as there is no terminal.
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("=> 1\nAdd \"a.txt\"? "), std::string::npos) << r.out;
}

}  // namespace
