#include "select/locked_scan.h"

#include "cli/command_line.h"
#include "cli/options.h"
#include "fs/file_ops.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/scan.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/query.h"

namespace {

constexpr int kMsgFailedToOpen = 2198;
constexpr int kMsgTotalFailed = 2199;
constexpr int kMsgTotals = 2200;
constexpr int kMsgOverwrite = 2500;

constexpr char kListLineEnd[] = "\r\n";

void append_line(const char* list_file, const char* path) {
    Stream* list = nullptr;
    file_open(&list, list_file, FILE_MODIFY | FILE_FATAL);
    int32_t size = 0;
    strm_get_size(list, &size, 0);
    strm_seek(list, size, 0);
    strm_write(list, path, static_cast<int32_t>(text_length(path)), 0);
    strm_write(list, kListLineEnd, static_cast<int32_t>(sizeof kListLineEnd - 1), 0);
    strm_close(list, 0);
}

// Starts the -l list file empty; false when there is none (not asked for,
// or the user keeps an existing file).
bool start_list_file(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    int flags = FILE_CREATE_NEW | FILE_FATAL;
    if (file_exists(name)) {
        if (!ask(kMsgOverwrite, name)) return false;
        flags = FILE_CREATE | FILE_FATAL;
    }
    Stream* list = nullptr;
    file_open(&list, name, flags);
    strm_close(list, 0);
    return true;
}

}  // namespace

LockedTotals scanlock_check(dbnode result, const char* list_file) {
    LockedTotals totals;
    if (result == 0) return totals;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result)) {
        ScopeGuard dir_scope;
        db_iter_start(dir);
        for (dbnode entry = db_iter_next(dir); entry != 0; entry = db_iter_next(dir)) {
            ScopeGuard scope;
            uint8_t record[kFileRecordSize];
            dbex_get_info(entry, record);
            if ((record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0) {
                ++totals.directories;
                continue;
            }
            ++totals.files;
            const char* path = scan_entry_path(dir, entry);
            Stream* file = nullptr;
            if (file_open(&file, path, FILE_READ) == 0) {
                strm_close(file, 0);
                continue;
            }
            msg_print(kMsgFailedToOpen, path);
            if (list_file != nullptr) append_line(list_file, path);
            ++totals.failed;
        }
    }
    return totals;
}

void scanlock_run() {
    const SwitchSettings& settings = switch_settings();
    scan_announce();
    Scan* scan = scan_open(settings.recurse == 1, SCAN_PATH_NONE, settings.warn_unused != 0);
    bool any_include = false;
    for (int i = 0; i < cmdln_count(ArgList::files); ++i) {
        ScopeGuard scope;
        any_include |= scan_add(scan, cmdln_item(ArgList::files, i), SCAN_INCLUDE);
    }
    if (const char* archive_position = cmdln_archive(); archive_position != nullptr)
        any_include |= scan_add(scan, archive_position, SCAN_INCLUDE);
    if (!any_include) scan_add(scan, "*", SCAN_INCLUDE);
    for (int i = 0; i < cmdln_count(ArgList::exclusions); ++i) {
        ScopeGuard scope;
        scan_add(scan, cmdln_item(ArgList::exclusions, i), SCAN_EXCLUDE);
    }

    const dbnode result = scan_run(scan);
    scan_report_unused(scan);
    scan_close(scan);
    if (result == 0) scan_nothing_selected();
    scan_remove_file(result, virt_swap_name());

    const char* list_name = settings.list_file.get();
    const bool listing = start_list_file(list_name);
    const LockedTotals totals = scanlock_check(result, listing ? list_name : nullptr);
    db_delete(result);
    msg_print(kMsgTotals, totals.directories, totals.files);
    msg_print(kMsgTotalFailed, totals.failed);
}
