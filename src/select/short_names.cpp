// Short-name conversion. The map is a temporary node with one child per long
// directory prefix (folded text key); under it, per long component (numeric
// key 0, the component as stored) a child whose user value is the node of its
// short name, and per short name used in that directory (numeric key 1) a
// child whose user value is the hint for the next number to try.
#include "select/short_names.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

constexpr uint32_t kMapTag = 0x5343;
constexpr uint32_t kKeyLong = 0;
constexpr uint32_t kKeyShort = 1;
constexpr int kAttrPath = 257;
constexpr int kAttrShortName = 258;
constexpr int kAttrLongPath = 261;
constexpr char kBlockListKey[] = "ABL";
constexpr int kHfStrict = 4;  // -hf3

struct Converter {
    dbnode map;
    bool strict;
};

// The text of the conversion of `name` with `number`.
std::string short_of(const Converter& c, const char* name, unsigned long number) {
    ScopeGuard scope;
    return name_short(name, number, c.strict);
}

// Takes `candidate` when it is not used yet in directory `dir`: records it with
// the hint 0 and returns its node; 0 when it was taken before.
dbnode take(dbnode dir, const std::string& candidate) {
    dbnode node = 0;
    if (db_add(dir, kKeyShort, candidate.c_str(), -1, &node) != 0) return 0;
    db_set_value(node, 0);
    return node;
}

// Chooses the short name of component `name` in directory prefix `prefix`;
// `known` is the short name the file system gave, or nullptr.
void register_component(const Converter& c, const std::string& prefix, const char* name,
                        const char* known) {
    dbnode dir = 0;
    {
        ScopeGuard scope;
        db_add(c.map, 0, name_fold(prefix.c_str()), -1, &dir);
    }
    if (db_find(dir, kKeyLong, name, -1) != 0) return;

    dbnode chosen = 0;
    if (short_of(c, name, 0) == name) chosen = take(dir, name);
    if (chosen == 0 && known != nullptr && known[0] != 0 && short_of(c, known, 0) == known)
        chosen = take(dir, known);
    for (unsigned long number = 0; chosen == 0;) {
        const std::string candidate = short_of(c, name, number);
        chosen = take(dir, candidate);
        if (chosen != 0) break;
        // Taken: raise its hint past this number and continue after it.
        const dbnode used = db_find(dir, kKeyShort, candidate.c_str(), -1);
        unsigned long hint = db_get_value(used) + 1UL;
        if (hint < number) hint = number;
        db_set_value(used, static_cast<uint32_t>(hint));
        number = hint + 1;
    }
    dbnode long_node = 0;
    db_add(dir, kKeyLong, name, -1, &long_node);
    db_set_value(long_node, static_cast<uint32_t>(chosen));
}

// The short name chosen for a component, or the component itself.
std::string mapped(const Converter& c, const std::string& prefix, const std::string& name) {
    ScopeGuard scope;
    const dbnode dir = db_find(c.map, 0, name_fold(prefix.c_str()), -1);
    const dbnode long_node = dir != 0 ? db_find(dir, kKeyLong, name.c_str(), -1) : 0;
    if (long_node == 0) return name;
    return dbex_key_string(static_cast<dbnode>(db_get_value(long_node)), nullptr);
}

// The components of a path with the long prefix before each; empty
// components (a leading or trailing separator) are kept as they are.
struct Component {
    std::string prefix;
    std::string name;
};

std::vector<Component> components(const std::string& path) {
    std::vector<Component> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(kPathSeparator, start);
        const size_t stop = end == std::string::npos ? path.size() : end;
        parts.push_back(Component{path.substr(0, start), path.substr(start, stop - start)});
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

void convert_entry(const Converter& c, dbnode entry) {
    ScopeGuard scope;
    const char* long_path = dbex_attr_string(entry, kAttrPath);
    if (long_path == nullptr) return;
    const char* known = dbex_attr_string(entry, kAttrShortName);
    const std::vector<Component> parts = components(long_path);
    size_t last = parts.size();
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].name.empty()) last = i;

    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].name.empty()) continue;
        register_component(c, parts[i].prefix, parts[i].name.c_str(), i == last ? known : nullptr);
    }
    std::string converted;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) converted += kPathSeparator;
        converted +=
            parts[i].name.empty() ? parts[i].name : mapped(c, parts[i].prefix, parts[i].name);
    }
    if (!converted.empty() && converted[0] == kPathSeparator) converted.erase(0, 1);

    db_set_attr(entry, kAttrLongPath, long_path, -1);
    db_set_attr(entry, kAttrPath, converted.c_str(), -1);
    db_set_attr(entry, kAttrShortName, nullptr, 0);
}

}  // namespace

void shortname_convert_list(dbnode archive) {
    if (archive == 0) NUX_INTERNAL();
    const dbnode blocks = db_find(archive, 0, kBlockListKey, sizeof kBlockListKey);
    if (blocks == 0) return;
    const Converter c{dbex_new_temp(kMapTag), switch_settings().long_names == kHfStrict};
    db_iter_start(blocks);
    for (dbnode block = dbex_next_plain(blocks); block != 0; block = dbex_next_plain(blocks)) {
        db_iter_start(block);
        for (dbnode entry = dbex_next_plain(block); entry != 0; entry = dbex_next_plain(block))
            convert_entry(c, entry);
    }
    db_delete(c.map);
}
