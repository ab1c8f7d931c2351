/*
 * Runs the listing commands: list_run picks the routine for the command code, and list_open gives
 * those routines the opened archive.
 */
#include "commands/list.h"

#include "archive/archive.h"
#include "archive/catalogue.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "commands/chapter_list.h"
#include "commands/list_entries.h"
#include "commands/source_files.h"
#include "commands/tech_list.h"
#include "runtime/errors.h"
#include "runtime/scope.h"

namespace {

constexpr int kMsgNoArchive = 1050;

}  // namespace

const char* list_archive_name() {
    const char* name = cmdln_archive();
    if (name == nullptr) {
        error_set(0, -1, kMsgNoArchive);
        frame_raise(UNWIND_ERROR);
    }
    return name;
}

void list_open(Archive* archive) {
    archive_open(list_archive_name(), nullptr, ARCHIVE_MUST_EXIST, archive);
    // The version to check comes from the catalogue, so this has to follow archive_open.
    archive_require_version(catalogue_archive_info(archive->catalogue).version_list);
}

void list_write_arguments() { list_file_write_arguments(); }

void list_run() {
    // Listings look into subdirectories unless -r says otherwise.
    SwitchSettings& settings = switch_settings();
    // Set before the dispatch so that whichever listing runs sees 1 in place of 2; other values
    // stay as they are.
    if (settings.recurse == 2) settings.recurse = 1;
    switch (command_code()) {
        case CMD_LIST_CHAPTERS:
            chapter_list_run();
            return;
        case CMD_LIST_TECH:
            tech_list_run();
            return;
        case CMD_LIST:
        case CMD_LIST_SHORT:
            list_entries_run();
            return;
        default:
            // Reached only if a command code that is no listing was sent here.
            NUX_INTERNAL();
    }
}
