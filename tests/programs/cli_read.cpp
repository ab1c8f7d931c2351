// Reads its own command line as the archiver does and prints what it got:
// the command, the three lists with quote positions and the switch settings,
// one "name=value" line each. Errors end the run as in the archiver.
#include <cinttypes>
#include <cstdio>

#include "app/startup.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "runtime/console.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

void line(const char* text) {
    out_text(text);
}

// Prints one "name=item|number" line per entry of the list, where the number is the entry's quote
// position. An empty list prints nothing at all.
void print_list(const char* name, ArgList list) {
    for (int i = 0; i < cmdln_count(list); ++i) {
        // The guard sits inside the loop so that each line has a scope of its own instead of all
        // of them sharing one for the whole list.
        ScopeGuard scope;
        line(text_format("%s=%s|%d\n", name, cmdln_item(list, i), cmdln_quote(list, i)));
    }
}

// Keeps a switch that was absent apart from one given with empty text: the first prints "(not
// given)", the second prints nothing after the equals sign.
void print_text(const char* name, const TextSwitch& value) {
    line(text_format("%s=%s\n", name, value.given ? value.text : "(not given)"));
}

void command(int argc, char** argv) {
    // This has to come first: everything below takes no arguments and reads back what this call
    // stored.
    cmdline_read(argc, argv);
    ScopeGuard scope;
    const char* archive = cmdln_archive();
    line(text_format("command=%s\n", cmdln_command()));
    line(text_format("code=%d list=%d\n", command_code(), command_list_flag()));
    // The archive name may be null, which %s must not be given, so a marker is printed instead.
    line(text_format("archive=%s\n", archive != nullptr ? archive : "(none)"));
    print_list("switch", ArgList::switches);
    print_list("file", ArgList::files);
    print_list("exclude", ArgList::exclusions);

    const SwitchSettings& s = switch_settings();
    line(text_format("recurse=%d yes=%d full_path=%d help=%d\n", s.recurse, s.assume_yes,
                     s.full_path, s.full_help));
    line(text_format("method=%d freshen=%d update=%d bits=%d sort=%d chapter_mode=%d\n", s.method,
                     s.freshen, s.update, s.archive_bits, s.list_sort, s.chapter_mode));
    // A bit mask with bit 0 for letter a, so letters a and c together print 0x5. With no bit set,
    // %#x prints a plain 0.
    line(text_format("queries=%#x\n", static_cast<unsigned>(s.assumed_queries)));
    const VolumeOptions& v = s.volumes;
    line(text_format("volumes=%d auto=%d size=%" PRId64 " test_off=%d reserve=%" PRId64
                     " mode=%d command=%s beep=%d\n",
                     v.given, v.auto_size, v.size, v.no_change_test, v.reserve, v.command_mode,
                     v.command, v.beep));
    line(text_format("attributes=%d clear=%#x set=%#x\n", s.attr_given, s.attr_clear, s.attr_set));
    line(text_format("dates before=%" PRId64 " since=%" PRId64 "\n", s.date_before, s.date_since));
    print_text("output", s.output);
    print_text("method_name", s.method_name);
    print_text("password", s.password);
}

}  // namespace

int main(int argc, char** argv) {
    return nux_run(command, argc, argv);
}
