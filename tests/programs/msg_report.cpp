// Starts the modules, then reports errors, warnings and messages as the first
// argument asks, so that tests can check the bytes written and the exit code.
//   [--color] [--stdout] report FLAGS EXIT ID ERRNO [ARG]
//                      error_set(FLAGS, EXIT, ID, ARG) with errno = ERRNO, then
//                      error_report; --stdout sends error reports to stdout,
//                      --color turns colour output on
//   empty              error_report with no pending error
//   unknown            look up a message id that does not exist
//   internal-twice     an internal error while one is being reported: with
//                      every frame slot taken, the report cannot open its frame
//   warning ID [ARG]   msg_warning(ID, ARG), then a normal end
//   print ID ARG       msg_print(ID, ARG), then a normal end
//   hooked ID ARG      the same with a before-print hook that writes "<end>"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/messages.h"

int main(int argc, char** argv) {
    int a = 1;
    if (a < argc && !strcmp(argv[a], "--color")) {
        console_settings().colored_output = true;
        ++a;
    }
    if (a < argc && !strcmp(argv[a], "--stdout")) {
        console_settings().errors_to_stdout = true;
        ++a;
    }
    if (a >= argc) return 64;
    const char* what = argv[a];
    auto param = [&](int i) -> const char* { return a + i < argc ? argv[a + i] : ""; };

    lifecycle_startup();
    if (!strcmp(what, "report")) {
        const int flags = atoi(param(1)), exit_code = atoi(param(2)), id = atoi(param(3));
        errno = atoi(param(4));
        error_set(flags, exit_code, id, param(5));
        error_report();
    }
    if (!strcmp(what, "empty")) error_report();
    if (!strcmp(what, "unknown")) msg_text(4242);
    if (!strcmp(what, "internal-twice")) {
        static uint32_t tokens[kFrameSlots - 1];
        for (uint32_t& token : tokens) {
            token = frame_token_new();
            frame_open(token, &token);
        }
        NUX_INTERNAL();
    }
    if (!strcmp(what, "warning")) msg_warning(atoi(param(1)), param(2));
    if (!strcmp(what, "hooked")) {
        msg_set_before_print([] { out_text("<end>"); });
        what = "print";
    }
    if (!strcmp(what, "print")) msg_print(atoi(param(1)), param(2));
    lifecycle_shutdown();
    return exit_warning_code();
}
