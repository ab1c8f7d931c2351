/*
 * Walks the catalogue entries of the requested block types and carries out one operation on those
 * that pass a chain of tests. The file arguments and exclusions first become two pattern lists;
 * each walked entry then loses its old mark and is held against the chapter range, the filters,
 * the patterns and the user's answer. The listings later find the selected entries by their
 * ENTRY_MARK flag. Fitting entries to the remaining chapters leaves the chain early, without
 * patterns or questions.
 */
#include "commands/selection.h"

#include <cstring>

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/output_paths.h"
#include "commands/entries.h"
#include "fs/file_ops.h"
#include "fs/file_record.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/file_filters.h"
#include "select/pattern_list.h"
#include "ui/comment.h"
#include "ui/query.h"

namespace {

constexpr int kMsgAskDelete = 2503;
constexpr int kMsgAskComment = 2510;
constexpr int kMsgQuoted = 2060;
constexpr int kMsgWithRange = 2059;

// Exclusions: without a directory part anywhere, with a final separator a
// whole directory, else just there.
int exclusion_kind(const char* argument) {
    const size_t length = text_length(argument);
    // The final separator is tested first, because such an argument also contains a separator and
    // would otherwise end up as PATTERN_PLAIN. The length check keeps an empty argument from being
    // read before its start; it becomes PATTERN_ANY_DIRECTORY.
    if (length > 0 && argument[length - 1] == kPathSeparator) return PATTERN_RECURSIVE;
    return strchr(argument, kPathSeparator) == nullptr ? PATTERN_ANY_DIRECTORY : PATTERN_PLAIN;
}

// Zero nodes mean that the lists were not built, as for SELECT_DELETE_CHAPTERS. Lists made by
// build_patterns belong to the caller, which has to free both.
struct Patterns {
    dbnode include = 0;
    dbnode exclude = 0;
    bool any_include = false;
};

// Without file arguments all_by_default decides: true adds a single "*", false leaves any_include
// unset, and entries_select then rejects every entry that reaches its pattern test.
Patterns build_patterns(bool all_by_default) {
    Patterns p;
    p.include = pattern_list_new();
    p.exclude = pattern_list_new();
    const int kind = switch_settings().recurse == 1 ? PATTERN_RECURSIVE : PATTERN_PLAIN;
    for (int i = 0; i < cmdln_count(ArgList::files); ++i) {
        ScopeGuard scope;
        pattern_add(p.include, cmdln_item(ArgList::files, i), static_cast<uint32_t>(i), kind);
        p.any_include = true;
    }
    if (!p.any_include && all_by_default) {
        pattern_add(p.include, "*", 0, kind);
        p.any_include = true;
    }
    for (int i = 0; i < cmdln_count(ArgList::exclusions); ++i) {
        ScopeGuard scope;
        const char* argument = cmdln_item(ArgList::exclusions, i);
        pattern_add(p.exclude, argument, 0, exclusion_kind(argument));
    }
    return p;
}

// The path as a query shows it, with the entry's chapters where they matter.
const char* query_name(const char* path, const ChapterRange& range, bool with_range) {
    const char* quoted = text_format(msg_text(kMsgQuoted), path);
    if (!with_range) return quoted;
    return text_format(msg_text(kMsgWithRange), quoted, static_cast<long>(range.first),
                       static_cast<long>(range.last));
}

bool filters_pass(int operation, const uint8_t* record) {
    if (operation == SELECT_DELETE_ALL || operation == SELECT_DELETE_CHAPTERS) return true;
    return filter_attributes(record) && filter_date(record + FREC_MODIFIED);
}

// d -n: an entry stays when a file of its path exists on disk.
bool exists_on_disk(const char* native_path) {
    const char* output = switch_settings().output.get();
    const char* path = output != nullptr ? text_concat(path_add_slash_soft(output), native_path)
                                         : native_path;
    return file_exists(ho_extract(path)) != 0;
}

// Asks about one entry with -q; true to go on with it.
bool confirmed(const SelectRequest& request, const char* shown, const ChapterRange& range) {
    if (switch_settings().query_each == 0) return true;
    const bool multi = range.first != range.last;
    if (request.operation == SELECT_DELETE || request.operation == SELECT_DELETE_ALL) {
        const bool with_range = request.operation == SELECT_DELETE_ALL;
        return ask(kMsgAskDelete, query_name(shown, range, with_range)) == 1;
    }
    if (request.operation == SELECT_COMMENT) {
        // The chapters are also shown when just the request spans several: an entry in chapter 3
        // alone, under a request for 1 to 5, is shown with 3 and 3.
        const bool with_range =
            multi || (request.range != nullptr && request.range->first != request.range->last);
        return ask(kMsgAskComment, query_name(shown, range, with_range)) == 1;
    }
    // The remaining operations, SELECT_READ among them, go on without a question even with -q.
    return true;
}

}  // namespace

long entries_select(dbnode catalogue, const SelectRequest& request) {
    const Patterns patterns = request.operation == SELECT_DELETE_CHAPTERS
                                  ? Patterns{}
                                  : build_patterns(request.all_by_default);
    const bool only_new = switch_settings().only_new != 0;
    long selected = 0;
    entries_walk(catalogue, request.first_type, request.last_type, [&](dbnode, dbnode entry, int) {
        ScopeGuard scope;
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        // The mark is cleared and stored before the tests, since an entry rejected below would
        // otherwise keep its mark from an earlier selection.
        record[FREC_FLAGS] &= static_cast<uint8_t>(~ENTRY_MARK);
        entry_set_record(entry, record);
        const ChapterRange range = chapter_entry_range(record);
        if (request.range != nullptr && !chapter_range_overlaps(*request.range, range)) return;
        if (!filters_pass(request.operation, record)) return;

        if (request.operation == SELECT_DELETE_CHAPTERS) {
            // An entry is marked and counted here only when chapter_fit_range returns false, so
            // for this operation the result is the number of entries dropped, not the number
            // visited.
            if (!chapter_fit_range(catalogue, entry, false)) {
                entry_set_flags(entry, entry_flags(entry) | ENTRY_DROPPED | ENTRY_MARK);
                ++selected;
            }
            return;
        }
        const char* path = entry_native_path(entry);
        // An entry needs an include match and no exclude match, so an exclusion wins over a file
        // argument that names the same path.
        if (!patterns.any_include || pattern_match(patterns.include, path, PATTERN_INCLUDE, nullptr) == 0 ||
            pattern_match(patterns.exclude, path, PATTERN_EXCLUDE, nullptr) != 0) {
            return;
        }
        if (request.operation == SELECT_DELETE && only_new && exists_on_disk(path)) return;
        if (request.operation == SELECT_COMMENT && !request.comment_files) return;
        // The question comes after the other tests, so the user is not asked about entries they
        // have already ruled out.
        if (!confirmed(request, name_for_display(path), range)) return;

        switch (request.operation) {
            case SELECT_COMMENT:
                chapter_touch_range(catalogue, range.first, range.last, true);
                comment_edit(entry, switch_settings().file_comment.get(), false, false,
                             range.first != range.last);
                break;
            case SELECT_DELETE:
                // The flags are read from the entry again, not taken from the local record, which
                // is a copy made before the operation.
                entry_set_flags(entry, entry_flags(entry) | ENTRY_MARK);
                chapter_fit_range(catalogue, entry, true);
                break;
            case SELECT_DELETE_ALL:
                chapter_touch_range(catalogue, range.first, range.last, false);
                entry_set_flags(entry, entry_flags(entry) | ENTRY_MARK | ENTRY_DROPPED);
                break;
            default:
                entry_set_flags(entry, entry_flags(entry) | ENTRY_MARK);
                break;
        }
        ++selected;
    });
    if (patterns.include != 0) pattern_list_free(patterns.include);
    if (patterns.exclude != 0) pattern_list_free(patterns.exclude);
    return selected;
}
