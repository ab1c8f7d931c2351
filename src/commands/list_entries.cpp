// l, v and ls. The selected entries are collected in walk order with the
// directory group they belong to (groups numbered in the order first met),
// then ordered by group and, unless -ju-, by the sort rules; the rows are
// printed group by group.
#include "commands/list_entries.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "archive/volumes.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "commands/entries.h"
#include "commands/list.h"
#include "commands/selection.h"
#include "fs/file_record.h"
#include "memory/darray.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/sort.h"
#include "ui/comment.h"
#include "ui/format.h"
#include "ui/notify.h"

namespace {

constexpr int kMsgAnalyzing = 2010;
constexpr int kMsgDirectory = 2029;
constexpr int kMsgRootDirectory = 2031;
constexpr int kMsgVerboseName = 2033;
constexpr int kMsgVerboseRow = 2034;
constexpr int kMsgWithRange = 2059;
constexpr int kMsgVerboseBlock = 2070;
constexpr int kMsgFilesListed = 2071;
constexpr int kMsgBytesListed = 2072;
constexpr int kMsgVerboseHeader = 2107;
constexpr int kMsgBriefHeader = 2114;
constexpr int kMsgBriefRow = 2115;
constexpr int kMsgOriginalPath = 2138;

// Blocks of these types hold files; the listings pass over the others.
constexpr int kFirstFileBlock = 1;
constexpr int kLastFileBlock = 32;
constexpr int kColumnMin = 15;  // narrowest ls column
constexpr char kStoredSeparator = '\\';

enum class Style { brief, verbose, names };  // l, v, ls

enum SortMode : int { SORT_NONE = 0, SORT_NAME = 1, SORT_EXTENSION = 2 };

// One listed entry.
struct Item {
    dbnode entry;
    int32_t block;  // number of the block that holds it
    int32_t block_type;
    int32_t group;    // its directory group, numbered in the order met
    int32_t name_at;  // where the name part starts in the stored path
    uint32_t first_chapter;
    int32_t directory;  // 1 for a directory entry
};

struct Listing {
    darray items = 0;        // Item, in walk order
    darray groups = 0;       // the group nodes, in the order met
    dbnode group_nodes = 0;  // temporary: one child per directory (key: its stored text)
    uint64_t listed_bytes = 0;
    uint64_t all_bytes = 0;
    bool all_listed = true;  // every entry selected, every block of a listed type
    bool big = false;        // a listed entry beyond 32 bits
    bool no_total = false;   // an entry beyond 32 bits or a block of another type
};

Item item_at(darray items, int32_t index) {
    Item item;
    darray_get(items, &item, index);
    return item;
}

int32_t int_at(darray array, int32_t index) {
    int32_t value = 0;
    darray_get(array, &value, index);
    return value;
}

uint64_t entry_size(const uint8_t* record) {
    return uint64_t{record_get32(record, FREC_SIZE_HIGH)} << 32 |
           record_get32(record, FREC_SIZE_LOW);
}

// Length of the directory part of a stored path: up to and including the
// last separator.
int32_t directory_length(const char* stored) {
    const char* last = strrchr(stored, kStoredSeparator);
    return last == nullptr ? 0 : static_cast<int32_t>(last - stored + 1);
}

// The group of a directory, made when it is met for the first time.
int32_t group_of(Listing& listing, const char* directory) {
    dbnode node = 0;
    if (db_add(listing.group_nodes, 0, directory, -1, &node) == 1) {
        return static_cast<int32_t>(db_get_value(node));
    }
    const int32_t number = darray_count(listing.groups);
    db_set_value(node, static_cast<uint32_t>(number));
    darray_put(listing.groups, &node, number);
    return number;
}

char* group_directory(const Listing& listing, int32_t group) {
    dbnode node = 0;
    darray_get(listing.groups, &node, group);
    return dbex_key_string(node, nullptr);
}

// A stored text as it is shown: native separators, control bytes as "?".
char* shown(const char* stored) {
    char* text = text_dup(stored);
    for (char* p = text; *p; ++p) {
        if (*p == kStoredSeparator) *p = kPathSeparator;
    }
    return name_for_display(text);
}

// Walks every block: collects the selected entries of the listed block
// types and counts the bytes of all of them.
void collect(dbnode catalogue, Listing& listing) {
    for (uint32_t b = 0;; ++b) {
        const dbnode block = entries_block(catalogue, b);
        if (block == 0) return;
        const int type = entries_block_type(block);
        if (type < kFirstFileBlock || type > kLastFileBlock) {
            listing.all_listed = false;
            listing.no_total = true;
            continue;
        }
        const uint32_t count = entries_block_count(block);
        for (uint32_t e = 0; e < count; ++e) {
            const dbnode entry = db_find(block, e, nullptr, 0);
            if (entry == 0) continue;
            ScopeGuard scope;
            uint8_t record[kFileRecordSize];
            entry_record(entry, record);
            const uint64_t size = entry_size(record);
            const bool beyond_32_bits = record_get32(record, FREC_SIZE_HIGH) != 0;
            listing.all_bytes += size;
            if (beyond_32_bits) listing.no_total = true;
            if ((record[FREC_FLAGS] & ENTRY_MARK) == 0) {
                listing.all_listed = false;
                continue;
            }
            listing.listed_bytes += size;
            if (beyond_32_bits) listing.big = true;
            const char* stored = entry_stored_path(entry);
            const int32_t split = directory_length(stored);
            Item item;
            item.entry = entry;
            item.block = static_cast<int32_t>(b);
            item.block_type = type;
            item.group = group_of(listing, text_dup_n(stored, static_cast<size_t>(split)));
            item.name_at = split;
            item.first_chapter = record_get32(record, FREC_FIRST_CHAPTER);
            item.directory = (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
            darray_put(listing.items, &item, darray_count(listing.items));
        }
    }
}

// The extension of a name: the text after its last ".", empty without one.
std::string extension_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Case-folded first, then byte by byte.
int compare_names(const std::string& a, const std::string& b) {
    ScopeGuard scope;
    const int folded = text_compare(name_fold(a.c_str()), name_fold(b.c_str()));
    return folded != 0 ? folded : text_compare(a.c_str(), b.c_str());
}

int compare_numbers(int32_t a, int32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// What the sort of one group compares, read once per entry.
struct SortKey {
    std::string name;       // as shown
    std::string extension;  // with -ju1
    bool directory;
    uint32_t first_chapter;
};

struct GroupSort {
    const std::vector<SortKey>* keys;
    int mode;
};

// Directories first, then the names by the sort mode, then the higher first
// chapter first; otherwise the order in which they were met.
int compare_entries(int32_t a, int32_t b, void* context) {
    const GroupSort& sort = *static_cast<GroupSort*>(context);
    const SortKey& x = (*sort.keys)[static_cast<size_t>(a)];
    const SortKey& y = (*sort.keys)[static_cast<size_t>(b)];
    if (x.directory != y.directory) return x.directory ? -1 : 1;
    int order = sort.mode == SORT_EXTENSION ? compare_names(x.extension, y.extension) : 0;
    if (order == 0) order = compare_names(x.name, y.name);
    if (order != 0) return order;
    if (x.first_chapter != y.first_chapter) return x.first_chapter > y.first_chapter ? -1 : 1;
    return compare_numbers(a, b);
}

int compare_groups(int32_t a, int32_t b, void* context) {
    const std::vector<std::string>& directories = *static_cast<std::vector<std::string>*>(context);
    const int order =
        compare_names(directories[static_cast<size_t>(a)], directories[static_cast<size_t>(b)]);
    return order != 0 ? order : compare_numbers(a, b);
}

// The groups in output order: as met, or sorted by their directories.
std::vector<int32_t> order_groups(const Listing& listing, int mode) {
    const int32_t groups = darray_count(listing.groups);
    std::vector<int32_t> order(static_cast<size_t>(groups));
    for (int32_t g = 0; g < groups; ++g) order[static_cast<size_t>(g)] = g;
    if (mode == SORT_NONE || groups < 2) return order;
    std::vector<std::string> directories;
    for (int32_t g = 0; g < groups; ++g) {
        ScopeGuard scope;
        directories.emplace_back(shown(group_directory(listing, g)));
    }
    const darray sorted = sort_indexes(groups, compare_groups, &directories);
    for (int32_t place = 0; place < groups; ++place)
        order[static_cast<size_t>(place)] = int_at(sorted, place);
    darray_free(sorted);
    return order;
}

// Sorts the item indexes order[from..to), which all belong to one group.
void sort_group(const Listing& listing, darray order, int32_t from, int32_t to, int mode) {
    const int32_t count = to - from;
    std::vector<int32_t> indexes(static_cast<size_t>(count));
    darray_read(order, indexes.data(), from, count);
    std::vector<SortKey> keys;
    keys.reserve(static_cast<size_t>(count));
    for (int32_t index : indexes) {
        ScopeGuard scope;
        const Item item = item_at(listing.items, index);
        SortKey key;
        key.name = shown(entry_stored_path(item.entry) + item.name_at);
        if (mode == SORT_EXTENSION) key.extension = extension_of(key.name);
        key.directory = item.directory != 0;
        key.first_chapter = item.first_chapter;
        keys.push_back(std::move(key));
    }
    GroupSort context{&keys, mode};
    const darray sorted = sort_indexes(count, compare_entries, &context);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index = indexes[static_cast<size_t>(int_at(sorted, k))];
        darray_put(order, &index, from + k);
    }
    darray_free(sorted);
}

// The listing order: a new array of item indexes, group after group, each
// group's items in the order met or sorted.
darray order_items(const Listing& listing, int mode) {
    const int32_t items = darray_count(listing.items);
    const std::vector<int32_t> groups = order_groups(listing, mode);
    // Where each group starts in the output.
    std::vector<int32_t> sizes(groups.size(), 0);
    for (int32_t i = 0; i < items; ++i)
        ++sizes[static_cast<size_t>(item_at(listing.items, i).group)];
    std::vector<int32_t> from(groups.size());
    int32_t at = 0;
    for (int32_t g : groups) {
        from[static_cast<size_t>(g)] = at;
        at += sizes[static_cast<size_t>(g)];
    }
    const darray order = darray_create_chunked(sizeof(int32_t), 0);
    darray_set_count(order, items, false);
    std::vector<int32_t> next = from;
    for (int32_t i = 0; i < items; ++i) {
        const int32_t g = item_at(listing.items, i).group;
        darray_put(order, &i, next[static_cast<size_t>(g)]++);
    }
    if (mode != SORT_NONE) {
        for (int32_t g : groups) {
            const int32_t first = from[static_cast<size_t>(g)];
            const int32_t last = next[static_cast<size_t>(g)];
            if (last - first > 1) sort_group(listing, order, first, last, mode);
        }
    }
    return order;
}

// The name of an entry in l and ls rows: its name part, "/" after a
// directory, and its chapters when several chapters are listed.
char* display_name(const Item& item, bool with_range) {
    char* name = shown(entry_stored_path(item.entry) + item.name_at);
    if (item.directory) name = text_format("%s%c", name, kPathSeparator);
    if (!with_range) return name;
    uint8_t record[kFileRecordSize];
    entry_record(item.entry, record);
    return text_format(msg_text(kMsgWithRange), name,
                       static_cast<long>(record_get32(record, FREC_FIRST_CHAPTER)),
                       static_cast<long>(record_get32(record, FREC_LAST_CHAPTER)));
}

void group_header(const Listing& listing, int32_t group) {
    ScopeGuard scope;
    const char* directory = group_directory(listing, group);
    if (directory[0] == 0) {
        msg_print(kMsgRootDirectory);
    } else {
        msg_print(kMsgDirectory, shown(directory));
    }
}

void brief_row(const Item& item, bool with_range) {
    ScopeGuard scope;
    uint8_t record[kFileRecordSize];
    entry_record(item.entry, record);
    msg_print(kMsgBriefRow, static_cast<unsigned long>(record_get32(record, FREC_SIZE_LOW)),
              format_attributes(record_get32(record, FREC_ATTRIBUTES)),
              format_datetime(time_unpack(record + FREC_MODIFIED)), display_name(item, with_range));
}

void verbose_row(const Item& item, long number) {
    ScopeGuard scope;
    uint8_t record[kFileRecordSize];
    entry_record(item.entry, record);
    const char* stored = entry_stored_path(item.entry);
    msg_print(kMsgVerboseName, number, shown(stored));
    const char* original = dbex_attr_string(item.entry, FIELD_ORIGINAL_PATH);
    if (original != nullptr && strcmp(original, stored) != 0) {
        msg_print(kMsgOriginalPath, shown(original));
    }
    comment_show(item.entry);
    out_end_line();
    msg_print(kMsgVerboseRow, static_cast<unsigned long>(record_get32(record, FREC_SIZE_LOW)),
              format_attributes(record_get32(record, FREC_ATTRIBUTES)),
              host_name(record_get16(record, FREC_HOST)), block_kind_name(item.block_type),
              static_cast<long>(record_get32(record, FREC_FIRST_CHAPTER)),
              static_cast<long>(record_get32(record, FREC_LAST_CHAPTER)),
              format_datetime(time_unpack(record + FREC_MODIFIED)),
              format_datetime(time_unpack(record + FREC_CREATED)));
    msg_print(kMsgVerboseBlock, static_cast<long>(item.block),
              format_datetime(time_unpack(record + FREC_ACCESSED)));
}

void blanks(int count) {
    for (; count > 0; --count) out_text(" ");
}

// ls: the names of one group in columns as wide as its longest name allows,
// as many to a line as fit before the screen's last column.
void name_columns(const Listing& listing, darray order, int32_t from, int32_t to, bool with_range) {
    int longest = 0;
    for (int32_t i = from; i < to; ++i) {
        ScopeGuard scope;
        const char* name =
            text_concat(display_name(item_at(listing.items, int_at(order, i)), with_range), "  ");
        longest = std::max(longest, visible_length(name));
    }
    const int width = out_width();
    const int column = std::max(kColumnMin, longest + 1);
    int at = 0;
    for (int32_t i = from; i < to; ++i) {
        ScopeGuard scope;
        const char* name = display_name(item_at(listing.items, int_at(order, i)), with_range);
        if (column >= width) {
            out_text(name);
            out_text("\n");
            continue;
        }
        const char* cell = text_concat(name, "  ");
        const int length = visible_length(cell);
        const int span = (length / column + 1) * column;
        if (at > 0 && at + span >= width) {
            out_text("\n");
            at = 0;
        }
        out_text(cell);
        blanks(span - length);
        at += span;
    }
    if (at > 0) out_text("\n");
}

void print_rows(const Listing& listing, darray order, Style style, bool with_range) {
    const int32_t count = darray_count(order);
    long number = 0;
    for (int32_t from = 0; from < count;) {
        const int32_t group = item_at(listing.items, int_at(order, from)).group;
        int32_t to = from + 1;
        while (to < count && item_at(listing.items, int_at(order, to)).group == group) ++to;
        if (style == Style::verbose) {
            if (from == 0) {
                out_text("\n");
                msg_print(kMsgVerboseHeader);
            }
        } else {
            group_header(listing, group);
        }
        if (style == Style::names) {
            name_columns(listing, order, from, to, with_range);
        } else {
            if (style == Style::brief && from == 0) msg_print(kMsgBriefHeader);
            for (int32_t i = from; i < to; ++i) {
                const Item item = item_at(listing.items, int_at(order, i));
                if (style == Style::brief) {
                    brief_row(item, with_range);
                } else {
                    verbose_row(item, ++number);
                }
            }
        }
        from = to;
    }
}

// Bytes of the logical archive stream: what the volumes hold before the header.
uint64_t stored_bytes(dbnode catalogue) {
    uint32_t lengths[kVolumeMaxNumber + 1];
    int count = 0;
    if (!catalogue_volume_lengths(catalogue, lengths, kVolumeMaxNumber + 1, &count)) return 0;
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) total += lengths[i];
    return total;
}

void print_totals(dbnode catalogue, const Listing& listing, long listed) {
    msg_print(kMsgFilesListed, listed);
    if (listing.big) return;
    const bool restricted = cmdln_count(ArgList::files) > 0 || cmdln_count(ArgList::exclusions) > 0;
    if (!listing.all_listed && restricted) return;
    {
        ScopeGuard scope;
        msg_print(kMsgBytesListed, format_thousands(listing.listed_bytes));
    }
    if (!listing.no_total) {
        ScopeGuard scope;
        ratio_line(listing.all_bytes, stored_bytes(catalogue));
    }
}

}  // namespace

void list_entries_run() {
    Style style = Style::names;
    if (command_code() == CMD_LIST)
        style = command_list_flag() == 1 ? Style::brief : Style::verbose;
    Archive archive;
    list_open(&archive);
    const dbnode catalogue = archive.catalogue;
    const ChapterRange range = chapter_range_select(catalogue);
    list_write_arguments();

    note_spinner_message(kMsgAnalyzing, true);
    SelectRequest request;
    request.operation = SELECT_READ;
    request.range = &range;
    request.first_type = kFirstFileBlock;
    request.last_type = kLastFileBlock;
    entries_select(catalogue, request);
    Listing listing;
    listing.items = darray_create_chunked(sizeof(Item), 0);
    listing.groups = darray_create_chunked(sizeof(dbnode), 0);
    listing.group_nodes = dbex_new_temp(0);
    collect(catalogue, listing);
    const darray order = order_items(listing, switch_settings().list_sort);
    note_spinner_message(kMsgAnalyzing, false);

    print_rows(listing, order, style, range.first != range.last);
    print_totals(catalogue, listing, static_cast<long>(darray_count(order)));

    darray_free(order);
    darray_free(listing.groups);
    darray_free(listing.items);
    db_delete(listing.group_nodes);
    archive_close(&archive);
}
