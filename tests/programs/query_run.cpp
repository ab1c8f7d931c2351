// Asks queries inside a whole program run, as the arguments say, in order:
//   y          assume yes for every query (the -y switch)
//   jy<abc>    the -jy letters
//   temp       creates a temporary file in the current directory, left open
//   enter      asks "Press ENTER to continue:"
//   line       reads a line with echo, hidden: without
//   <number>   asks the query of that message id with the names a.txt, b.txt
// Each answer is shown as "=> <answer>".
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "cli/options.h"
#include "memory/heap.h"
#include "runtime/console.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/temp_file.h"
#include "ui/query.h"

namespace {

void show(const char* format, const char* value) {
    out_text(text_format(format, value));
}

void command(int argc, char** argv) {
    ScopeGuard scope;
    for (int i = 1; i < argc; ++i) {
        const char* action = argv[i];
        if (std::strcmp(action, "y") == 0) {
            assume_yes_set(true);
        } else if (std::strncmp(action, "jy", 2) == 0) {
            for (const char* letter = action + 2; *letter != '\0'; ++letter)
                switch_settings().assumed_queries |= 1u << (*letter - 'a');
        } else if (std::strcmp(action, "temp") == 0) {
            Stream* stream = nullptr;
            char* name = file_create_temp(&stream, "", FILE_FATAL);
            show("temp %s\n", name);
            bmem_table_free(name);
        } else if (std::strcmp(action, "enter") == 0) {
            show("=> %s\n", ask_enter(2528) ? "1" : "0");
        } else if (std::strcmp(action, "line") == 0) {
            show("=> [%s]\n", ask_line("Name: "));
        } else if (std::strcmp(action, "hidden") == 0) {
            show("=> [%s]\n", ask_line_hidden("Secret: "));
        } else {
            show("=> %s\n", ask(std::atoi(action), "a.txt", "b.txt") ? "1" : "0");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return nux_run(command, argc, argv);
}
