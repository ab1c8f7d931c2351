// Runs the program frame around a command chosen by the first argument, so the
// tests can watch errors travel to the entry and the modules stop.
//   raise CODE EXIT  - three calls deep: set error 1012 with EXIT, raise CODE
//   nested CODE      - three nested frames, each passing the code on
//   warn             - a warning that asks for exit code 1
//   internal         - an internal error
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "runtime/errors.h"

namespace {

int g_code = 0;
int g_exit = -1;

[[noreturn]] void raise_at(int depth) {
    if (depth == 0) {
        error_set(0, g_exit, 1012);
        frame_raise(g_code);
    }
    raise_at(depth - 1);
}

void nested(int depth) {
    const int code = FRAME_GUARD([depth] {
        if (depth == 0) {
            error_set(0, g_exit, 1012);
            frame_raise(g_code);
        }
        nested(depth - 1);
    });
    if (code != 0) frame_raise(code);
}

void command(int argc, char** argv) {
    if (argc < 2) return;
    if (argc > 2) g_code = atoi(argv[2]);
    if (argc > 3) g_exit = atoi(argv[3]);
    if (!strcmp(argv[1], "raise")) raise_at(3);
    if (!strcmp(argv[1], "nested")) nested(2);
    if (!strcmp(argv[1], "warn")) exit_warning_set(1);
    if (!strcmp(argv[1], "internal")) NUX_INTERNAL();
}

}  // namespace

int main(int argc, char** argv) { return nux_run(command, argc, argv); }
