// Queries and their answers: the seven answer words, the remembered ALWAYS and
// SKIP answers per query type, GLOBAL, QUIT and the shell escape COMMAND.
#include "ui/query.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "cli/options.h"
#include "fs/file_ops.h"
#include "memory/record_db.h"
#include "platform/process.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/idle.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

constexpr size_t kLineBuffer = 383;  // 382 characters and the terminator

constexpr int kMsgYesWord = 3000;
constexpr int kMsgNoWord = 3001;
constexpr int kMsgAlwaysWord = 3002;
constexpr int kMsgSkipWord = 3003;
constexpr int kMsgGlobalWord = 3004;
constexpr int kMsgQuitWord = 3005;
constexpr int kMsgRetry = 3006;  // "\aYes, No, or Quit? "
constexpr int kMsgCommandWord = 3007;
constexpr int kMsgCommandPrompt = 2529;
constexpr int kMsgNoInterpreter = 1507;
constexpr int kMsgRememberYes = 2036;  // "Yes", the key of a remembered yes
constexpr int kMsgRememberNo = 2037;   // "No"

// Query types that -jy can answer: overwrite, directory attributes, new directory.
constexpr int kTypeOverwrite = 200;
constexpr int kTypeDirAttributes = 201;
constexpr int kTypeCreateDir = 202;

// The answers, by the code of their word.
enum Answer : int {
    ANSWER_NONE = -1,
    ANSWER_YES = 0,
    ANSWER_NO = 1,
    ANSWER_SKIP = 2,
    ANSWER_ALWAYS = 3,
    ANSWER_GLOBAL = 4,
    ANSWER_QUIT = 5,
    ANSWER_COMMAND = 6,
};

struct Word {
    Answer code;
    int id;
};

// The order in which an answer is matched against the words.
constexpr Word kDecodeOrder[] = {
    {ANSWER_COMMAND, kMsgCommandWord}, {ANSWER_QUIT, kMsgQuitWord}, {ANSWER_GLOBAL, kMsgGlobalWord},
    {ANSWER_ALWAYS, kMsgAlwaysWord},   {ANSWER_SKIP, kMsgSkipWord}, {ANSWER_NO, kMsgNoWord},
    {ANSWER_YES, kMsgYesWord},
};

// The record set of remembered answers (children keyed by query type, with
// the word "Yes" or "No" as key bytes), with the module's guard block.
struct QueryState {
    dbnode answers;
    uint8_t guard[16];
};

bool g_started = false;
QueryState g;

char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The code of the first word that `answer` is a non-empty prefix of.
Answer decode(const char* answer) {
    const size_t length = std::strlen(answer);
    if (length == 0) return ANSWER_NONE;
    for (const Word& word : kDecodeOrder) {
        const char* text = msg_text(word.id);
        if (std::strlen(text) < length) continue;
        size_t i = 0;
        while (i < length && fold(answer[i]) == fold(text[i])) ++i;
        if (i == length) return word.code;
    }
    return ANSWER_NONE;
}

// Reads answer lines until one decodes; with `enter`, an empty line is yes.
Answer read_answer(const char* prompt, bool enter) {
    char line[kLineBuffer];
    in_line(prompt, line, sizeof line);
    for (;;) {
        const Answer answer = decode(line);
        if (answer != ANSWER_NONE) return answer;
        if (enter && line[0] == '\0') return ANSWER_YES;
        in_line(msg_text(kMsgRetry), line, sizeof line);
    }
}

// Prompts for one command line and runs it through the command interpreter.
void run_command() {
    char line[kLineBuffer];
    in_line(msg_text(kMsgCommandPrompt), line, sizeof line);
    if (!plat_shell_available() || plat_shell_run(line) < 0) msg_warning(kMsgNoInterpreter);
}

// 1 or 0 when an answer is remembered for `type` (no wins), else -1.
int remembered(int type) {
    if (g.answers == 0) return -1;
    const uint32_t key = static_cast<uint32_t>(type);
    if (db_find(g.answers, key, msg_text(kMsgRememberNo), -1) != 0) return 0;
    if (db_find(g.answers, key, msg_text(kMsgRememberYes), -1) != 0) return 1;
    return -1;
}

void remember(int type, bool yes) {
    NUX_CHECK(g.answers != 0);
    db_add(g.answers, static_cast<uint32_t>(type), msg_text(yes ? kMsgRememberYes : kMsgRememberNo),
           -1, nullptr);
}

bool suppressed(int type) {
    return (type == kTypeOverwrite && query_assumed(JY_OVERWRITE)) ||
           (type == kTypeCreateDir && query_assumed(JY_CREATE_DIR)) ||
           (type == kTypeDirAttributes && query_assumed(JY_DIR_ATTRIBUTES));
}

int ask_query(bool enter, int id, va_list args) {
    if (assume_yes()) return 1;
    const int type = msg_number(id);
    if (suppressed(type)) return 1;
    msg_end_progress();

    ScopeGuard scope;
    const char* text = text_vformat(msg_text(id), args);
    const int known = remembered(type);
    if (known >= 0) {
        out_text(text);
        out_text(msg_text(known == 1 ? kMsgYesWord : kMsgNoWord));
        out_text("\n");
        return known;
    }

    Answer answer = read_answer(text, enter);
    while (answer == ANSWER_COMMAND) {
        run_command();
        answer = read_answer(text, enter);
    }
    switch (answer) {
        case ANSWER_QUIT:
            emergency_exit(1);
        case ANSWER_GLOBAL:
            assume_yes_set(true);
            return 1;
        case ANSWER_SKIP:
            remember(type, false);
            return 0;
        case ANSWER_ALWAYS:
            remember(type, true);
            return 1;
        case ANSWER_YES:
            return 1;
        case ANSWER_NO:
            return 0;
        default:
            NUX_INTERNAL();
    }
}

char* read_line(const char* prompt, bool echo) {
    NUX_CHECK(prompt != nullptr);
    msg_end_progress();
    char line[kLineBuffer];
    if (echo)
        in_line(prompt, line, sizeof line);
    else
        in_line_hidden(prompt, line, sizeof line);
    return text_dup(line);
}

}  // namespace

int ask(int id, ...) {
    va_list args;
    va_start(args, id);
    const int result = ask_query(false, id, args);
    va_end(args);
    return result;
}

int ask_enter(int id, ...) {
    va_list args;
    va_start(args, id);
    const int result = ask_query(true, id, args);
    va_end(args);
    return result;
}

// The question file_restore asks before changing a directory's permissions.
static int ask_about(int id, const char* name) { return ask(id, name); }

char* ask_line(const char* prompt) {
    return read_line(prompt, true);
}

char* ask_line_hidden(const char* prompt) {
    return read_line(prompt, false);
}

int highio_init() {
    MODULE_ENTER(g_started);
    idle_clear();
    file_ops_set_question(ask_about);
    // A record set left by an earlier run of this process starts empty again.
    if (db_add(db_root(), 0, "highio", -1, &g.answers) == 1) {
        db_delete(g.answers);
        db_add(db_root(), 0, "highio", -1, &g.answers);
    }
    guard_fill(g.guard, sizeof g.guard);
    return 0;
}

int highio_done() {
    if (!g_started) return 0;
    if (g.answers != 0) db_delete(g.answers);
    g.answers = 0;
    GUARD_CHECK(g.guard);
    file_ops_set_question(nullptr);
    g_started = false;
    return 0;
}
