// e, x and t share one flow: open the archive read-only, select entries,
// read the blocks in catalogue order into extraction sinks (or, for a test,
// into sinks that only check), and report the totals.
#include "commands/extract.h"

#include <algorithm>
#include <string>

#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "archive/blocks.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "commands/entries.h"
#include "commands/extract_place.h"
#include "commands/extract_sink.h"
#include "commands/selection.h"
#include "commands/source_files.h"
#include "fs/file_record.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/short_names.h"
#include "ui/comment.h"
#include "ui/notify.h"
#include "ui/progress.h"
#include "ui/query.h"

namespace {

constexpr int kMsgTooManyArguments = 1086;
constexpr int kMsgNoExclusions = 1087;
constexpr int kMsgNoArchive = 1050;
constexpr int kMsgUnknownBlock = 1509;
constexpr int kMsgDestination = 2009;
constexpr int kMsgAnalyzing = 2010;
constexpr int kMsgWithRange = 2059;
constexpr int kMsgQuoted = 2060;
constexpr int kMsgTotalExtracted = 2099;
constexpr int kMsgTesting = 2101;
constexpr int kMsgTotalTestedOk = 2102;
constexpr int kMsgTestingNew = 2103;
constexpr int kMsgTotalTested = 2206;
constexpr int kMsgAskExtract = 2511;
constexpr int kExitBadParameters = 7;
constexpr int kExitWarning = 1;
constexpr int kShortNamesFrom = 3;  // -hf2 and -hf3 convert stored paths

[[noreturn]] void fail(int id, int exit_code) {
    error_set(0, exit_code, id);
    frame_raise(UNWIND_ERROR);
}

// What reading the blocks came to.
struct Reading {
    unsigned long tested = 0;  // entries decoded and checked
    bool skipped = false;      // damaged data was skipped (-jr)
    bool unknown = false;      // a block of a type that cannot be read
};

bool has_marked_entry(dbnode block, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (entry_flags(block_entry(block, i)) & ENTRY_MARK) return true;
    }
    return false;
}

uint32_t block_data_size(dbnode block, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[kFileRecordSize];
        entry_record(block_entry(block, i), record);
        total += record_size(record);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// Reads every block of "ABL" in number order; blocks without a marked entry
// are passed over. A test warns about blocks it cannot read.
Reading read_blocks(Archive* archive, bool test, ExtractSinks* sinks) {
    Reading reading;
    Counter* counter = counter_create();
    for (uint32_t k = 0;; ++k) {
        const dbnode block = entries_block(archive->catalogue, k);
        if (block == 0) break;
        const int type = entries_block_type(block);
        if (type != BLOCK_SOLID && type != BLOCK_VERSION) continue;
        const BlockInfo info = block_info_read(block);
        if (!has_marked_entry(block, info.count)) continue;
        counter_add(counter, "", k, info.length, block_data_size(block, info.count));
    }
    counter_start(counter);
    for (uint32_t k = 0;; ++k) {
        const dbnode block = entries_block(archive->catalogue, k);
        if (block == 0) break;
        const int type = entries_block_type(block);
        if (type != BLOCK_SOLID && type != BLOCK_VERSION) {
            if (test) {
                msg_warning(kMsgUnknownBlock, static_cast<unsigned long>(k), type);
                reading.unknown = true;
            }
            continue;
        }
        counter_step(counter, "", k, COUNTER_BEGIN);
        const BlockReadResult result =
            blocks_read(archive_input_stream(archive), block, false, sinks);
        counter_step(counter, "", k, COUNTER_END);
        reading.tested += result.checked;
        reading.skipped = reading.skipped || result.skipped;
    }
    counter_stop(counter);
    counter_free(counter);
    return reading;
}

void mark_all(dbnode catalogue) {
    entries_walk(catalogue, BLOCK_SOLID, BLOCK_VERSION, [](dbnode, dbnode entry, int) {
        entry_set_flags(entry, entry_flags(entry) | ENTRY_MARK);
    });
}

// Tests every entry of the open archive and prints the totals: "Everything
// is ok" only when nothing was skipped or left untested.
void test_archive(Archive* archive, int progress_id) {
    mark_all(archive->catalogue);
    ExtractSinks sinks(PlaceSettings{}, false);
    note_item(msg_text(progress_id));
    const Reading reading = read_blocks(archive, true, &sinks);
    note_close();
    if (reading.skipped || reading.unknown) {
        msg_print(kMsgTotalTested, reading.tested);
    } else {
        msg_print(kMsgTotalTestedOk, reading.tested);
    }
    if (reading.unknown && exit_warning_code() < kExitWarning) exit_warning_set(kExitWarning);
}

// The entry's path as lines and queries show it, with its chapter range
// when several chapters are selected.
char* entry_shown(dbnode entry, const uint8_t* record, bool with_range, bool quoted) {
    const char* path = name_for_display(entry_native_path(entry));
    if (quoted) path = text_format(msg_text(kMsgQuoted), path);
    if (!with_range) return text_dup(path);
    const ChapterRange range = chapter_entry_range(record);
    return text_format(msg_text(kMsgWithRange), path, static_cast<long>(range.first),
                       static_cast<long>(range.last));
}

// The file arguments and -x pick the entries; then, for each, its output
// path is checked, the existing-file rules are applied and -q asks.
void select_entries(dbnode catalogue, const ChapterRange& range, const PlaceSettings& places) {
    note_spinner_message(kMsgAnalyzing, true);
    // An archive that holds a path leading out of the output directory is
    // refused before anything is written, whether the arguments name that
    // entry or not.
    entries_walk(catalogue, BLOCK_SOLID, BLOCK_VERSION, [&](dbnode, dbnode entry, int) {
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        if (chapter_range_overlaps(range, chapter_entry_range(record))) output_place(entry, places);
    });
    SelectRequest request;
    request.operation = SELECT_READ;
    request.range = &range;
    entries_select(catalogue, request);
    const bool several = range.first != range.last;
    const bool ask_each = switch_settings().query_each != 0;
    entries_walk(catalogue, BLOCK_SOLID, BLOCK_VERSION, [&](dbnode, dbnode entry, int) {
        ScopeGuard scope;
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        if ((record[FREC_FLAGS] & ENTRY_MARK) == 0) return;
        const bool directory = (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
        bool keep = !(directory && places.name_only);
        if (keep) {
            const OutputPlace place = output_place(entry, places);
            note_suspend();
            if (const int rule = existing_rule(place, record)) {
                msg_end_progress();
                out_end_line();
                out_text(text_format(msg_text(rule), shown(place.text()),
                                     entry_shown(entry, record, several, false)));
                out_text("\n");
                keep = false;
            } else if (ask_each) {
                keep = ask(kMsgAskExtract, entry_shown(entry, record, several, true)) != 0;
            }
            note_resume();
        }
        if (!keep) entry_set_flags(entry, record[FREC_FLAGS] & ~ENTRY_MARK);
    });
    note_spinner_message(kMsgAnalyzing, false);
}

void write_list_file() { list_file_write_arguments(); }

void extract_archive(Archive* archive) {
    const SwitchSettings& settings = switch_settings();
    PlaceSettings places;
    places.name_only = command_code() == CMD_EXTRACT;
    const ChapterRange range = chapter_range_select(archive->catalogue);
    if (range.first != range.last) places.prefix_start = range.first;
    write_list_file();
    comment_to_file(archive->catalogue);

    const char* output = settings.output.get();
    if (output != nullptr && output[0] != 0) {
        ScopeGuard scope;
        places.output = path_add_slash(output);
        msg_print(kMsgDestination, name_for_display(output));
    }
    if (settings.long_names >= kShortNamesFrom) shortname_convert_list(archive->catalogue);
    select_entries(archive->catalogue, range, places);

    ExtractSinks sinks(places, true);
    note_extracting(nullptr, nullptr);
    read_blocks(archive, false, &sinks);
    sinks.finish_directories();
    note_close();
    msg_print(kMsgTotalExtracted, sinks.extracted());
}

}  // namespace

void extract_run() {
    const bool test = command_code() == CMD_TEST;
    if (test) {
        if (cmdln_count(ArgList::files) > 0) fail(kMsgTooManyArguments, kExitBadParameters);
        if (cmdln_count(ArgList::exclusions) > 0) fail(kMsgNoExclusions, kExitBadParameters);
    }
    const char* name = cmdln_archive();
    if (name == nullptr) fail(kMsgNoArchive, -1);
    Archive archive;
    archive_open(name, nullptr, ARCHIVE_MUST_EXIST, &archive);
    archive_require_version(catalogue_archive_info(archive.catalogue).version_extract);
    if (test) {
        write_list_file();
        test_archive(&archive, kMsgTesting);
    } else {
        extract_archive(&archive);
    }
    archive_close(&archive);
}

void extract_test_new_archive(Archive* archive) {
    test_archive(archive, kMsgTestingNew);
}
