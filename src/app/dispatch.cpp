#include "app/dispatch.h"

#include "app/help.h"
#include "archive/archive.h"
#include "archive/header_recovery.h"
#include "cli/options.h"
#include "commands/extract.h"
#include "commands/list.h"
#include "commands/update.h"
#include "runtime/errors.h"
#include "select/locked_scan.h"

namespace {

// -r keeps its value when given; otherwise the group's default applies.
void recurse_default(int on) {
    int& recurse = switch_settings().recurse;
    if (recurse == 2) recurse = on;
}

}  // namespace

void dispatch() {
    const int code = command_code();
    // -jt: an archive just written is tested as t tests it.
    archive_set_tester(extract_test_new_archive);
    switch (code) {
        case CMD_SCAN_LOCKED:
            recurse_default(0);
            scanlock_run();
            return;

        case CMD_NONE:
            help_show(switch_settings().full_help != 0);
            return;
        case CMD_CFG:
            default_config_write();
            return;

        case CMD_ADD:
        case CMD_UPDATE:
        case CMD_FRESHEN:
        case CMD_MOVE:
        case CMD_DELETE:
        case CMD_COPY:
        case CMD_COMMENT:
        case CMD_ADD_CHAPTER:
        case CMD_DELETE_ALL:
        case CMD_DELETE_CHAPTERS:
        case CMD_RELIABILITY:
            // Commands that select archive entries look into subdirectories;
            // commands that scan the disk do not, unless asked.
            recurse_default(code == CMD_DELETE || code == CMD_DELETE_ALL || code == CMD_COMMENT);
            update_run();
            return;

        case CMD_LIST_SHORT:
        case CMD_LIST:
        case CMD_LIST_CHAPTERS:
        case CMD_LIST_TECH:
            recurse_default(1);
            list_run();
            return;

        case CMD_EXTRACT:
        case CMD_EXTRACT_PATHS:
        case CMD_TEST:
            recurse_default(1);
            extract_run();
            return;

        case CMD_RECOVER_HEADER:
            header_recovery_run();
            return;

        default:
            // The command line always yields a known code.
            NUX_INTERNAL();
    }
}
