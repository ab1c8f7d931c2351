// The scan of the file arguments into the list of files to archive.
#include "select/scan.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fs/directory.h"
#include "fs/drive.h"
#include "fs/file_record.h"
#include "memory/heap.h"
#include "memory/record_db_ext.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/file_filters.h"
#include "select/pattern_list.h"
#include "ui/notify.h"

// Turns include and exclusion arguments into a tree of directory nodes with the kept entries below
// them. scan_add files the directory of an include argument twice: in by_length, which drives the
// walk without repeats, and in directories, whose number travels through pattern_match and later
// picks the stored prefix. scan_run takes the directories shortest text first and passes each down
// through scan_tree, process_directory and consider_entry. Unused arguments can be asked for only
// after the run, because matching is what marks them used. The size limit lives outside the Scan
// in g_limit, so it outlasts scan_close.
struct Scan {
    uint16_t tag;
    bool recurse;
    int path_style;
    bool warn_unused;
    dbnode include;            // the file arguments
    dbnode exclude;            // the -x arguments
    uint32_t directory_count;  // entries of `directories`
    dbnode directories;        // children 1, 2, ...: attribute 0 = an argument's directory text
    uint32_t distinct;         // distinct directory texts in `by_length`
    dbnode by_length;          // child per text length, under it a child per directory text
};

namespace {

constexpr int kMsgNameNotStorable = 1024;
constexpr int kMsgNothingScanned = 1500;
constexpr int kMsgUnusedWildcards = 1508;
constexpr int kMsgScanningStart = 2003;
constexpr int kMsgUnusedLine = 2162;

constexpr char kSeparatorText[] = {kPathSeparator, 0};

// The separate flag lets a limit of 0 bytes be a real limit. The count is also the last key used
// in the skipped list.
struct SizeLimit {
    bool set = false;
    uint64_t bytes = 0;
    dbnode skipped = 0;  // children 1, 2, ...: attribute 0 = the path
    uint32_t count = 0;
};
SizeLimit g_limit;

Scan* checked(Scan* scan) {
    NUX_CHECK(scan != nullptr && scan->tag == kScanTag);
    return scan;
}

// One run of scan_run.
struct Run {
    // State shared by the whole walk, except dir_prefix, which describes only the directory being
    // read. It is optional because an empty prefix is a valid value and must differ from "none
    // stored yet".
    Scan* scan;
    dbnode result;
    uint32_t selected;
    std::optional<std::string> dir_prefix;  // the directory node's stored prefix, once set
};

[[noreturn]] void name_not_storable(const char* path) {
    error_set(0, -1, kMsgNameNotStorable, path);
    frame_raise(UNWIND_ERROR);
}

// The outermost ancestor of a directory text: "/" for "/usr/src/", "" for
// "src/", "./" for "./src/".
const char* root_of(const char* directory) {
    const char* root = directory;
    // Climbs until path_parent gives null and keeps the last text before that, so a directory
    // without a parent is its own root.
    for (char* parent = path_parent(root, false); parent != nullptr;
         parent = path_parent(parent, false))
        root = parent;
    return root;
}

// The stored path prefix of an entry found in `directory`, selected by the
// argument whose directory has number `index`.
char* stored_prefix(const Scan* scan, const char* directory, uint32_t index) {
    // The index is the number scan_add gave the argument's directory. When several arguments match
    // an entry, pattern_match reports the smallest, so the directory given first decides the
    // prefix.
    const dbnode argument_dir = db_find(scan->directories, index, nullptr, 0);
    NUX_CHECK(argument_dir != 0);
    const char* base = dbex_attr_string(argument_dir, kDbAttrText);
    const size_t base_length = text_length(base);
    // The argument's directory always leads to the scanned one.
    NUX_CHECK(base_length <= text_length(directory) &&
              strncmp(name_fold(base), name_fold(directory), base_length) == 0);
    // With the argument directory "/usr/src/" (9 characters) and the scanned "/usr/src/lib/", this
    // gives "lib/"; for entries directly in "/usr/src/" it gives the empty text.
    if (scan->path_style == SCAN_PATH_RELATIVE) return text_dup(directory + base_length);
    // Only the root of the argument's directory is cut: "/usr/src/lib/" becomes "usr/src/lib/",
    // and "./src/lib/" selected through "./src/" becomes "src/lib/".
    return text_dup(directory + text_length(root_of(base)));
}

void record_size_skip(const char* path) {
    dbnode item = 0;
    db_add(g_limit.skipped, ++g_limit.count, nullptr, 0, &item);
    db_set_attr(item, kDbAttrText, path, -1);
}

bool over_size_limit(const uint8_t* record) {
    if (!g_limit.set) return false;
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
    // High 1 and low 0 give 4294967296. A size equal to the limit is not over it.
    const uint64_t size = static_cast<uint64_t>(record_get32(record, FREC_SIZE_HIGH)) << 32 |
                          record_get32(record, FREC_SIZE_LOW);
    return size > g_limit.bytes;
}

// Keeps an entry's stored path prefix on its directory node, the first time,
// and on the entry only when it differs from the directory's.
void keep_prefix(Run& run, dbnode dir_node, dbnode entry, const char* prefix) {
    if (!run.dir_prefix) {
        db_set_attr(dir_node, kDbAttrStorePath, prefix, -1);
        run.dir_prefix = prefix;
    } else if (*run.dir_prefix != prefix) {
        db_set_attr(entry, kDbAttrStorePath, prefix, -1);
    }
}

// Appends a directory to the subdirectory queue.
void enqueue(dbnode queue, uint32_t* queued, const char* path) {
    // Keys run 1, 2, 3 without gaps, which scan_tree needs to find items by counting.
    dbnode item = 0;
    db_add(queue, ++*queued, nullptr, 0, &item);
    db_set_attr(item, kDbAttrText, path, -1);
}

// Decides about one listed entry of `directory` and moves it into the result
// under `dir_node` when it is kept.
void consider_entry(Run& run, const char* directory, dbnode dir_node, dbnode entry, dbnode queue,
                    uint32_t* queued) {
    Scan* scan = run.scan;
    uint8_t record[kFileRecordSize];
    dbex_get_info(entry, record);
    const char* name = dbex_attr_string(entry, kDbAttrStoredName);
    NUX_CHECK(name != nullptr);
    const bool is_directory = (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;

    char* path = text_concat(directory, name);
    // The trailing separator makes pattern_match treat the path as a directory, and it is also the
    // form that the queue and the result keys use.
    if (is_directory) path = text_concat(path, kSeparatorText);
    path_check_length(path);

    uint32_t index = 0;
    // Include matching comes first and marks its patterns used, so an argument whose files are all
    // excluded or filtered out afterwards is not reported as unused.
    if (!pattern_match(scan->include, path, PATTERN_INCLUDE, &index)) return;
    // An excluded directory leaves here, before it could be queued, so the recursion does not
    // enter it from its parent.
    if (pattern_match(scan->exclude, path, PATTERN_EXCLUDE, nullptr)) return;

    // Recursion follows every reached subdirectory, whatever the filters say.
    if (is_directory && db_find(run.result, 0, name_fold(path), -1) == 0)
        enqueue(queue, queued, path);

    if (!filter_attributes(record)) return;
    if (!filter_date(record + FREC_MODIFIED)) return;
    // Tested after the filters, so the skipped list holds only paths that these had let through.
    if (over_size_limit(record)) {
        record_size_skip(path);
        return;
    }
    if (!name_valid_component(name)) name_not_storable(path);

    const char* key = name_fold(name);
    dbnode kept = 0;
    // A nonzero result means the key exists already: two names in this directory fold to the same
    // text, and only one could be stored.
    if (db_add(dir_node, 0, key, -1, &kept) != 0) name_not_storable(path);
    // The listed node hands its contents over to the new one; what is left of it goes when
    // process_directory deletes the listing.
    db_swap(kept, entry);
    // The name is dropped when the key already spells it; scan_entry_name then falls back to the
    // key.
    if (strcmp(key, name) == 0) db_set_attr(kept, kDbAttrStoredName, nullptr, 0);
    if (scan->path_style != SCAN_PATH_NONE)
        keep_prefix(run, dir_node, kept, stored_prefix(scan, directory, index));
    ++run.selected;
}

// Reads one directory into the result, unless an earlier visit did.
void process_directory(Run& run, const char* directory, dbnode queue, uint32_t* queued) {
    dbnode dir_node = 0;
    // The directory node doubles as the mark of a visit, so it is added before reading and must
    // stay during the whole walk even when it keeps no entry. Spellings that fold alike meet in
    // the same node.
    if (db_add(run.result, 0, name_fold(directory), -1, &dir_node) != 0) return;
    db_set_attr(dir_node, kDbAttrText, directory, -1);
    // The prefix remembered from the previous directory must not be compared with entries of this
    // one.
    run.dir_prefix.reset();
    note_scanning(directory);

    dbnode entries = 0;
    dir_read(directory, &entries);  // an unreadable directory simply has no entries
    db_iter_start(entries);
    for (dbnode entry = db_iter_next(entries); entry != 0; entry = db_iter_next(entries)) {
        ScopeGuard scope;
        consider_entry(run, directory, dir_node, entry, queue, queued);
    }
    db_delete(entries);
}

// A directory named by the arguments, then (when recursing) every
// subdirectory reached from it, breadth first.
void scan_tree(Run& run, const char* directory) {
    const dbnode queue = dbex_new_temp(0);
    uint32_t queued = 0;
    process_directory(run, directory, queue, &queued);
    // The bound grows while the loop runs, because process_directory appends to the same queue. If
    // "src/" holds a and b, and a holds c, the items are 1 = a, 2 = b, 3 = c. Without recursion,
    // queued items are left unread and go with the queue.
    for (uint32_t i = 1; run.scan->recurse && i <= queued; ++i) {
        ScopeGuard scope;
        const dbnode item = db_find(queue, i, nullptr, 0);
        NUX_CHECK(item != 0);
        const char* subdirectory = dbex_attr_string(item, kDbAttrText);
        // The text is used after its node is gone, so it has to be fetched before this deletion.
        db_delete(item);
        process_directory(run, subdirectory, queue, &queued);
    }
    db_delete(queue);
}

// Deletes the directories of the result that kept no entry.
void drop_empty_directories(dbnode result) {
    // Nodes are collected first and deleted after the loop, so the iteration never continues from
    // a deleted node.
    std::vector<dbnode> empty;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result))
        if (dbex_node_count(dir) == 0) empty.push_back(dir);
    for (dbnode dir : empty) db_delete(dir);
}

}  // namespace

Scan* scan_open(bool recurse, int path_style, bool warn_unused) {
    NUX_CHECK(path_style == SCAN_PATH_NONE || path_style == SCAN_PATH_RELATIVE ||
              path_style == SCAN_PATH_FULL);
    Scan* scan = static_cast<Scan*>(bmem_table_alloc_or_fail(sizeof(Scan)));
    scan->tag = kScanTag;
    scan->recurse = recurse;
    scan->path_style = path_style;
    scan->warn_unused = warn_unused;
    scan->include = pattern_list_new();
    scan->exclude = pattern_list_new();
    // Must come before the first scan_add, since only patterns added after this call are
    // registered.
    if (warn_unused) pattern_track_usage(scan->include);
    scan->directory_count = 0;
    scan->directories = dbex_new_temp(0);
    scan->distinct = 0;
    scan->by_length = dbex_new_temp(0);
    return scan;
}

bool scan_add(Scan* scan, const char* text, int kind) {
    checked(scan);
    NUX_CHECK(text != nullptr && (kind == SCAN_INCLUDE || kind == SCAN_EXCLUDE));
    ScopeGuard scope;
    const char* argument = text_trim_right(text);
    if (argument[0] == '\0') return false;
    path_check_length(argument);
    const char* directory = path_dir(argument);
    const char* name = path_name(argument);

    if (kind == SCAN_EXCLUDE) {
        const int pattern_kind = directory[0] == '\0' ? PATTERN_ANY_DIRECTORY
                                 : name[0] == '\0'    ? PATTERN_RECURSIVE
                                                      : PATTERN_PLAIN;
        pattern_add(scan->exclude, argument, 0, pattern_kind);
        return true;
    }

    dbnode length_node = 0;
    db_add(scan->by_length, static_cast<uint32_t>(text_length(directory)), nullptr, 0,
           &length_node);
    // Counts each exact spelling once, so the total equals the number of directory nodes scan_run
    // will meet. Spellings that differ only by folding count separately here and are merged in
    // process_directory.
    if (db_add(length_node, 0, directory, -1, nullptr) == 0) ++scan->distinct;

    // Only the latest directory is compared, so a run of arguments shares a number but a later
    // return gets a new one: a/x, a/y, b/z, a/w receive 1, 1, 2, 3. For the first argument key 0
    // is looked up and finds nothing, as numbering starts at 1.
    const dbnode last = db_find(scan->directories, scan->directory_count, nullptr, 0);
    if (last == 0 || strcmp(dbex_attr_string(last, kDbAttrText), directory) != 0) {
        dbnode entry = 0;
        db_add(scan->directories, ++scan->directory_count, nullptr, 0, &entry);
        db_set_attr(entry, kDbAttrText, directory, -1);
    }
    pattern_add(scan->include, argument, scan->directory_count,
                scan->recurse ? PATTERN_RECURSIVE : PATTERN_PLAIN);
    return true;
}

dbnode scan_run(Scan* scan) {
    checked(scan);
    Run run{scan, dbex_new_temp(0), 0, std::nullopt};
    uint32_t visited = 0;
    // Lengths without a node are skipped, and the walk ends once each distinct directory was
    // visited. For "" and "src/" it works at lengths 0 and 4. With no include argument the body
    // never runs and the result is 0.
    for (uint32_t length = 0; visited < scan->distinct; ++length) {
        NUX_CHECK(length < kPathMax);  // scan_add refuses longer texts
        const dbnode length_node = db_find(scan->by_length, length, nullptr, 0);
        if (length_node == 0) continue;
        db_iter_start(length_node);
        for (dbnode dir = db_iter_next(length_node); dir != 0; dir = db_iter_next(length_node)) {
            ScopeGuard scope;
            scan_tree(run, dbex_key_string(dir, nullptr));
            ++visited;
        }
    }
    note_scanning(nullptr);

    // Safe only after the whole walk, since empty nodes served as visit marks until now.
    drop_empty_directories(run.result);
    if (run.selected == 0 || dbex_node_count(run.result) == 0) {
        db_delete(run.result);
        return 0;
    }
    return run.result;
}

dbnode scan_unused(Scan* scan) {
    checked(scan);
    if (!scan->warn_unused) return 0;
    // The entries are moved out of the register, so a second call, including the one in
    // scan_report_unused, finds nothing left to report.
    return pattern_unused(scan->include);
}

void scan_report_unused(Scan* scan) {
    const dbnode unused = scan_unused(scan);
    if (unused == 0) return;
    if (dbex_node_count(unused) > 0) {
        msg_warning(kMsgUnusedWildcards);
        db_iter_start(unused);
        for (dbnode item = db_iter_next(unused); item != 0; item = db_iter_next(unused)) {
            ScopeGuard scope;
            msg_print(kMsgUnusedLine, dbex_attr_string(item, kDbAttrText));
        }
        exit_warning_set(1);
    }
    db_delete(unused);
}

void scan_close(Scan* scan) {
    checked(scan);
    pattern_list_free(scan->include);
    pattern_list_free(scan->exclude);
    db_delete(scan->directories);
    db_delete(scan->by_length);
    // Clearing the tag takes away the mark that checked() looks for.
    scan->tag = 0;
    bmem_table_free(scan);
}

char* scan_entry_name(dbnode entry) {
    char* name = dbex_attr_string(entry, kDbAttrStoredName);
    return name != nullptr ? name : dbex_key_string(entry, nullptr);
}

char* scan_entry_prefix(dbnode entry) {
    char* prefix = dbex_attr_string(entry, kDbAttrStorePath);
    // An empty prefix on the entry is still its own value; only a missing one sends the lookup to
    // the directory node. The entry must therefore still hang below its directory.
    if (prefix != nullptr) return prefix;
    dbnode directory = 0;
    db_info(entry, nullptr, nullptr, nullptr, nullptr, &directory);
    return dbex_attr_string(directory, kDbAttrStorePath);
}

char* scan_entry_path(dbnode directory, dbnode entry) {
    return text_concat(dbex_attr_string(directory, kDbAttrText), scan_entry_name(entry));
}

void scan_remove_file(dbnode result, const char* name) {
    if (result == 0 || name == nullptr) return;
    ScopeGuard scope;
    bool failed = false;
    const char* target = name_canonical(name, &failed);
    const char* target_dir = path_dir(target);

    // The same file can appear more than once, for example under "src/" and "./src/", whose keys
    // differ, so matches are gathered from all directories before any deletion.
    std::vector<dbnode> matches;
    db_iter_start(result);
    for (dbnode dir = db_iter_next(result); dir != 0; dir = db_iter_next(result)) {
        ScopeGuard dir_scope;
        db_iter_start(dir);
        for (dbnode entry = db_iter_next(dir); entry != 0; entry = db_iter_next(dir)) {
            ScopeGuard entry_scope;
            const char* candidate = name_canonical(scan_entry_path(dir, entry), &failed);
            // Every entry of a directory has the same directory part.
            if (strcmp(path_dir(candidate), target_dir) != 0) break;
            if (strcmp(candidate, target) == 0) matches.push_back(entry);
        }
    }
    for (dbnode entry : matches) {
        dbnode dir = 0;
        // The parent has to be read while the entry still exists. Dropping an emptied directory
        // keeps the rule that each one in the result has entries; the result node itself stays,
        // even if it ends up empty.
        db_info(entry, nullptr, nullptr, nullptr, nullptr, &dir);
        db_delete(entry);
        if (dbex_node_count(dir) == 0) db_delete(dir);
    }
}

void scan_announce() {
    if (!out_redirected()) msg_print(kMsgScanningStart);
}

void scan_nothing_selected() {
    error_set(ERR_WARNING, 1, kMsgNothingScanned);
    frame_raise(UNWIND_ERROR);
}

void scan_set_size_limit(uint64_t limit) {
    // Frees the list of an earlier limit, which would otherwise be lost when a new one is assigned
    // below.
    scan_clear_size_limit();
    g_limit.set = true;
    g_limit.bytes = limit;
    g_limit.skipped = dbex_new_temp(0);
    g_limit.count = 0;
}

void scan_clear_size_limit() {
    if (g_limit.skipped != 0) db_delete(g_limit.skipped);
    g_limit = SizeLimit{};
}

dbnode scan_size_skipped() {
    // The node still belongs to g_limit: callers must not delete it, and it becomes invalid when
    // the limit is set again or cleared.
    return g_limit.skipped;
}
