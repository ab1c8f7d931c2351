#include "select/new_files.h"

#include <cstring>

#include "cli/options.h"
#include "cli/output_paths.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/scan.h"
#include "select/sort.h"
#include "ui/progress.h"

namespace {

constexpr int kMsgSameLocation = 1030;
constexpr int kMsgTooLarge = 1031;
constexpr int32_t kBatchLarge = 2048;
constexpr int32_t kBatchSmall = 768;
constexpr int64_t kBatchLargePool = 131072;  // page cache bytes needed for the large batch
constexpr uint64_t kGroupOverhead = 16384;   // counted per file against the group budget

// The group limits of a method.
struct GroupLimits {
    uint64_t threshold;  // a file this large forms a group of its own; also the budget
    uint64_t minimum;    // a group holds this much before a type boundary may end it
};
constexpr GroupLimits kLimitsBest{0xC00000, 0x800000};
constexpr GroupLimits kLimitsOther{0x180000, 0x100000};

// Extensions that sort together, in this order; "" is a file without one.
const char* const kExtensions[] = {
    "CPL", "DLL",  "EXE", "COM", "DRV", "VXD", "VBX", "OCX", "SYS", "386", "BIN", "OVL", "SYM",
    "PDB", "LIB",  "OBJ", "MDA", "MDB", "MDX", "DB",  "DBF", "CDX", "FPT", "CPP", "C",   "H",
    "HXX", "INL",  "ASM", "INC", "DEF", "DLG", "RC",  "HPP", "CXX", "CC",  "PAS", "Y",   "L",
    "FOR", "BAS",  "FRM", "FRQ", "LOG", "INI", "MAP", "MAK", "",    "BAT", "CMD", "TXT", "LST",
    "HTM", "HTML", "WRL", "INF", "RTF", "STR", "CFG", "DOC", "DOT", "WRI", "HLP", "GID", "ICO",
    "BMP", "DIB",  "PCX", "WMF", "CDR", "CUR", "ANI", "AVI", "RES", "FRX", "FON", "FOT", "TTF",
    "FNT", "XLS",  "XLM", "XLT", "TIF", "ZIP", "QEV", "RAR", "UC2", "LHA", "HA",  "YC",  "AIN",
    "CAB", "GIF",  "JPG", "LZH", "PAK", "ZOO",
};
constexpr int kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];
static_assert(kExtensionCount == 97);

constexpr uint8_t kClassDirectory = 0;
constexpr uint8_t kClassUnknown = 253;
constexpr uint8_t kClassLarge = 255;

uint64_t file_size(const uint8_t* record) {
    return uint64_t{record_get32(record, FREC_SIZE_HIGH)} << 32 |
           record_get32(record, FREC_SIZE_LOW);
}

// Size plus the extra stream bytes, in 64 bits.
uint64_t file_weight(const uint8_t* record) {
    return file_size(record) + record_get32(record, FREC_EXTRA);
}

// ASCII upper case: only groups similar files, so nothing else is folded.
void upper_ascii(char* text) {
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

// The part after the last separator, and the extension after its last "."
// (a leading "." starts none).
const char* name_part(const char* path) {
    const char* slash = strrchr(path, kPathSeparator);
    return slash != nullptr ? slash + 1 : path;
}
const char* extension_of(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot != nullptr && dot != name ? dot + 1 : name + strlen(name);
}

int extension_position(const char* upper_ext) {
    for (int i = 0; i < kExtensionCount; ++i) {
        if (strcmp(kExtensions[i], upper_ext) == 0) return i;
    }
    return -1;
}

[[noreturn]] void refuse(int id, const char* path) {
    error_set(0, -1, id, path);
    frame_raise(UNWIND_ERROR);
}

// The children of a node, collected first: their node moves or goes away.
darray children_of(dbnode node) {
    const darray list = darray_create(sizeof(dbnode), 0);
    int32_t count = 0;
    db_iter_start(node);
    for (dbnode child = db_iter_next(node); child != 0; child = db_iter_next(node)) {
        darray_put(list, &child, count++);
    }
    return list;
}

void copy_attr(dbnode from, dbnode to, int number) {
    ScopeGuard scope;
    int length = 0;
    if (db_get_attr(from, number, nullptr, &length) == -2 || length <= 0) return;
    char* bytes = static_cast<char*>(scope_alloc(static_cast<size_t>(length), true));
    db_get_attr(from, number, bytes, &length);
    db_set_attr(to, number, bytes, length);
}

// Keeps a file's source path as its directory node's source directory and
// the file's key, where it is that; otherwise on the file node.
void keep_source(dbnode dir_node, dbnode file_node, const char* source, const char* file_key) {
    const char* shared = dbex_attr_string(dir_node, kDbAttrSourcePath);
    const size_t length = strlen(source), key_length = strlen(file_key);
    if (shared == nullptr && length >= key_length &&
        strcmp(source + length - key_length, file_key) == 0) {
        shared = text_dup_n(source, length - key_length);
        db_set_attr(dir_node, kDbAttrSourcePath, shared, -1);
    }
    if (shared == nullptr || strcmp(text_concat(shared, file_key), source) != 0)
        db_set_attr(file_node, kDbAttrSourcePath, source, -1);
}

void add_entry(dbnode list, const char* prefix, const char* directory, dbnode entry) {
    ScopeGuard scope;
    const char* name = scan_entry_name(entry);
    const char* stored = text_concat(scan_entry_prefix(entry), name);
    const char* source = text_concat(directory, name);
    const char* path = text_concat(prefix, ho_store(source, stored));

    const char* file_name = name_part(path);
    const char* dir_part = text_dup_n(path, static_cast<size_t>(file_name - path));
    const char* dir_key = name_fold(dir_part);
    const char* file_key = name_fold(file_name);
    dbnode dir_node = 0;
    db_add(list, 0, dir_key, -1, &dir_node);
    dbnode file_node = 0;
    const int existed = db_add(dir_node, 0, file_key, -1, &file_node);
    copy_attr(entry, file_node, kDbAttrFileInfo);
    copy_attr(entry, file_node, kDbAttrShortName);
    if (existed == 1) refuse(kMsgSameLocation, path);
    path_check_length(path);
    path_check_length(source);
    if (strcmp(dir_key, dir_part) != 0 || strcmp(file_key, file_name) != 0)
        db_set_attr(file_node, kDbAttrArchivePath, path, -1);
    keep_source(dir_node, file_node, source, file_key);

    uint8_t record[kFileRecordSize];
    dbex_get_info(file_node, record);
    if (record_get32(record, FREC_SIZE_HIGH) != 0 || file_size(record) > kNewFileSizeMax ||
        file_weight(record) > kNewFileSizeMax) {
        refuse(kMsgTooLarge, path);
    }
}

}  // namespace

dbnode newfiles_build(const char* prefix, dbnode scan_result) {
    ScopeGuard scope;
    const char* normal = prefix != nullptr && prefix[0] != 0 ? name_archive_path(prefix) : "";
    const dbnode list = dbex_new_temp(0);
    const darray directories = children_of(scan_result);
    for (int32_t d = 0; d < darray_count(directories); ++d) {
        dbnode directory = 0;
        darray_get(directories, &directory, d);
        ScopeGuard each;
        const char* text = dbex_attr_string(directory, kDbAttrText);
        const darray entries = children_of(directory);
        for (int32_t e = 0; e < darray_count(entries); ++e) {
            dbnode entry = 0;
            darray_get(entries, &entry, e);
            add_entry(list, normal, text != nullptr ? text : "", entry);
            db_delete(entry);  // a large directory does not stay twice
        }
        darray_free(entries);
        db_delete(directory);
    }
    darray_free(directories);
    db_delete(scan_result);
    return list;
}

char* newfiles_path(dbnode file) {
    char* path = dbex_attr_string(file, kDbAttrArchivePath);
    if (path != nullptr) return path;
    dbnode directory = 0;
    db_info(file, nullptr, nullptr, nullptr, nullptr, &directory);
    return text_concat(dbex_key_string(directory, nullptr), dbex_key_string(file, nullptr));
}

char* newfiles_source(dbnode file) {
    char* source = dbex_attr_string(file, kDbAttrSourcePath);
    if (source != nullptr) return source;
    dbnode directory = 0;
    db_info(file, nullptr, nullptr, nullptr, nullptr, &directory);
    const char* shared = dbex_attr_string(directory, kDbAttrSourcePath);
    NUX_CHECK(shared != nullptr);
    return text_concat(shared, dbex_key_string(file, nullptr));
}

darray newfiles_flatten(dbnode list) {
    const darray flat = darray_create(sizeof(dbnode), 0);
    int32_t count = 0;
    const darray directories = children_of(list);
    for (int32_t d = 0; d < darray_count(directories); ++d) {
        dbnode directory = 0;
        darray_get(directories, &directory, d);
        const darray files = children_of(directory);
        for (int32_t f = 0; f < darray_count(files); ++f) {
            dbnode file = 0;
            darray_get(files, &file, f);
            darray_put(flat, &file, count++);
        }
        darray_free(files);
    }
    darray_free(directories);
    return flat;
}

void newfiles_sort_key(dbnode file, uint8_t* key, bool best) {
    ScopeGuard scope;
    memset(key, 0, kSortKeySize);
    uint8_t record[kFileRecordSize];
    dbex_get_info(file, record);
    const char* path = newfiles_path(file);
    if (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) {
        key[0] = kClassDirectory;
        record_put16(key, 4, static_cast<uint16_t>(strlen(path)));
        return;
    }
    char* name = text_dup(name_part(path));
    upper_ascii(name);
    const char* ext = extension_of(name);
    const uint64_t threshold = (best ? kLimitsBest : kLimitsOther).threshold;
    const int position = extension_position(ext);
    if (file_weight(record) > threshold) {
        key[0] = kClassLarge;
    } else {
        key[0] = position >= 0 ? static_cast<uint8_t>(1 + position) : kClassUnknown;
    }
    strncpy(reinterpret_cast<char*>(key + 1), ext, 3);
    record_put16(key, 4, crc16_update(0, ext, strlen(ext)));
    strncpy(reinterpret_cast<char*>(key + 6), name, 8);
    record_put16(key, 14, crc16_update(0, name, strlen(name)));
    record_put32(key, 16, ~record_get32(record, FREC_SIZE_LOW));
}

namespace {

// Reads the weights (size + extra bytes) of the files of a sorted array; a
// file that must form a group of its own gets kAlone.
constexpr uint64_t kAlone = UINT64_MAX;

struct Grouping {
    darray keys;     // sorted keys, 20 bytes each
    darray weights;  // 64-bit weights in sorted order
    int32_t count;
    GroupLimits limits;
};

uint8_t key_byte(darray keys, int32_t i, int p) {
    uint8_t key[kSortKeySize];
    darray_get(keys, key, i);
    return key[p];
}

// How many files from position s form the next group: it ends at the last
// change of class (failing that, of extension, name ...) once it holds the
// minimum, never passes the budget, and a large file stands alone.
int32_t group_length(const Grouping& g, int32_t s) {
    int32_t walked = 0;
    for (int p = 0; p < kSortKeySize; ++p) {
        uint64_t total = 0;
        int32_t boundary = 0;
        int32_t i = s;
        for (; i < g.count; ++i) {
            if (i > s && total >= g.limits.minimum && total <= g.limits.threshold &&
                key_byte(g.keys, i - 1, p) != key_byte(g.keys, i, p)) {
                boundary = i - s;
            }
            uint64_t weight = 0;
            darray_get(g.weights, &weight, i);
            if (weight == kAlone) break;
            total += weight + kGroupOverhead;
            if (total > g.limits.threshold) break;
        }
        if (i == g.count) return g.count - s;
        if (boundary > 0) return boundary;
        walked = i - s;
    }
    return walked > 0 ? walked : 1;
}

struct KeyCompare {
    darray keys;
    int32_t base;
};

int compare_keys(int32_t a, int32_t b, void* context) {
    const auto* c = static_cast<const KeyCompare*>(context);
    uint8_t ka[kSortKeySize], kb[kSortKeySize];
    darray_get(c->keys, ka, c->base + a);
    darray_get(c->keys, kb, c->base + b);
    return memcmp(ka, kb, kSortKeySize);
}

}  // namespace

void newfiles_group(darray flat, darray* sorted, darray* group_sizes, Counter* counter, bool best) {
    const int32_t count = darray_count(flat);
    const GroupLimits limits = best ? kLimitsBest : kLimitsOther;
    const darray keys = darray_create(kSortKeySize, count);
    for (int32_t i = 0; i < count; ++i) {
        dbnode file = 0;
        darray_get(flat, &file, i);
        uint8_t key[kSortKeySize];
        newfiles_sort_key(file, key, best);
        darray_put(keys, key, i);
    }

    *sorted = darray_create(sizeof(dbnode), count);
    const darray sorted_keys = darray_create(kSortKeySize, count);
    const darray weights = darray_create(sizeof(uint64_t), count);
    const int32_t batch = virt_pool_bytes() >= kBatchLargePool ? kBatchLarge : kBatchSmall;
    for (int32_t base = 0; base < count; base += batch) {
        const int32_t n = count - base < batch ? count - base : batch;
        KeyCompare context{keys, base};
        const darray order = sort_indexes(n, compare_keys, &context);
        for (int32_t j = 0; j < n; ++j) {
            int32_t index = 0;
            darray_get(order, &index, j);
            dbnode file = 0;
            darray_get(flat, &file, base + index);
            darray_put(*sorted, &file, base + j);
            uint8_t key[kSortKeySize];
            darray_get(keys, key, base + index);
            darray_put(sorted_keys, key, base + j);
            uint8_t record[kFileRecordSize];
            dbex_get_info(file, record);
            uint64_t weight = file_weight(record);
            if (record_get32(record, FREC_SIZE_HIGH) != 0 ||
                file_size(record) >= limits.threshold || weight >= limits.threshold) {
                weight = kAlone;
            }
            darray_put(weights, &weight, base + j);
        }
        darray_free(order);
    }
    darray_free(keys);

    *group_sizes = darray_create(sizeof(int32_t), 0);
    const Grouping g{sorted_keys, weights, count, limits};
    const bool testing = switch_settings().test_new != 0;
    int32_t groups = 0;
    for (int32_t s = 0; s < count;) {
        const int32_t length = group_length(g, s);
        darray_put(*group_sizes, &length, groups);
        uint64_t bytes = 0;
        for (int32_t i = s; i < s + length; ++i) {
            dbnode file = 0;
            darray_get(*sorted, &file, i);
            uint8_t record[kFileRecordSize];
            dbex_get_info(file, record);
            bytes += file_size(record);
        }
        const uint32_t amount = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
        ++groups;
        if (counter != nullptr) {
            counter_add(counter, "A-New", static_cast<uint32_t>(groups), amount,
                        testing ? amount / 2 : 0);
        }
        s += length;
    }
    darray_free(sorted_keys);
    darray_free(weights);
}
