// Volume prompts and the -vs/-vz command inside a whole program run, as the
// arguments say, in order:
//   y            assume yes for every query (the -y switch)
//   jyv          the -jyv switch
//   v<text>      the -v switch with that text ("v10000sls", "v10000vs")
//   read<n>      the prompt before reading volume n
//   write<n>     the prompt before writing volume n
//   command      runs the volume command
// Each finished step prints "=> <step>".
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "archive/volumes.h"
#include "cli/options.h"
#include "cli/switch_parsers.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

void command(int argc, char** argv) {
    ScopeGuard scope;
    for (int i = 1; i < argc; ++i) {
        const char* action = argv[i];
        if (std::strcmp(action, "y") == 0) {
            assume_yes_set(true);
        } else if (std::strcmp(action, "jyv") == 0) {
            switch_settings().assumed_queries |= query_letter_bit(JY_NEXT_VOLUME);
        } else if (std::strncmp(action, "read", 4) == 0) {
            volume_prompt(".", std::atoi(action + 4), true, false);
        } else if (std::strncmp(action, "write", 5) == 0) {
            volume_prompt(".", std::atoi(action + 5), false, false);
        } else if (std::strcmp(action, "command") == 0) {
            volume_command();
        } else if (action[0] == 'v') {
            NUX_CHECK(parse_volume_options(action + 1, &switch_settings().volumes) == 0);
        } else {
            NUX_INTERNAL();
        }
        out_text(text_format("=> %s\n", action));
    }
}

}  // namespace

int main(int argc, char** argv) {
    return nux_run(command, argc, argv);
}
