/*
 * Works out where an extracted entry goes and opens the way to it. output_place turns a stored
 * path into an OutputPlace, and typed_place does the same for a name the user typed. place_walk
 * then opens the root by path and goes down the parts one descriptor at a time, creating
 * directories on request. place_state uses the same walk without creating, and existing_rule
 * compares what it finds with the entry's file record. The parts are never empty, which the uses
 * of parts.back() and parts.size() - 1 rely on.
 */
#include "commands/extract_place.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "cli/options.h"
#include "cli/output_paths.h"
#include "commands/entries.h"
#include "fs/file_ops.h"
#include "fs/file_record.h"
#include "fs/file_time.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "ui/format.h"
#include "ui/query.h"

namespace {

constexpr int kMsgInvalidPath = 1029;
constexpr int kMsgChapterDirectory = 2094;
constexpr int kMsgCantMakeDirectory = 2092;
constexpr int kMsgCreateDirectory = 2518;
constexpr int kMsgExists = 2152;
constexpr int kMsgDoesNotExist = 2153;
constexpr int kMsgIsSame = 2154;
constexpr int kMsgSameOrOlder = 2155;
constexpr int kMsgSameOrNewer = 2156;

// -u and -f: 1 newer, 2 older, 3 different.
constexpr int kRuleNewer = 1;
constexpr int kRuleOlder = 2;
constexpr int kRuleDifferent = 3;

[[noreturn]] void invalid_path(const char* stored) {
    ScopeGuard scope;
    error_set(0, 2, kMsgInvalidPath, name_for_display(stored));
    frame_raise(UNWIND_ERROR);
}

// Empty pieces are kept, so "a//b" gives "a", "" and "b" and the component check gets to see the
// empty one. Even an empty text yields one part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(kPathSeparator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// "(N)/" for the chapter directory of an entry.
std::string chapter_directory(uint32_t chapter) {
    ScopeGuard scope;
    std::string text = text_format(msg_text(kMsgChapterDirectory), static_cast<long>(chapter));
    if (!text.empty() && text.back() == '\\') text.back() = kPathSeparator;
    return text;
}

// Makes the missing directories of a root the user chose, one prefix at a time.
bool make_root(const std::string& root, std::set<std::string>* made) {
    // The search starts at 1 so that the leading separator of an absolute path is not taken for a
    // prefix. "out/x/" tries "out" and then "out/x"; a last name without a separator after it
    // would not be made.
    for (size_t at = root.find(kPathSeparator, 1); at != std::string::npos;
         at = root.find(kPathSeparator, at + 1)) {
        const std::string prefix = root.substr(0, at);
        if (prefix.empty() || dir_exists(prefix.c_str())) continue;
        // A failed creation is looked at again, because another process may have made the
        // directory since the first check.
        if (dir_make(prefix.c_str()) != 0 && !dir_exists(prefix.c_str())) {
            ScopeGuard scope;
            msg_print(kMsgCantMakeDirectory, shown(prefix));
            return false;
        }
        if (made != nullptr) made->insert(prefix);
    }
    return true;
}

// The root is empty or already ends with a separator, so none goes before the first part: root
// "out/" with parts "a" and "b" gives "out/a" for count 1.
std::string joined(const OutputPlace& place, size_t count) {
    std::string text = place.root;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += kPathSeparator;
        text += place.parts[i];
    }
    return text;
}

}  // namespace

std::string OutputPlace::text() const {
    return joined(*this, parts.size());
}

std::string OutputPlace::directory_text() const {
    if (parts.size() <= 1) return root;
    return joined(*this, parts.size() - 1) + kPathSeparator;
}

// The text belongs to the scope open at the call, so use it before that ScopeGuard ends.
char* shown(const std::string& name) {
    return name_for_display(name.c_str());
}

// The -ho result is cut at `translated`: what lies before goes into the root, the rest becomes the
// parts. With output "out/", chapter "(3)/" and a mapped path "new/b.txt" cut after "new/", the
// root is "out/(3)/new/" and the only part "b.txt"; a cut-off "/new/" would give the root
// "/new/(3)/" instead.
OutputPlace output_place(dbnode entry, const PlaceSettings& settings) {
    ScopeGuard scope;
    const char* stored = entry_stored_path(entry);
    const char* native = stored_path_to_native(stored);
    if (native == nullptr) invalid_path(stored);
    size_t translated = 0;
    const std::string mapped = ho_extract(native, &translated);
    const std::string trusted = mapped.substr(0, translated);
    const std::string rest = mapped.substr(translated);

    std::string chapter;
    if (settings.prefix_start != 0) {
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        const ChapterRange range = chapter_entry_range(record);
        // An entry may begin in a chapter before the selected range. With first chapter 1 and
        // prefix_start 3 it goes to "(3)/".
        chapter = chapter_directory(std::max(range.first, settings.prefix_start));
    }

    OutputPlace place;
    if (settings.name_only) {
        const size_t slash = rest.rfind(kPathSeparator);
        place.parts.push_back(slash == std::string::npos ? rest : rest.substr(slash + 1));
        place.root = settings.output + chapter;
    } else {
        place.parts = split(rest);
        // A -ho directory given from the root stands for itself.
        place.root = !trusted.empty() && trusted[0] == kPathSeparator
                         ? trusted + chapter
                         : settings.output + chapter + trusted;
    }
    for (const std::string& part : place.parts) {
        if (!name_valid_component(part.c_str())) invalid_path(stored);
    }
    return place;
}

// The directories the user typed all go into the root, leaving one part. The name is checked
// first, so *place is unchanged on false.
bool typed_place(const char* text, OutputPlace* place) {
    ScopeGuard scope;
    const char* name = path_name(text);
    if (!name_valid_component(name)) return false;
    place->root = path_dir(text);
    place->parts.assign(1, name);
    return true;
}

// *dir is set only on ok. The root is opened whole, by its path, while each part is opened
// relative to the descriptor of the one above it. Only ENOENT leads to creation; any other failure
// to open ends the walk as cannot_open.
WalkResult place_walk(const OutputPlace& place, size_t depth, bool create, bool* asked,
                      const char* ask_text, XFd* dir, std::set<std::string>* made) {
    NUX_CHECK(depth <= place.parts.size());
    auto ask_once = [&] {
        // One yes covers every further directory of this walk. The flag stays set after a refusal
        // too, so a new attempt needs a fresh one, or it would pass for agreement.
        if (*asked) return true;
        *asked = true;
        ScopeGuard scope;
        return ask(kMsgCreateDirectory, shown(ask_text)) != 0;
    };

    XFd fd(plat_xdir_open(place.root.c_str()));
    if (!fd.valid()) {
        if (errno != ENOENT) return WalkResult::cannot_open;
        if (!create) return WalkResult::missing;
        if (!ask_once()) return WalkResult::refused;
        if (!make_root(place.root, made)) return WalkResult::cannot_make;
        fd.reset(plat_xdir_open(place.root.c_str()));
        if (!fd.valid()) return WalkResult::cannot_open;
    }
    for (size_t i = 0; i < depth; ++i) {
        const char* name = place.parts[i].c_str();
        XFd next(plat_xdir_open_at(fd.get(), name));
        if (!next.valid()) {
            if (errno != ENOENT) return WalkResult::cannot_open;
            if (!create) return WalkResult::missing;
            if (!ask_once()) return WalkResult::refused;
            if (plat_xdir_make_at(fd.get(), name) != 0) {
                // EEXIST means someone else made the directory in between. It is opened like any
                // other but not entered in *made.
                if (errno != EEXIST) {
                    ScopeGuard scope;
                    msg_print(kMsgCantMakeDirectory, shown(joined(place, i + 1)));
                    return WalkResult::cannot_make;
                }
            } else if (made != nullptr) {
                made->insert(joined(place, i + 1));
            }
            next.reset(plat_xdir_open_at(fd.get(), name));
            if (!next.valid()) return WalkResult::cannot_open;
        }
        fd = std::move(next);
    }
    *dir = std::move(fd);
    return WalkResult::ok;
}

// Any walk that fails counts as missing here, even when something other than a directory is in the
// way; the walk that opens the entry for writing reports that case.
EntryState place_state(const OutputPlace& place) {
    EntryState state;
    bool asked = false;
    XFd dir;
    if (place_walk(place, place.parts.size() - 1, false, &asked, "", &dir) != WalkResult::ok) {
        return state;
    }
    if (plat_xentry_state(dir.get(), place.parts.back().c_str(), &state) != 0) state = EntryState{};
    return state;
}

int existing_rule(const OutputPlace& place, const uint8_t* record) {
    const SwitchSettings& settings = switch_settings();
    const int rule = settings.update != 0 ? settings.update : settings.freshen;
    // Without -n, -u or -f the disk is not looked at.
    if (!settings.only_new && rule == 0) return 0;
    const EntryState state = place_state(place);
    const bool exists = state.kind != EntryKind::missing;
    if (settings.only_new && exists) return kMsgExists;
    if (settings.freshen != 0 && !exists) return kMsgDoesNotExist;
    if (!exists || rule == 0) return 0;

    const bool entry_directory = (record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
    int order = 0;  // the entry against the file on disk, by modification time
    // A directory entry meeting an existing directory keeps order 0, whatever the times, so rules
    // 1 and 2 both skip it.
    if (!(entry_directory && state.kind == EntryKind::directory)) {
        TimeRecord on_disk;
        time_from_system(state.modified, &on_disk, true);
        order = datetime_compare(time_unpack(record + FREC_MODIFIED), on_disk);
    }
    const uint64_t size =
        uint64_t{record_get32(record, FREC_SIZE_HIGH)} << 32 | record_get32(record, FREC_SIZE_LOW);
    // A positive order means the entry is newer. An entry from 10:00 against a file from 12:00
    // gives a negative order: rule 1 skips it with 2156, rule 2 lets it through, and so does rule
    // 3, which needs both time and size equal to skip.
    switch (rule) {
        case kRuleDifferent:
            return order == 0 && size == state.size ? kMsgIsSame : 0;
        case kRuleNewer:
            return order <= 0 ? kMsgSameOrNewer : 0;
        case kRuleOlder:
            return order >= 0 ? kMsgSameOrOlder : 0;
        default:
            return 0;
    }
}
