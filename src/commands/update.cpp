// The commands that change an archive: a, u, f, m, ac, d, da, dc, c and y.
// One flow: scan the sources (or select entries), open the archive for
// writing, fix the chapter, decide per file, rebuild the blocks into the new
// archive, print the totals, close (which places the new archive), and only
// then touch the source files.
#include "commands/update.h"

#include <cerrno>
#include <cstring>

#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "archive/blocks.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "archive/volumes.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "commands/entries.h"
#include "commands/selection.h"
#include "commands/source_files.h"
#include "commands/update_match.h"
#include "engine/engine.h"
#include "fs/drive.h"
#include "fs/file_ops.h"
#include "fs/file_record.h"
#include "memory/budget.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "platform/file_io.h"
#include "platform/fs_info.h"
#include "protect/protection.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/new_files.h"
#include "select/scan.h"
#include "stream/stream.h"
#include "ui/comment.h"
#include "ui/format.h"
#include "ui/notify.h"
#include "ui/query.h"

namespace {

constexpr int kMsgNoArchive = 1050;
constexpr int kMsgMethodWarning = 1506;
constexpr int kMsgScanning = 2003;
constexpr int kMsgDestinationDirectory = 2009;
constexpr int kMsgAnalyzing = 2010;
constexpr int kMsgCurrentChapter = 2054;
constexpr int kMsgNewChapter = 2055;
constexpr int kMsgTotalDeleted = 2061;
constexpr int kMsgTotalAdded = 2062;
constexpr int kMsgTotalCompressed = 2063;
constexpr int kMsgTotalCommented = 2064;
constexpr int kMsgTotalChaptersCommented = 2067;
constexpr int kMsgTotalChaptersDeleted = 2068;
constexpr int kMsgDestinationArchive = 2124;
constexpr int kMsgCopying = 2135;
constexpr int kMsgSkipped = 2104;
constexpr int kMsgTestBudget = 2191;
constexpr int kMsgArchiveDeleted = 2192;
constexpr int kMsgSpaceWarning = 2521;
constexpr int kMsgCantCreate = 1001;

// Tells fix_chapter what to do: work in the current chapter, start a new one, leave Run::current
// at 0, or take the chapters to comment from the switch and fall back to the current chapter.
enum class ChapterStep { current, create, none, comment };

// What each command does.
struct Traits {
    int code;
    bool scans;
    // Passed on to archive_open as ARCHIVE_MUST_EXIST. In the table it is the opposite of scans:
    // commands that bring files may start a new archive.
    bool must_exist;
    ChapterStep chapter;
    // A row that scans has a marking and no selection; a row that does not scan has a selection,
    // except CMD_COPY, which has neither. mark() relies on this: whatever is neither a copy nor a
    // selection goes on to the matching of scanned files.
    int marking;    // MatchMode, or -1
    int selection;  // SelectOperation, or -1
    bool copies;    // blocks copied unchanged
    bool adds;      // "files added" total
    bool deletes;   // "files deleted" total
    // Set for the commands that scan; finish() then prints the ratio line.
    bool ratio;
};

// The rows are filled by position, so a new field in Traits needs a value at the same place in
// every row. A new command needs a row here, or traits_of ends in an internal error.
constexpr Traits kTraits[] = {
    {CMD_ADD, true, false, ChapterStep::current, MATCH_REPLACE, -1, false, true, false, true},
    {CMD_UPDATE, true, false, ChapterStep::current, MATCH_UPDATE, -1, false, true, false, true},
    {CMD_FRESHEN, true, false, ChapterStep::current, MATCH_FRESHEN, -1, false, true, false, true},
    {CMD_MOVE, true, false, ChapterStep::current, MATCH_REPLACE, -1, false, true, false, true},
    {CMD_ADD_CHAPTER, true, false, ChapterStep::create, MATCH_REPLACE, -1, false, true, false,
     true},
    {CMD_DELETE, false, true, ChapterStep::current, -1, SELECT_DELETE, false, false, true, false},
    {CMD_DELETE_ALL, false, true, ChapterStep::none, -1, SELECT_DELETE_ALL, false, false, true,
     false},
    {CMD_DELETE_CHAPTERS, false, true, ChapterStep::none, -1, SELECT_DELETE_CHAPTERS, false, false,
     true, false},
    {CMD_COMMENT, false, true, ChapterStep::comment, -1, SELECT_COMMENT, false, false, false,
     false},
    {CMD_COPY, false, true, ChapterStep::none, -1, -1, true, false, false, false},
    {CMD_RELIABILITY, true, false, ChapterStep::current, MATCH_REPLACE, -1, false, true, false,
     true},
};

// The reference points into the constant table, so Run may keep its address for the whole command.
const Traits& traits_of(int code) {
    for (const Traits& t : kTraits) {
        if (t.code == code) return t;
    }
    NUX_INTERNAL();
}

// The state of one command, handed from step to step. The zero defaults have a meaning: a handle
// of 0 was not built and is not freed, and current 0 means that no chapter was fixed.
struct Run {
    const Traits* t = nullptr;
    const char* name = nullptr;
    Archive archive;
    dbnode scanned = 0;    // the scan result, until it becomes the new-file list
    dbnode new_files = 0;  // the new-file list
    uint32_t current = 0;
    ChapterRange comment_range;
    bool has_comment_range = false;
    bool copy_only = false;  // y, and c with -z or -hz
    MatchResult match;
    long deleted = 0;
    long chapters_deleted = 0;
    // sorted holds the new files in storing order; groups holds how many consecutive files of
    // sorted go into each call of block_write_new. mark() creates both and the finishing step
    // frees them.
    darray sorted = 0;
    darray groups = 0;
};

// The deleting commands count as compressing too. The result decides only about the method warning
// and the memory probe in prepare().
bool compresses(const Traits& t) {
    return t.code != CMD_COMMENT && t.code != CMD_COPY;
}

void prepare(Run& run) {
    const SwitchSettings& settings = switch_settings();
    if (compresses(*run.t) && settings.method != ENGINE_METHOD_FAST) {
        if (settings.method == ENGINE_METHOD_BEST && settings.lock != 1 &&
            run.t->code != CMD_RELIABILITY) {
            msg_warning(kMsgMethodWarning);
        }
        probe_memory(settings.method >= 1);
    }
    run.name = cmdln_archive();
    // After this check run.name is not null, which the later steps take for granted.
    if (run.name == nullptr) {
        error_set(0, -1, kMsgNoArchive);
        frame_raise(UNWIND_ERROR);
    }
}

// Leaves the named file out of the scan when it is the same file (device
// and inode) as a scanned one; only files of its size are looked at.
void leave_out_file(dbnode result, const char* name) {
    FileIdentity target;
    // A name that cannot be identified, for instance because no such file exists yet, leaves the
    // scan as it is.
    if (plat_name_identity(name, &target) != 0) return;
    uint8_t wanted[kFileRecordSize];
    if (file_get_record(name, wanted) != 0) return;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result)) {
        ScopeGuard scope;
        dbnode found = 0;
        db_iter_start(dir);
        for (dbnode entry = db_iter_next(dir); entry != 0 && found == 0;
             entry = db_iter_next(dir)) {
            uint8_t record[kFileRecordSize];
            dbex_get_info(entry, record);
            // Comparing the eight size bytes first avoids asking the file system for the identity
            // of every scanned file.
            if (memcmp(record + FREC_SIZE_LOW, wanted + FREC_SIZE_LOW, 8) != 0) continue;
            const char* path = scan_entry_path(dir, entry);
            FileIdentity identity;
            if (plat_name_identity(path, &identity) == 0 && identity == target) found = entry;
        }
        // The entry is deleted after the inner loop has ended, so no iteration runs over a removed
        // node. The search then starts again from the first directory, so further names of the
        // same file, such as hard links, are found as well; it ends with a pass that finds none.
        if (found != 0) {
            db_delete(found);
            db_iter_start(result);
        }
    }
}

// The reliability test compresses into a throw-away archive with full
// verification: it needs a name nothing uses yet, works on one volume in
// place, and leaves out files too large for its disk budget.
void prepare_reliability_test(const Run& run) {
    // This is the shared settings object, so the changes hold for all later steps. They override
    // what the command line asked for: no source is deleted and no archive bit is touched, 2 being
    // the value for "leave the bits alone".
    SwitchSettings& settings = switch_settings();
    settings.test_temp = 0;
    settings.delete_added = 0;
    settings.archive_bits = 2;
    // Verification is switched on when it was off; any other value that was given stays.
    if (settings.test_new == 0) settings.test_new = 2;
    settings.volumes.given = false;
    settings.add_recovery = 0;
    settings.work_dir.given = false;
    FsInfo existing;
    // Success of either check means that the name is in use. No system call has failed here, so
    // errno is set by hand for the ERR_ERRNO report.
    if (plat_fs_info(run.name, &existing) == 0 || plat_path_exists(run.name)) {
        errno = EEXIST;
        error_set(ERR_ERRNO, 2, kMsgCantCreate, run.name);
        frame_raise(UNWIND_FILE);
    }
    ScopeGuard scope;
    const char* directory = path_dir(run.name);
    const int64_t free = drive_free(directory[0] != 0 ? directory : ".");
    // The budget is half the free space, but at least the floor and at most 0x4000000 bytes. The
    // largest file is the budget less 0x200000, less a tenth of the rest: 104857600 free bytes
    // give a budget of 52428800 and a largest file of 45298484. Even the lower floor leaves a
    // positive limit, 1415578.
    const int64_t floor = settings.method == ENGINE_METHOD_BEST ? 0xE00000 : 0x380000;
    int64_t budget = free / 2 > floor ? free / 2 : floor;
    if (budget > 0x3FFFFFF) budget = 0x4000000;
    const int64_t largest = budget - 0x200000 - (budget - 0x200000) / 10;
    msg_print(kMsgTestBudget, format_thousands(static_cast<uint64_t>(budget)),
              format_thousands(static_cast<uint64_t>(largest)));
    // Free space can be below the budget only when the floor was applied, since half of it would
    // always fit. The answer 0 aborts the command.
    if (free < budget && !query_assumed(JY_DISK_SPACE) &&
        ask(kMsgSpaceWarning, directory[0] != 0 ? directory : ".", static_cast<long>(free)) == 0) {
        volume_abort(2);
    }
    // The limit has to be in place before scan_sources runs; report_skipped later lists what it
    // kept out.
    scan_set_size_limit(static_cast<uint64_t>(largest));
}

void report_skipped() {
    const dbnode skipped = scan_size_skipped();
    if (skipped == 0) return;
    // The items are numbered from 1 without gaps, so the first number that is not found ends the
    // list.
    for (uint32_t i = 1;; ++i) {
        const dbnode item = db_find(skipped, i, nullptr, 0);
        if (item == 0) break;
        ScopeGuard scope;
        msg_print(kMsgSkipped, dbex_attr_string(item, kDbAttrText));
        out_end_line();
    }
    scan_clear_size_limit();
}

void scan_sources(Run& run) {
    const SwitchSettings& settings = switch_settings();
    scan_announce();
    Scan* scan =
        scan_open(settings.recurse == 1, settings.full_path ? SCAN_PATH_FULL : SCAN_PATH_RELATIVE,
                  settings.warn_unused != 0);
    bool any = false;
    for (int i = 0; i < cmdln_count(ArgList::files); ++i) {
        ScopeGuard scope;
        // The operator |= does not short-circuit, so every argument is added even after one has
        // returned true. If none did, or there are no arguments, the mask "*" stands in below.
        any |= scan_add(scan, cmdln_item(ArgList::files, i), SCAN_INCLUDE);
    }
    if (!any) scan_add(scan, "*", SCAN_INCLUDE);
    for (int i = 0; i < cmdln_count(ArgList::exclusions); ++i) {
        ScopeGuard scope;
        scan_add(scan, cmdln_item(ArgList::exclusions, i), SCAN_EXCLUDE);
    }
    run.scanned = scan_run(scan);
    scan_report_unused(scan);
    scan_close(scan);
    if (run.scanned == 0) scan_nothing_selected();
    // The swap file of the virtual memory belongs to this run and must not be stored as a source.
    scan_remove_file(run.scanned, virt_swap_name());
}

// -l: the full source name of every scanned file, or the file arguments.
void write_list_file(const Run& run) {
    // Has to run before mark(), which turns the scan result into the new-file list and sets
    // run.scanned to 0; a scanning command would then list its arguments instead.
    if (run.scanned == 0) {
        list_file_write_arguments();
        return;
    }
    Stream* list = list_file_open();
    if (list == nullptr) return;
    {
        db_iter_start(run.scanned);
        for (dbnode dir = db_iter_next(run.scanned); dir != 0; dir = db_iter_next(run.scanned)) {
            ScopeGuard scope;
            db_iter_start(dir);
            for (dbnode entry = db_iter_next(dir); entry != 0; entry = db_iter_next(dir)) {
                // A scope for each file releases its path at once, so a large directory does not
                // collect all its paths.
                ScopeGuard each;
                list_file_line(list, scan_entry_path(dir, entry));
            }
        }
    }
    list_file_close(list);
}

void open_archive(Run& run) {
    const SwitchSettings& settings = switch_settings();
    // Stays null except for CMD_COPY with a non-empty output setting. For scanning commands the
    // same setting is a path prefix inside the archive, which mark() uses.
    const char* destination = nullptr;
    if (run.t->code == CMD_COPY && settings.output.get() != nullptr &&
        settings.output.get()[0] != 0) {
        destination = settings.output.get();
        msg_print(kMsgDestinationArchive, destination);
    }
    int mode = ARCHIVE_WRITE;
    if (run.t->must_exist) mode |= ARCHIVE_MUST_EXIST;
    archive_open(run.name, destination, mode, &run.archive);
    // The archive and the list file must not become sources of the archive itself. Taking them out
    // can empty the scan, so the test for an empty selection is repeated here, before the list
    // file is written.
    if (run.scanned != 0) {
        leave_out_file(run.scanned, run.name);
        if (settings.list_file.get() != nullptr)
            leave_out_file(run.scanned, settings.list_file.get());
        if (dbex_node_count(run.scanned) == 0) scan_nothing_selected();
    }
    if (run.t->code == CMD_RELIABILITY) report_skipped();
    write_list_file(run);
    if (run.t->code == CMD_COPY && settings.new_password.given)
        protection_change(run.archive.catalogue);
    if (settings.archive_comment.given) comment_archive(run.archive.catalogue);
}

void fix_chapter(Run& run) {
    const dbnode cat = run.archive.catalogue;
    const SwitchSettings& settings = switch_settings();
    switch (run.t->chapter) {
        case ChapterStep::none:
            // run.current stays 0 here, and also when a comment range is selected below.
            return;
        case ChapterStep::comment:
            // With the chapter switch the comments go to the selected range and no current chapter
            // is determined. Without it, the code after the switch uses the current chapter.
            if (settings.chapters.given) {
                run.comment_range = chapter_range_select(cat);
                run.has_comment_range = true;
                if (settings.chapter_comment.given) {
                    comment_chapters(cat, run.comment_range.first, run.comment_range.last);
                }
                return;
            }
            break;
        default:
            break;
    }
    bool created = false;
    run.current = chapter_current(cat, run.t->chapter == ChapterStep::create, true, &created);
    // Chapter 1 is not announced, so an archive that has no further chapters prints nothing about
    // them.
    if (run.current > 1)
        msg_print(created ? kMsgNewChapter : kMsgCurrentChapter, static_cast<long>(run.current));
    if (settings.chapter_comment.given) comment_chapters(cat, run.current, run.current);
}

// The archive's time for -s: the latest modification time of what it holds.
void newest_timestamp(Run& run) {
    // Called from mark() after the selection or matching, because only then is it known which
    // entries are dropped and which have a replacement.
    if (switch_settings().timestamp != 2) return;
    TimeRecord newest;
    bool any = false;
    const auto consider = [&](const uint8_t* record) {
        const TimeRecord t = time_unpack(record + FREC_MODIFIED);
        if (!any || datetime_compare(newest, t) < 0) newest = t;
        any = true;
    };
    entries_walk(run.archive.catalogue, 1, 32, [&](dbnode, dbnode entry, int) {
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        // A dropped entry does not count, but its replacement does. The replacement has to be read
        // here, because linking it removed the file from the new-file list that is read below.
        if (!(record[FREC_FLAGS] & ENTRY_DROPPED)) consider(record);
        const dbnode replacement = entry_replacement(entry);
        if (replacement != 0) {
            dbex_get_info(replacement, record);
            consider(record);
        }
    });
    if (run.new_files != 0) {
        const darray files = newfiles_flatten(run.new_files);
        for (int32_t i = 0; i < darray_count(files); ++i) {
            dbnode file = 0;
            darray_get(files, &file, i);
            uint8_t record[kFileRecordSize];
            dbex_get_info(file, record);
            consider(record);
        }
        darray_free(files);
    }
    // With nothing left to take a time from, the current date is used.
    archive_set_timestamp(any ? newest : today());
}

// Tells update_match whether to queue sources. It tests the same settings as finish(), which later
// works through that queue.
bool queues_sources() {
    const SwitchSettings& settings = switch_settings();
    return command_code() == CMD_MOVE || settings.delete_added != 0 || settings.archive_bits != 2;
}

void mark(Run& run) {
    const SwitchSettings& settings = switch_settings();
    const dbnode cat = run.archive.catalogue;
    // When c sets an archive or chapter comment, that was already done in open_archive and
    // fix_chapter, so no file is selected and the blocks are copied unchanged.
    run.copy_only =
        run.t->copies || (run.t->code == CMD_COMMENT &&
                          (settings.archive_comment.given || settings.chapter_comment.given));
    note_spinner_message(kMsgAnalyzing, true);
    if (run.copy_only) {
        note_spinner_message(kMsgAnalyzing, false);
        newest_timestamp(run);
        return;
    }
    if (run.t->selection >= 0) {
        if (run.t->selection == SELECT_DELETE_CHAPTERS) {
            run.chapters_deleted = chapter_delete(cat);
        } else {
            SelectRequest request;
            request.operation = run.t->selection;
            // request.range keeps a pointer to this value, so it must live until entries_select
            // returns. Only d is limited to the current chapter; da leaves the range unset.
            const ChapterRange current{run.current, run.current};
            if (run.t->code == CMD_DELETE) request.range = &current;
            if (run.has_comment_range) request.range = &run.comment_range;
            request.all_by_default = run.t->code == CMD_COMMENT;
            entries_select(cat, request);
        }
        note_spinner_message(kMsgAnalyzing, false);
        newest_timestamp(run);
        return;
    }
    const char* prefix = settings.output.get();
    if (prefix != nullptr && prefix[0] != 0) msg_print(kMsgDestinationDirectory, prefix);
    // The new-file list takes the scan result over. Clearing run.scanned keeps later code from
    // using the old handle.
    run.new_files = newfiles_build(prefix != nullptr ? prefix : "", run.scanned);
    run.scanned = 0;
    // The queue is emptied before update_match, which fills it.
    sources_reset();
    int mode = run.t->marking;
    // The switch for only new files changes a alone; m keeps its own mode. Likewise only ac passes
    // a carry mode, and -1 turns carrying off because update_match asks for a value above 0.
    if (run.t->code == CMD_ADD && settings.only_new) mode = MATCH_ONLY_NEW;
    const int carry = run.t->code == CMD_ADD_CHAPTER ? settings.chapter_mode : -1;
    run.match = update_match(cat, run.new_files, run.current, mode, carry, queues_sources());
    newest_timestamp(run);
    // The list is flattened after the matching, which deletes files that are left out, carried or
    // linked; an array made earlier would hold handles of deleted nodes.
    const darray flat = newfiles_flatten(run.new_files);
    newfiles_group(flat, &run.sorted, &run.groups, nullptr, settings.method == ENGINE_METHOD_BEST);
    darray_free(flat);
    note_spinner_message(kMsgAnalyzing, false);
}

void rebuild(Run& run) {
    Archive* a = &run.archive;
    const dbnode blocks = catalogue_node(a->catalogue, kNodeBlocks);
    blocks_deleted_reset();
    note_mode_updating(true, run.t->deletes ? 1 : 0);
    if (run.copy_only && run.t->code == CMD_COPY) note_spinner_message(kMsgCopying, true);
    blocks_begin(a);
    // The number of the next block in the new archive. Each call returns how many numbers it used,
    // so the numbering stays dense: if the second of three old blocks returns 0 and the others 1,
    // the targets are 0, 1 and 1, and new blocks start at 2.
    uint32_t target = 0;
    // A catalogue without a block node skips the loop; otherwise the first number not found ends
    // it.
    for (uint32_t b = 0; blocks != 0; ++b) {
        const dbnode block = db_find(blocks, b, nullptr, 0);
        if (block == 0) break;
        target += run.copy_only ? blocks_copy(a, block, target) : blocks_rewrite(a, block, target);
    }
    if (run.groups != 0) {
        // The groups lie one after the other in run.sorted. Counts of 3 and 2 give the first call
        // files 0 to 2 and the second files 3 and 4.
        int32_t first = 0;
        for (int32_t g = 0; g < darray_count(run.groups); ++g) {
            int32_t count = 0;
            darray_get(run.groups, &count, g);
            target += block_write_new(a, run.sorted, first, count, target);
            first += count;
        }
    }
    blocks_finish(a);
    if (run.copy_only && run.t->code == CMD_COPY) note_spinner_message(kMsgCopying, false);
    note_mode_updating(false, 0);
    // Read after the loop, since the counter was reset before it and covers this rebuild alone.
    run.deleted = blocks_deleted_files();
}

void print_totals(const Run& run) {
    const Traits& t = *run.t;
    // A deleting command prints its total even when it is 0; other commands print it only when
    // something was deleted. The added total follows the same pattern.
    if (t.deletes || run.deleted > 0) msg_print(kMsgTotalDeleted, run.deleted);
    if (t.adds || run.match.added > 0) msg_print(kMsgTotalAdded, run.match.added);
    // The two numbers differ when ac carried unchanged files over: 10 added files of which 3 were
    // carried give 7 compressed. Files linked as newer versions still count as compressed.
    if (run.match.compressed != run.match.added)
        msg_print(kMsgTotalCompressed, run.match.compressed);
    if (t.code == CMD_COMMENT) msg_print(kMsgTotalCommented, comment_files_count());
    if (comment_chapters_count() > 0)
        msg_print(kMsgTotalChaptersCommented, comment_chapters_count());
    if (t.code == CMD_DELETE_CHAPTERS || run.chapters_deleted > 0) {
        msg_print(kMsgTotalChaptersDeleted, run.chapters_deleted);
    }
}

// The ratio of all file bytes to the logical archive stream, unless a size
// does not fit in 32 bits or a block of another kind is present.
void print_ratio(Run& run) {
    uint64_t original = 0;
    bool countable = true;
    // The block types are checked in a loop of their own, because the walk below visits only types
    // 1 and 2 and would not notice another kind.
    for (uint32_t b = 0;; ++b) {
        const dbnode block = entries_block(run.archive.catalogue, b);
        if (block == 0) break;
        const int type = entries_block_type(block);
        if (type != BLOCK_SOLID && type != BLOCK_VERSION) countable = false;
    }
    entries_walk(run.archive.catalogue, 1, 2, [&](dbnode, dbnode entry, int) {
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        if (record_get32(record, FREC_SIZE_HIGH) != 0) countable = false;
        original += record_size(record);
    });
    if (!countable) return;
    int32_t compressed = 0;
    // Needs the output stream, so finish() prints the ratio before the archive is closed or
    // abandoned.
    strm_get_size(run.archive.output, &compressed, 0);
    ratio_line(original, static_cast<uint64_t>(compressed));
}

// Hidden contents and the recovery flag follow the switches and the output.
void set_archive_flags(Run& run) {
    const dbnode cat = run.archive.catalogue;
    ArchiveInfo info = catalogue_archive_info(cat);
    // 1 sets the flag, 0 clears it, and any other value keeps what the archive had. Without
    // protection the flag is cleared even if the switch asked for it.
    const int hide = switch_settings().hide_contents;
    if (hide == 1) info.flags |= ARCHIVE_HIDDEN;
    if (hide == 0) info.flags &= ~ARCHIVE_HIDDEN;
    if (!protection_present(cat)) info.flags &= ~ARCHIVE_HIDDEN;
    if (info.flags & ARCHIVE_HIDDEN) {
        info.version_list = kVersionHidden;
        info.version_update = kVersionHidden;
    }
    // This flag follows what the output really contains, so the function has to run after
    // rebuild() and before the archive is closed.
    if (run.archive.output_flags & OUTPUT_RECOVERY) {
        info.flags |= ARCHIVE_RECOVERY;
    } else {
        info.flags &= ~ARCHIVE_RECOVERY;
    }
    catalogue_set_archive_info(cat, info);
}

// The end of the reliability test: nothing is kept.
void finish_reliability_test(Run& run) {
    // The totals and the ratio still need the match result and the output, so they come before the
    // cleanup. The archive is abandoned instead of closed, and no source is touched.
    print_totals(run);
    print_ratio(run);
    if (run.sorted != 0) darray_free(run.sorted);
    if (run.groups != 0) darray_free(run.groups);
    if (run.new_files != 0) db_delete(run.new_files);
    archive_abandon(&run.archive);
    msg_print(kMsgArchiveDeleted);
}

void finish(Run& run) {
    if (run.t->code == CMD_RELIABILITY) {
        finish_reliability_test(run);
        return;
    }
    print_totals(run);
    if (run.t->ratio) print_ratio(run);
    // CMD_COPY is left out, so a plain copy does not apply chapter locks.
    if (run.t->code != CMD_COPY) chapter_apply_locks(run.archive.catalogue);
    set_archive_flags(run);
    if (run.sorted != 0) darray_free(run.sorted);
    if (run.groups != 0) darray_free(run.groups);
    if (run.new_files != 0) db_delete(run.new_files);
    if (switch_settings().test_temp) {
        archive_close_and_test(&run.archive);
    } else {
        archive_close(&run.archive);
    }
    const SwitchSettings& settings = switch_settings();
    // The sources are touched only after the archive was closed; an error raised while closing
    // leaves them as they were. Deleting goes before the archive bits, which would be pointless on
    // a deleted file.
    if (run.t->scans) {
        if (run.t->code == CMD_MOVE || settings.delete_added) {
            sources_delete();
        } else if (settings.archive_bits != 2) {
            sources_archive_bits(settings.archive_bits == 1);
        }
        sources_free();
    }
}

}  // namespace

// The order matters: the reliability test needs the name that prepare() finds and must set its
// size limit before the scan, the scan must be filtered in open_archive, and the chapter must be
// fixed before mark() compares entries with it.
void update_run() {
    ScopeGuard scope;
    Run run;
    run.t = &traits_of(command_code());
    comment_counts_reset();
    prepare(run);
    if (run.t->code == CMD_RELIABILITY) prepare_reliability_test(run);
    if (run.t->scans) scan_sources(run);
    open_archive(run);
    fix_chapter(run);
    mark(run);
    rebuild(run);
    finish(run);
}
