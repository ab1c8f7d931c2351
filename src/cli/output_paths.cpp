// Output directory translation (-ho). The pairs are a temporary node of the
// record database, created by the first pair.
#include "cli/output_paths.h"

#include <cstring>
#include <string>

#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

constexpr uint32_t kPairsTag = 0x4844;
constexpr int kAttrArchivePath = 0;
constexpr int kAttrDiskDir = 1;

dbnode g_pairs = 0;

// The text with one leading separator removed.
const char* skip_one_separator(const char* text) {
    return text[0] == kPathSeparator ? text + 1 : text;
}

// Index of the pair whose attribute `from` is the longest prefix of `text`
// (compared after name_fold; the later pair on equal length), or -1.
int best_pair(const char* text, int from, size_t* prefix_length) {
    if (g_pairs == 0) return -1;
    ScopeGuard scope;
    const char* folded = name_fold(text);
    const int count = dbex_node_count(g_pairs);
    int best = -1;
    for (int i = 0; i < count; ++i) {
        ScopeGuard pair_scope;
        const dbnode pair = db_find(g_pairs, static_cast<uint32_t>(i), nullptr, 0);
        if (pair == 0) NUX_INTERNAL();
        const char* prefix = dbex_attr_string(pair, from);
        if (prefix == nullptr) NUX_INTERNAL();
        const size_t length = text_length(prefix);
        if ((best < 0 || length >= *prefix_length) && text_starts(folded, name_fold(prefix))) {
            best = i;
            *prefix_length = length;
        }
    }
    return best;
}

// Attribute `number` of pair `index` as a string of the current scope.
char* pair_text(int index, int number) {
    const dbnode pair = db_find(g_pairs, static_cast<uint32_t>(index), nullptr, 0);
    char* text = pair != 0 ? dbex_attr_string(pair, number) : nullptr;
    if (text == nullptr) NUX_INTERNAL();
    return text;
}

}  // namespace

int ho_add(const char* value) {
    if (value == nullptr) NUX_INTERNAL();
    if (value[0] == 0) return 0;  // drive mode: no drive letters to translate
    const char* colon = strchr(value, ':');
    if (colon == nullptr || colon == value || colon[1] == 0) return -1;
    ScopeGuard scope;
    const char* archive_path = name_archive_path(text_dup_n(value, colon - value));
    const char* disk_dir = path_add_slash(colon + 1);
    if (g_pairs == 0) g_pairs = dbex_new_temp(kPairsTag);
    dbnode pair = 0;
    const uint32_t number = static_cast<uint32_t>(dbex_node_count(g_pairs));
    if (db_add(g_pairs, number, nullptr, 0, &pair) != 0) NUX_INTERNAL();
    db_set_attr(pair, kAttrArchivePath, archive_path, -1);
    db_set_attr(pair, kAttrDiskDir, disk_dir, -1);
    return 0;
}

void ho_clear() {
    if (g_pairs != 0) db_delete(g_pairs);
    g_pairs = 0;
}

dbnode ho_pairs() {
    return g_pairs;
}

char* ho_store(const char* disk_path, const char* stored_path) {
    if (disk_path == nullptr || stored_path == nullptr) NUX_INTERNAL();
    size_t length = 0;
    const int pair = best_pair(disk_path, kAttrDiskDir, &length);
    if (pair < 0) return text_dup(stored_path);
    std::string out;
    {
        ScopeGuard scope;
        out = std::string(pair_text(pair, kAttrArchivePath)) + skip_one_separator(stored_path);
    }
    return text_dup(out.c_str());
}

char* ho_extract(const char* archive_path, size_t* translated) {
    if (archive_path == nullptr) NUX_INTERNAL();
    if (translated != nullptr) *translated = 0;
    const char* path = skip_one_separator(archive_path);
    size_t length = 0;
    const int pair = best_pair(path, kAttrArchivePath, &length);
    if (pair < 0) return text_dup(path);
    std::string out;
    {
        ScopeGuard scope;
        out = pair_text(pair, kAttrDiskDir);
    }
    if (translated != nullptr) *translated = out.size();
    out += path + length;
    return text_dup(out.c_str());
}
