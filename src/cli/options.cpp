// Commands and switches: the command table, the switch table with shapes,
// kinds, forms and the commands each switch may be used with, and the walk
// over the switch list that fills the settings.
#include "cli/options.h"

#include <sodium.h>

#include <cstring>

#include "cli/config.h"
#include "cli/output_paths.h"
#include "cli/switch_parsers.h"
#include "fs/file_time.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"

namespace {

// Turns the command word and the switch list into one command code and one settings record that
// the accessors at the end hand out. The command is matched first, because a switch is accepted
// only if its table entry allows that command. Every switch then goes through the same path: its
// letters are split off, looked up and checked, and its kind decides how the rest of the text is
// stored. A bad command or switch ends the walk by raising an error with exit code 7, leaving the
// settings made so far in place.
constexpr int kMsgUnknownSwitch = 1045;
constexpr int kMsgWrongParameter = 1046;
constexpr int kMsgUnknownCommand = 1047;
constexpr int kMsgNotAllowed = 1048;
constexpr int kMsgInvalidDate = 1088;
constexpr int kMsgBuild = 2201;
constexpr int kExitBadParameters = 7;
constexpr int kBuildNumber = 5;

// Two words may share a code: "l" and "v" both give CMD_LIST and differ only in list_flag.
struct CommandDef {
    const char* word;
    int code;
    int list_flag;
};

const CommandDef kCommands[] = {
    {"a", CMD_ADD, 0},
    {"u", CMD_UPDATE, 0},
    {"f", CMD_FRESHEN, 0},
    {"m", CMD_MOVE, 0},
    {"d", CMD_DELETE, 0},
    {"e", CMD_EXTRACT, 0},
    {"x", CMD_EXTRACT_PATHS, 0},
    {"ls", CMD_LIST_SHORT, 0},
    {"l", CMD_LIST, 1},
    {"v", CMD_LIST, 0},
    {"y", CMD_COPY, 0},
    {"c", CMD_COMMENT, 0},
    {"ac", CMD_ADD_CHAPTER, 0},
    {"da", CMD_DELETE_ALL, 0},
    {"dc", CMD_DELETE_CHAPTERS, 0},
    {"lc", CMD_LIST_CHAPTERS, 0},
    {"lt", CMD_LIST_TECH, 0},
    {"t", CMD_TEST, 0},
    {"rh", CMD_RECOVER_HEADER, 0},
    {"none", CMD_NONE, 0},
    {"cfg", CMD_CFG, 0},
    {"test", CMD_RELIABILITY, 0},
    {"sl", CMD_SCAN_LOCKED, 0},
};

// Sets of commands, one bit per command code.
constexpr uint32_t bit(int code) {
    // A code must stay below 32 to have a bit here; the highest now is CMD_SCAN_LOCKED with 24.
    return 1u << code;
}
constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kAdding =
    bit(CMD_ADD) | bit(CMD_UPDATE) | bit(CMD_FRESHEN) | bit(CMD_MOVE) | bit(CMD_ADD_CHAPTER);
constexpr uint32_t kExtracting = bit(CMD_EXTRACT) | bit(CMD_EXTRACT_PATHS);
constexpr uint32_t kListing = bit(CMD_LIST_SHORT) | bit(CMD_LIST);
// Used only inverted: kAll & ~kChapterOnly clears bits 14, 15 and 16, so -hb and -hm are refused
// for da, dc and lc.
constexpr uint32_t kChapterOnly =
    bit(CMD_DELETE_ALL) | bit(CMD_DELETE_CHAPTERS) | bit(CMD_LIST_CHAPTERS);

// The kind picks the case in apply_switch, and with it which member pointer of the table entry
// must be filled in.
enum class Kind {
    on_off,      // bare 1, "-" 0
    mapped,      // forms mapped through pairs
    text,        // a text, "-" resets
    volumes,     // -v
    queries,     // -jy
    attributes,  // -hb
    dates,       // -hm
    diagnostic,  // -hd
    method,      // -hg
    translate,   // -ho: also added to the translation pairs
    exclusion,   // -x: taken into the exclusion list while reading
};

// One form of a mapped switch: what follows the letters, and its value.
struct Form {
    // An empty suffix is a real form, the bare switch; nullptr marks an unused slot of the forms
    // array.
    const char* suffix;
    int value;
};

// on_off and mapped entries need `number`, and text entries need `text`, since apply_switch
// follows these pointers without a test. The other kinds name their settings fields directly in
// their own case.
struct SwitchDef {
    const char* key;
    SwitchShape shape;
    Kind kind;
    uint32_t allowed;
    int SwitchSettings::*number;       // on/off and mapped
    TextSwitch SwitchSettings::*text;  // text, diagnostic, method
    Form forms[6];
};

using S = SwitchSettings;
constexpr SwitchShape kBare = SwitchShape::bare;
constexpr SwitchShape kDigit = SwitchShape::digit;
constexpr SwitchShape kText = SwitchShape::text;

// Keys have one letter, or two when the first is "j" or "h"; apply_switch splits the argument by
// that rule, so a key of another form would not be found. A mapped switch accepts just the forms
// listed: -m has no empty form, so a bare -m is an error, while -m2 and -m- both store 0.
const SwitchDef kSwitches[] = {
    {"l", kText, Kind::text, kAll, nullptr, &S::list_file, {}},
    {"m",
     kDigit,
     Kind::mapped,
     kAll,
     &S::method,
     nullptr,
     {{"1", -1}, {"2", 0}, {"3", 1}, {"4", 2}, {"-", 0}}},
    {"n",
     kBare,
     Kind::on_off,
     bit(CMD_ADD) | bit(CMD_DELETE) | kExtracting | kListing,
     &S::only_new,
     nullptr,
     {}},
    {"q", kBare, Kind::on_off, kAll, &S::query_each, nullptr, {}},
    {"r", kBare, Kind::on_off, kAll, &S::recurse, nullptr, {}},
    {"x", kText, Kind::exclusion, kAll, nullptr, nullptr, {}},
    {"y", kBare, Kind::on_off, kAll, &S::assume_yes, nullptr, {}},
    {"ht", kDigit, Kind::mapped, kAll, &S::test_new, nullptr, {{"-", 0}, {"0", 1}, {"1", 2}}},
    {"o", kText, Kind::text, kAll, nullptr, &S::output, {}},
    {"js",
     kDigit,
     Kind::mapped,
     bit(CMD_ADD_CHAPTER),
     &S::chapter_mode,
     nullptr,
     {{"-", 0}, {"0", 1}, {"1", 2}}},
    {"jf", kBare, Kind::on_off, kAll, &S::full_path, nullptr, {}},
    {"jb", kText, Kind::text, kExtracting | kListing | bit(CMD_COMMENT), nullptr, &S::chapters, {}},
    {"jl", kDigit, Kind::mapped, kAll, &S::lock, nullptr, {{"", 1}, {"1", 2}, {"2", 3}, {"-", 0}}},
    {"z", kText, Kind::text, kAll, nullptr, &S::archive_comment, {}},
    {"hz", kText, Kind::text, kAll, nullptr, &S::chapter_comment, {}},
    {"ju", kDigit, Kind::mapped, kAll, &S::list_sort, nullptr, {{"-", 0}, {"0", 1}, {"1", 2}}},
    {"hf",
     kDigit,
     Kind::mapped,
     kAll,
     &S::long_names,
     nullptr,
     {{"-", 0}, {"", 1}, {"1", 2}, {"2", 3}, {"3", 4}}},
    {"jt", kBare, Kind::on_off, kAll, &S::test_temp, nullptr, {}},
    {"jy", kText, Kind::queries, kAll, nullptr, nullptr, {}},
    {"v", kText, Kind::volumes, kAdding | bit(CMD_COPY), nullptr, nullptr, {}},
    {"w", kText, Kind::text, kAll, nullptr, &S::work_dir, {}},
    {"hk", kBare, Kind::on_off, kAll, &S::add_recovery, nullptr, {}},
    {"jr", kBare, Kind::on_off, kAll, &S::recover, nullptr, {}},
    {"g", kText, Kind::text, kAll, nullptr, &S::password, {}},
    {"jg", kText, Kind::text, kAll, nullptr, &S::new_password, {}},
    {"jz", kText, Kind::text, kAll, nullptr, &S::file_comment, {}},
    {"hx", kBare, Kind::on_off, kAll, &S::use_recovery, nullptr, {}},
    {"ha", kBare, Kind::on_off, kAll, &S::ignore_readonly, nullptr, {}},
    {"?", kBare, Kind::on_off, kAll, &S::full_help, nullptr, {}},
    {"f",
     kDigit,
     Kind::mapped,
     kExtracting,
     &S::freshen,
     nullptr,
     {{"", 1}, {"1", 2}, {"2", 3}, {"-", 0}}},
    {"u",
     kDigit,
     Kind::mapped,
     kExtracting,
     &S::update,
     nullptr,
     {{"", 1}, {"1", 2}, {"2", 3}, {"-", 0}}},
    {"hb", kText, Kind::attributes, kAll & ~kChapterOnly, nullptr, nullptr, {}},
    {"b", kDigit, Kind::mapped, kAll, &S::archive_bits, nullptr, {{"0", 0}, {"1", 1}, {"-", 2}}},
    {"hl", kBare, Kind::on_off, kAll, &S::warn_unused, nullptr, {}},
    {"hd", kText, Kind::diagnostic, kAll, nullptr, &S::diagnostics, {}},
    {"d", kBare, Kind::on_off, kAdding, &S::delete_added, nullptr, {}},
    {"hm", kText, Kind::dates, kAll & ~kChapterOnly, nullptr, nullptr, {}},
    {"s", kDigit, Kind::mapped, kAll, &S::timestamp, nullptr, {{"", 2}, {"1", 1}, {"-", 0}}},
    {"ho", kText, Kind::translate, kAll & ~kListing, nullptr, &S::translation, {}},
    {"hg", kText, Kind::method, kAll, nullptr, &S::method_name, {}},
    {"jx", kBare, Kind::on_off, kAll, &S::hide_contents, nullptr, {}},
};

SwitchSettings g_settings;
int g_command_code = CMD_UNSET;
int g_list_flag = 0;

// The comparison is exact, so keys must arrive in lower case; the result points into the constant
// table and needs no release.
const SwitchDef* find_switch(const char* key) {
    for (const SwitchDef& def : kSwitches)
        if (strcmp(def.key, key) == 0) return &def;
    return nullptr;
}

// Does not return, which is why callers can use it as the last statement of a switch case.
[[noreturn]] void fail(int id, const char* text) {
    error_set(0, kExitBadParameters, id, text);
    frame_raise(UNWIND_ERROR);
}

// Compares without regard to case. The loop stops at the shorter word's end, and the final test
// then demands that both ended: "l" against "ls" leaves '\0' against 's' and fails. The casts keep
// bytes above 127 from becoming negative.
bool same_word(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper_oem(static_cast<unsigned char>(*a)) != upper_oem(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// An empty text still counts as given. The limit of kArgMax leaves one byte for the terminator,
// which is copied along.
void text_set(TextSwitch& target, const char* text) {
    const size_t length = strlen(text);
    if (length > kArgMax) NUX_INTERNAL();
    memcpy(target.text, text, length + 1);
    target.given = true;
}

void text_clear(TextSwitch& target) {
    target.given = false;
    target.text[0] = '\0';
}

void set_command() {
    const char* word = cmdln_command();
    for (const CommandDef& command : kCommands) {
        if (same_word(word, command.word)) {
            g_command_code = command.code;
            g_list_flag = command.list_flag;
            return;
        }
    }
    fail(kMsgUnknownCommand, word);
}

// Takes letters in either case and passes over those it does not know. The effects happen at once,
// so a later -hd- clears the stored text but does not take them back.
void run_diagnostics(const char* letters) {
    for (const char* p = letters; *p != '\0'; ++p) {
        const char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
        if (c == 't') elapsed_request(true);
        if (c == 'b') msg_print(kMsgBuild, kBuildNumber);
    }
}

// Applies one switch of the list: "-" + key + parameter, with its quote position.
void apply_switch(const char* text, int quote) {
    // Zero-filled, so the one or two letters copied in are already terminated.
    char key[3] = {};
    // For "-hf2" the key is "hf" and the rest "2", which stores 3; for "-m4" the key is "m" and
    // the rest "4", which stores 2.
    size_t key_length = text[1] == 'j' || text[1] == 'h' ? 2 : 1;
    // A lone "-h" or "-j" has no second letter, so the key shrinks to one letter, matches no entry
    // and is reported as unknown. The text must hold at least the leading "-", or this subtraction
    // would wrap.
    if (strlen(text) < 1 + key_length) key_length = strlen(text) - 1;
    memcpy(key, text + 1, key_length);
    const SwitchDef* def = find_switch(key);
    const int name_end = static_cast<int>(1 + key_length);
    // A switch whose letters were typed inside quotes is not that switch.
    if (def == nullptr || (quote >= 0 && quote < name_end)) fail(kMsgUnknownSwitch, text);
    // Depends on set_command having run. With the command l, for example, -d stops here because
    // kAdding lacks the bit of CMD_LIST.
    if ((def->allowed & bit(g_command_code)) == 0) {
        ScopeGuard scope;
        // Names the switch by its key alone, without the parameter, next to the command word as
        // typed.
        error_set(0, kExitBadParameters, kMsgNotAllowed, text_format("-%s", def->key),
                  cmdln_command());
        frame_raise(UNWIND_ERROR);
    }
    const char* rest = text + name_end;
    // The text "-" alone, not quoted, is the reset form of a text switch.
    const bool reset = strcmp(rest, "-") == 0 && quote != name_end;
    SwitchSettings& s = g_settings;
    switch (def->kind) {
        case Kind::on_off:
            // Anything but an empty rest or "-" is treated as an unknown switch, not as a wrong
            // parameter.
            if (rest[0] != '\0' && strcmp(rest, "-") != 0) fail(kMsgUnknownSwitch, text);
            s.*def->number = rest[0] == '\0' ? 1 : 0;
            return;
        case Kind::mapped:
            for (const Form& form : def->forms) {
                // The whole rest must match, so -hf12 fits neither "1" nor "2" and is refused.
                if (form.suffix != nullptr && strcmp(form.suffix, rest) == 0) {
                    s.*def->number = form.value;
                    return;
                }
            }
            fail(kMsgUnknownSwitch, text);
        case Kind::text:
            if (reset) {
                text_clear(s.*def->text);
            } else {
                text_set(s.*def->text, rest);
            }
            return;
        case Kind::volumes:
            if (reset) {
                // Replaces the whole record, so the size, reserve, command and beep of an earlier
                // -v go too.
                s.volumes = VolumeOptions{};
            } else if (parse_volume_options(rest, &s.volumes) != 0) {
                fail(kMsgWrongParameter, rest);
            }
            return;
        case Kind::queries:
            if (reset) {
                s.assumed_queries = 0;
            } else if (parse_query_letters(rest, &s.assumed_queries) != 0) {
                fail(kMsgWrongParameter, rest);
            }
            return;
        case Kind::attributes:
            if (reset) {
                // Both masks are cleared with the flag, so nothing of an earlier -hb is left
                // behind.
                s.attr_given = false;
                s.attr_clear = 0;
                s.attr_set = 0;
            } else if (parse_attribute_selection(rest, &s.attr_clear, &s.attr_set) != 0) {
                fail(kMsgWrongParameter, rest);
            } else {
                // Set only after the text has parsed, so a refused -hb does not turn the selection
                // on.
                s.attr_given = true;
            }
            return;
        case Kind::dates:
            if (reset) {
                // -1 means no limit is set; 0 would be a time value.
                s.date_before = -1;
                s.date_since = -1;
            } else if (parse_date_selection(rest, today(), &s.date_before, &s.date_since) != 0) {
                fail(kMsgInvalidDate, rest);
            }
            return;
        case Kind::diagnostic:
            if (reset) {
                text_clear(s.diagnostics);
            } else {
                text_set(s.diagnostics, rest);
                run_diagnostics(rest);
            }
            return;
        case Kind::method:
            if (reset) {
                text_clear(s.method_name);
            } else {
                // Stores the name returned for the text, which may differ from what was typed.
                text_set(s.method_name, protection_method_name(rest));
            }
            return;
        case Kind::translate:
            if (reset) {
                text_clear(s.translation);
                // The pairs are kept outside the settings, so clearing the text alone would leave
                // them active.
                ho_clear();
            } else {
                // The text holds only the latest -ho, whereas ho_add is called for each one.
                text_set(s.translation, rest);
                if (ho_add(rest) != 0) fail(kMsgWrongParameter, rest);
            }
            return;
        case Kind::exclusion:
            // Nothing is stored here, but the switch has still passed the look-up and the command
            // check above.
            return;
    }
}

}  // namespace

// Reads only the constant table, so it can be asked before options_process has chosen a command.
SwitchShape switch_shape(const char* key) {
    const SwitchDef* def = find_switch(key);
    return def != nullptr ? def->shape : SwitchShape::unknown;
}

// The order matters: command, configured default, switches in list order, then the checks that
// need the final values.
void options_process() {
    set_command();
    // Set before the walk so that -jf or -jf- on the list overrides the configuration.
    g_settings.full_path = config_settings().full_path ? 1 : 0;
    const int count = cmdln_count(ArgList::switches);
    char text[kArgMax + 8];
    for (int i = 0; i < count; ++i) {
        ScopeGuard scope;
        cmdln_item_copy(ArgList::switches, i, text, sizeof text);
        apply_switch(text, cmdln_quote(ArgList::switches, i));
    }
    // The buffer may have held a password from -g or -jg. A plain memset just before the end of
    // its use could be optimized away; sodium_memzero is not.
    sodium_memzero(text, sizeof text);
    const VolumeOptions& volumes = g_settings.volumes;
    // Checked after the walk because a later -v may supply the size or -v- may cancel volumes;
    // only the final state counts.
    if (volumes.given && !volumes.auto_size && volumes.size == 0)
        fail(kMsgWrongParameter, volumes.text);
    // Called even when the switch is off, so a setting from an earlier run does not persist.
    file_set_ignore_readonly(g_settings.ignore_readonly != 0);
}

int command_code() {
    return g_command_code;
}
int command_list_flag() {
    return g_list_flag;
}
// Refers to the live record; options_reset assigns into it, so a reference held across a reset
// stays valid but sees the defaults.
SwitchSettings& switch_settings() {
    return g_settings;
}

bool assume_yes() {
    return g_settings.assume_yes != 0;
}
void assume_yes_set(bool on) {
    g_settings.assume_yes = on ? 1 : 0;
}

// The letter must be a to z, since each has its own bit counted from 'a': 'd' is bit 3, value 8.
bool query_assumed(char letter) {
    if (letter < 'a' || letter > 'z') NUX_INTERNAL();
    return (g_settings.assumed_queries & query_letter_bit(letter)) != 0;
}

// The translation pairs need their own call because they are not part of the settings. full_path
// returns to 1 here, and the configured default comes back with the next options_process.
void options_reset() {
    g_settings = SwitchSettings{};
    ho_clear();
    g_command_code = CMD_UNSET;
    g_list_flag = 0;
}
