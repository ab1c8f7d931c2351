#include "commands/update_match.h"

#include <cstring>

#include "archive/block_catalogue.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "archive/version_block.h"
#include "cli/options.h"
#include "commands/entries.h"
#include "commands/source_files.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/new_files.h"
#include "ui/format.h"
#include "ui/query.h"

namespace {

constexpr int kMsgAskAdd = 2501;
constexpr int kMsgAskUpdate = 2502;
constexpr int kMsgAskReplace = 2504;
constexpr int kMsgQuoted = 2060;

// Working marks of a scanned file (its record's flags byte).
constexpr uint8_t kLeaveOut = ENTRY_MARK;    // not stored in this run
constexpr uint8_t kMatched = ENTRY_MATCHED;  // matched to an archive entry
constexpr uint8_t kQueueSource = 0x80;       // m, -d and -b may touch its source

uint8_t flags_of(dbnode file) {
    uint8_t record[kFileRecordSize];
    dbex_get_info(file, record);
    return record[FREC_FLAGS];
}

void set_flags(dbnode file, uint8_t flags) {
    uint8_t record[kFileRecordSize];
    dbex_get_info(file, record);
    record[FREC_FLAGS] = flags;
    dbex_set_info(file, record);
}

bool is_directory(const uint8_t* record) {
    return (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
}

// The scanned file stored under the same path as `entry`, or 0.
dbnode scanned_file_of(dbnode new_files, dbnode entry) {
    ScopeGuard scope;
    const char* path = entry_native_path(entry);
    const char* slash = strrchr(path, kPathSeparator);
    const char* name = slash != nullptr ? slash + 1 : path;
    const char* directory = text_dup_n(path, static_cast<size_t>(name - path));
    const dbnode dir = db_find(new_files, 0, name_fold(directory), -1);
    return dir != 0 ? db_find(dir, 0, name_fold(name), -1) : 0;
}

// -q asks; without it every question counts as yes.
bool agreed(int id, const char* first, const char* second = nullptr) {
    if (switch_settings().query_each == 0) return true;
    ScopeGuard scope;
    const char* a = text_format(msg_text(kMsgQuoted), name_for_display(first));
    if (second == nullptr) return ask(id, a) == 1;
    return ask(id, a, text_format(msg_text(kMsgQuoted), second)) == 1;
}

// One archive entry of the current chapter against its scanned file.
void match_entry(dbnode catalogue, dbnode entry, dbnode file, int mode) {
    uint8_t old_record[kFileRecordSize];
    uint8_t new_record[kFileRecordSize];
    entry_record(entry, old_record);
    dbex_get_info(file, new_record);
    const uint8_t flags = flags_of(file);
    if (flags & (kMatched | kLeaveOut)) return;  // an earlier entry took it
    const bool newer = datetime_compare(time_unpack(old_record + FREC_MODIFIED),
                                        time_unpack(new_record + FREC_MODIFIED)) < 0;
    ScopeGuard scope;
    const char* stored = entry_native_path(entry);
    bool replace = false;
    uint8_t marks = kMatched;
    switch (mode) {
        case MATCH_REPLACE:
            replace = agreed(kMsgAskReplace, stored, newfiles_source(file));
            if (!replace) marks |= kLeaveOut;
            break;
        case MATCH_UPDATE:
        case MATCH_FRESHEN:
            if (!newer) {
                marks |= kLeaveOut | kQueueSource;
            } else {
                replace = agreed(kMsgAskUpdate, stored, newfiles_source(file));
                if (!replace) marks |= kLeaveOut;
            }
            break;
        default:  // only new files
            marks |= kLeaveOut;
            break;
    }
    set_flags(file, marks);
    if (!replace) return;
    entry_set_flags(entry, entry_flags(entry) | ENTRY_MARK);
    chapter_fit_range(catalogue, entry, true);
}

// The scanned files that no entry matched, and the end of each decision.
void settle_files(dbnode new_files, uint32_t current, int mode, bool queue, MatchResult* result) {
    const darray files = newfiles_flatten(new_files);
    for (int32_t i = 0; i < darray_count(files); ++i) {
        ScopeGuard scope;
        dbnode file = 0;
        darray_get(files, &file, i);
        uint8_t record[kFileRecordSize];
        dbex_get_info(file, record);
        uint8_t flags = record[FREC_FLAGS];
        if (!(flags & kMatched)) {
            const bool asked = mode != MATCH_FRESHEN;
            if (!asked || !agreed(kMsgAskAdd, newfiles_path(file))) {
                flags |= kLeaveOut;
            }
        }
        if (flags & kLeaveOut) {
            if (queue && (flags & kQueueSource)) sources_queue(newfiles_source(file), record);
            db_delete(file);
            continue;
        }
        if (queue) sources_queue(newfiles_source(file), record);
        record[FREC_FLAGS] = 0;
        chapter_set_entry_range(record, ChapterRange{current, current});
        dbex_set_info(file, record);
        ++result->added;
    }
    darray_free(files);
}

// ac: an entry of the chapter before that is unchanged on disk is carried
// into the new chapter instead of storing the file again.
void carry_unchanged(dbnode catalogue, dbnode new_files, uint32_t current, int carry_mode) {
    entries_walk(catalogue, BLOCK_SOLID, BLOCK_VERSION, [&](dbnode, dbnode entry, int) {
        uint8_t old_record[kFileRecordSize];
        entry_record(entry, old_record);
        if (old_record[FREC_FLAGS] & ENTRY_DROPPED) return;
        if (chapter_entry_range(old_record).last + 1 != current) return;
        const dbnode file = scanned_file_of(new_files, entry);
        if (file == 0) return;
        uint8_t new_record[kFileRecordSize];
        dbex_get_info(file, new_record);
        if (!chapter_unchanged(old_record, new_record, carry_mode)) return;
        ScopeGuard scope;
        chapter_carry(entry, newfiles_source(file));
        db_delete(file);
    });
}

// The new entry a replacement child holds: the scanned file's fields.
void link_replacement(dbnode entry, dbnode file) {
    ScopeGuard scope;
    dbnode replacement = 0;
    db_add(entry, kNodeReplacement, nullptr, 0, &replacement);
    uint8_t record[kFileRecordSize];
    dbex_get_info(file, record);
    dbex_set_info(replacement, record);
    db_set_attr(replacement, FIELD_PATH, stored_path_from_native(newfiles_path(file)), -1);
    db_set_attr(replacement, FIELD_SOURCE_PATH, newfiles_source(file), -1);
    db_delete(file);
}

// A changed small file becomes the newer version of the entry of its path
// that ends in the chapter before: a solid-block entry, or the newest entry
// of a version block that takes one more.
void link_versions(dbnode catalogue, dbnode new_files, uint32_t current) {
    entries_walk(catalogue, BLOCK_SOLID, BLOCK_VERSION, [&](dbnode block, dbnode entry, int type) {
        uint8_t old_record[kFileRecordSize];
        entry_record(entry, old_record);
        if (old_record[FREC_FLAGS] & ENTRY_DROPPED || is_directory(old_record)) return;
        if (chapter_entry_range(old_record).last + 1 != current) return;
        if (entry_replacement(entry) != 0) return;
        const dbnode file = scanned_file_of(new_files, entry);
        if (file == 0) return;
        uint8_t new_record[kFileRecordSize];
        dbex_get_info(file, new_record);
        if (is_directory(new_record)) return;
        const bool fits =
            type == BLOCK_SOLID
                ? version_size_fits(old_record) && version_size_fits(new_record)
                : block_entry(block, 0) == entry && version_block_accepts(block, new_record);
        if (fits) link_replacement(entry, file);
    });
}

// The paths of the files left to store, in their stored form.
long store_paths(dbnode new_files) {
    const darray files = newfiles_flatten(new_files);
    for (int32_t i = 0; i < darray_count(files); ++i) {
        ScopeGuard scope;
        dbnode file = 0;
        darray_get(files, &file, i);
        db_set_attr(file, FIELD_PATH, stored_path_from_native(newfiles_path(file)), -1);
    }
    const long count = darray_count(files);
    darray_free(files);
    return count;
}

}  // namespace

MatchResult update_match(dbnode catalogue, dbnode new_files, uint32_t current, int mode,
                         int carry_mode, bool queue) {
    MatchResult result;
    entries_walk(catalogue, BLOCK_SOLID, BLOCK_VERSION, [&](dbnode, dbnode entry, int) {
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        const ChapterRange range = chapter_entry_range(record);
        if (range.last > current) block_catalogue_damaged();
        record[FREC_FLAGS] &= static_cast<uint8_t>(~ENTRY_MARK);
        entry_set_record(entry, record);
        if (range.last != current) return;
        const dbnode file = scanned_file_of(new_files, entry);
        if (file != 0) match_entry(catalogue, entry, file, mode);
    });
    settle_files(new_files, current, mode, queue, &result);
    if (carry_mode > 0) carry_unchanged(catalogue, new_files, current, carry_mode);
    const long before_links = store_paths(new_files);
    link_versions(catalogue, new_files, current);
    result.compressed = before_links;
    return result;
}
