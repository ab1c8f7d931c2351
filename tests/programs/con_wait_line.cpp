// Reads console lines inside a whole program run and shows them in upper case.
// With the argument "hidden" a password is read first, without echo.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "runtime/console.h"

namespace {

void show(const char* line) {
    char upper[400];
    size_t i = 0;
    for (; line[i] != 0 && i < sizeof upper - 1; ++i)
        upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(line[i])));
    upper[i] = 0;
    char text[420];
    snprintf(text, sizeof text, "Got [%s]\n", upper);
    out_text(text);
}

void command(int argc, char** argv) {
    char line[383];
    if (argc > 1 && strcmp(argv[1], "hidden") == 0) {
        in_line_hidden("Password: ", line, sizeof line);
        show(line);
    }
    in_line("Answer: ", line, sizeof line);
    show(line);
}

}  // namespace

int main(int argc, char** argv) {
    return nux_run(command, argc, argv);
}
