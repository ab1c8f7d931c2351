/*
 * Remembers the source files of a command in a temporary queue, so that they can later be deleted
 * or have their archive bits changed, and writes the list file. The queue has to be made by
 * sources_reset before sources_queue adds to it, and sources_free ends it. The list file functions
 * do not use the queue: a stream from list_file_open takes lines until list_file_close.
 */
#include "commands/source_files.h"

#include <cstring>

#include "cli/command_line.h"
#include "cli/options.h"
#include "fs/file_ops.h"
#include "fs/file_record.h"
#include "fs/file_time.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/notify.h"
#include "ui/query.h"

namespace {

constexpr int kMsgAskDelete = 2530;
constexpr int kMsgOverwrite = 2500;
constexpr int kMsgWritingList = 2023;
constexpr char kLineEnd[] = "\r\n";

// The queue: a temporary node with one child per source in queue order,
// attribute 0 = the path, 256 = its file record when scanned.
dbnode g_queue = 0;
// Also the last key given out: the children are numbered from 1 to g_count. Deleting a child does
// not lower it, so gaps can appear.
int32_t g_count = 0;

bool is_directory(const uint8_t* record) {
    return (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
}

// A file is deleted only when it is still what was stored.
bool unchanged_since_scan(const char* path, const uint8_t* scanned) {
    uint8_t now[kFileRecordSize];
    // A file whose record cannot be read counts as changed and is therefore kept.
    if (file_get_record(path, now) != 0) return false;
    return memcmp(now + FREC_SIZE_LOW, scanned + FREC_SIZE_LOW, 8) == 0 &&
           memcmp(now + FREC_MODIFIED, scanned + FREC_MODIFIED, kTimeRecordSize) == 0;
}

template <class Visit>
void each_queued(Visit&& visit) {
    for (int32_t i = 0; i < g_count; ++i) {
        ScopeGuard scope;
        const dbnode item = db_find(g_queue, static_cast<uint32_t>(i) + 1, nullptr, 0);
        // Skips the gaps left by deleted children. The item is not used after the visit, so a
        // visitor may delete the one it was given.
        if (item == 0) continue;
        uint8_t record[kFileRecordSize];
        dbex_get_info(item, record);
        visit(item, dbex_attr_string(item, kDbAttrText), record);
    }
}

}  // namespace

void sources_reset() {
    sources_free();
    g_queue = dbex_new_temp(0);
}

void sources_queue(const char* path, const uint8_t* record) {
    NUX_CHECK(g_queue != 0);
    dbnode item = 0;
    db_add(g_queue, static_cast<uint32_t>(++g_count), nullptr, 0, &item);
    db_set_attr(item, kDbAttrText, path, -1);
    dbex_set_info(item, record);
}

long sources_count() { return g_count; }

void sources_delete() {
    if (g_count == 0) return;
    // Only the answer 0 stops the deletion. With delete_added off, or the answer assumed, it goes
    // ahead without asking.
    if (switch_settings().delete_added && !query_assumed(JY_DELETE) &&
        ask(kMsgAskDelete, static_cast<long>(g_count)) == 0) {
        return;
    }
    bool failed_any = false;
    each_queued([&](dbnode, const char* path, const uint8_t* record) {
        if (is_directory(record)) return;
        // A changed file is kept without trying file_delete, because the second test runs only
        // when the first finds the file unchanged.
        const bool kept = !unchanged_since_scan(path, record) || file_delete(path) != 0;
        error_pending_clear();
        note_file_op(path, false, kept);
        failed_any |= kept;
    });
    // Directories after their files, in passes while a pass removes one.
    for (bool progress = true; progress;) {
        // Parents may be queued before their children. With a, a\b and a\b\c, otherwise empty, the
        // first pass removes a\b\c, the second a\b and the third a; the fourth removes nothing and
        // ends the loop.
        progress = false;
        each_queued([&](dbnode item, const char* path, const uint8_t* record) {
            if (!is_directory(record)) return;
            if (dir_remove(path) == 0) {
                note_file_op(path, true, false);
                // Taking the directory out of the queue keeps later passes and the failure report
                // below from meeting it again.
                db_delete(item);
                progress = true;
            }
            error_pending_clear();
        });
    }
    // The directories still queued are those that no pass could remove.
    each_queued([&](dbnode, const char* path, const uint8_t* record) {
        if (!is_directory(record)) return;
        note_file_op(path, true, true);
        failed_any = true;
    });
    if (failed_any) exit_warning_set(1);
}

void sources_archive_bits(bool set) {
    each_queued([&](dbnode, const char* path, const uint8_t*) {
        note_archive_bit(path, set, file_set_archive_bit(path, set) != 0);
    });
}

void sources_free() {
    if (g_queue != 0) db_delete(g_queue);
    g_queue = 0;
    g_count = 0;
}

Stream* list_file_open() {
    const char* name = switch_settings().list_file.get();
    if (name == nullptr || name[0] == 0) return nullptr;
    int flags = FILE_CREATE_NEW | FILE_FATAL;
    if (file_exists(name)) {
        if (ask(kMsgOverwrite, name) == 0) return nullptr;
        flags = FILE_CREATE | FILE_FATAL;
    }
    // The message stays on until list_file_close, so a stream returned from here must be closed
    // there. A null result, from no name or a refused overwrite, needs no close.
    note_spinner_message(kMsgWritingList, true);
    Stream* list = nullptr;
    file_open(&list, name, flags);
    return list;
}

void list_file_line(Stream* list, const char* text) {
    if (text[0] != 0) strm_write(list, text, static_cast<int32_t>(text_length(text)), 0);
    // An empty text still gives a line. The size is 3 - 1 = 2 bytes, which leaves out the
    // terminating null.
    strm_write(list, kLineEnd, static_cast<int32_t>(sizeof kLineEnd - 1), 0);
}

void list_file_close(Stream* list) {
    strm_close(list, 0);
    note_spinner_message(kMsgWritingList, false);
}

void list_file_write_arguments() {
    Stream* list = list_file_open();
    if (list == nullptr) return;
    for (int i = 0; i < cmdln_count(ArgList::files); ++i) {
        ScopeGuard scope;
        list_file_line(list, cmdln_item(ArgList::files, i));
    }
    list_file_close(list);
}
