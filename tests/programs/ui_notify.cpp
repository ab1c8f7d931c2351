// Shows notification lines inside a whole program run. The first argument
// names what to show; the others are read as the program's command line
// (command word, archive name, switches), which decides some of the texts.
//   lines     every kind of notification once, an item line with a percentage
//             among them
#include <cstring>

#include "app/startup.h"
#include "cli/command_line.h"
#include "runtime/messages.h"
#include "ui/notify.h"

namespace {

constexpr int kMsgAnalyzing = 2010;
constexpr int kMsgMarking = 2065;

void lines() {
    note_scanning("src");
    note_scanning("src/sub");
    note_scanning(nullptr);
    note_mode_updating(true, 0);
    note_adding("a.txt", false);
    note_percent(1234, kPercentTenths);
    note_adding("b.txt", true);
    note_deleting("c.txt", 1, 2);
    note_suspend();
    msg_print(kMsgMarking, "in between");
    note_resume();
    note_close();
    note_extracting("d.txt", "out/d.txt");
    note_damaged_file("d.txt");
    note_item("Testing");
    note_damaged_data();
    note_recovered_section(0x400, 0x7ff);
    note_file_op("e.txt", false, true);
    note_archive_bit("f.txt", false, false);
    note_marking("g.txt");
    note_spinner_message(kMsgAnalyzing, true);
    note_spinner_message(kMsgAnalyzing, false);
    note_mode_updating(false, 0);
}

void command(int argc, char** argv) {
    if (argc < 2) return;
    cmdline_read(argc - 1, argv + 1);
    if (strcmp(argv[1], "lines") == 0) lines();
}

}  // namespace

int main(int argc, char** argv) {
    return nux_run(command, argc, argv);
}
