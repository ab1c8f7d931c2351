// Reading the command line: argv, response files, configured switches,
// splitting of combined switches, list files and the final argument lists.
#include "cli/command_line.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "cli/config.h"
#include "cli/options.h"
#include "memory/heap.h"
#include "memory/record_db_ext.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"

namespace {

constexpr int kMsgTooLong = 1040;
constexpr int kMsgBinary = 1041;
constexpr int kMsgNoQuote = 1042;
constexpr int kMsgNested = 1043;
constexpr int kMsgUnknownSwitch = 1045;
constexpr int kMsgWrongParameter = 1046;
constexpr int kMsgBadConfigured = 1057;
constexpr int kMsgProcessing = 2006;
constexpr int kMsgOptionsKeyword = 2045;
constexpr int kMsgConfigured = 2050;
constexpr int kExitBadParameters = 7;

// The longest element: "-x" and a name from an exclusion list file.
constexpr int kElementMax = kArgMax + 2;
constexpr char kNoCommand[] = "none";

// One argument while it is being worked on.
struct Arg {
    char text[kElementMax + 1];
    int length;
    int quote;  // -1 unquoted, else index of the first quoted character
};

// A list of arguments in the record database: children keyed 1, 2, 3, ...
struct ArgSet {
    dbnode node = 0;
    uint32_t count = 0;
    std::vector<uint32_t> switches;  // indexes of the switch elements, to wipe them
};

bool g_started = false;
dbnode g_home = 0;       // holds every list of this module
uint32_t g_set_key = 0;  // keys of the lists under g_home
ArgSet g_lists[3];
char g_command[kArgMax + 1];
char g_archive[kArgMax + 1];
bool g_have_archive = false;
bool g_file_read = false;  // a response or list file was read in this run
CmdlnConfigLookup g_lookup = nullptr;

[[noreturn]] void fail(int id) {
    error_set(0, kExitBadParameters, id);
    frame_raise(UNWIND_ERROR);
}

[[noreturn]] void fail_text(int id, const char* text) {
    error_set(0, kExitBadParameters, id, text);
    frame_raise(UNWIND_ERROR);
}

[[noreturn]] void fail_byte(unsigned char byte) {
    error_set(0, kExitBadParameters, kMsgBinary, static_cast<int>(byte));
    frame_raise(UNWIND_ERROR);
}

// A switch: begins with "-" that was not typed inside quotes.
bool is_switch(const Arg& arg) {
    return arg.text[0] == '-' && arg.quote != 0;
}

ArgSet set_new() {
    ArgSet set;
    if (db_add(g_home, ++g_set_key, nullptr, 0, &set.node) != 0) NUX_INTERNAL();
    return set;
}

void set_append(ArgSet& set, const Arg& arg) {
    dbnode element = 0;
    if (db_add(set.node, ++set.count, nullptr, 0, &element) != 0) NUX_INTERNAL();
    db_set_attr(element, kDbAttrText, arg.text, arg.length + 1);
    const int32_t quote = arg.quote;
    db_set_attr(element, kCmdlnAttrQuote, &quote, sizeof quote);
    if (is_switch(arg)) set.switches.push_back(set.count - 1);
}

void set_get(const ArgSet& set, uint32_t index, Arg* arg) {
    const dbnode element = db_find(set.node, index + 1, nullptr, 0);
    if (element == 0) NUX_INTERNAL();
    int length = sizeof arg->text;
    if (db_get_attr(element, kDbAttrText, arg->text, &length) != 0 || length < 1) NUX_INTERNAL();
    arg->length = length - 1;
    int32_t quote = 0;
    dbex_attr_exact(element, kCmdlnAttrQuote, &quote, sizeof quote);
    arg->quote = quote;
}

// A single switch after splitting that carries a password: -g or -jg.
bool is_password_switch(const Arg& arg) {
    return is_switch(arg) && (strncmp(arg.text, "-g", 2) == 0 || strncmp(arg.text, "-jg", 3) == 0);
}

// Overwrites switches of a list (all of them, or only password switches)
// with zeros in place: a password must not outlive its list in storage that
// may be paged to disk.
void set_wipe_switches(const ArgSet& set, bool passwords_only) {
    Arg arg;
    for (const uint32_t i : set.switches) {
        set_get(set, i, &arg);
        if (passwords_only && !is_password_switch(arg)) continue;
        const dbnode element = db_find(set.node, i + 1, nullptr, 0);
        sodium_memzero(arg.text, sizeof arg.text);
        db_set_attr(element, kDbAttrText, arg.text, arg.length + 1);
    }
    sodium_memzero(&arg, sizeof arg);
}

void set_delete(ArgSet& set) {
    if (set.node != 0) {
        set_wipe_switches(set, false);
        db_delete(set.node);
    }
    set = ArgSet{};
}

void arg_make(Arg* arg, const char* text, int quote) {
    const size_t length = strlen(text);
    if (length > kElementMax) NUX_INTERNAL();
    memcpy(arg->text, text, length + 1);
    arg->length = static_cast<int>(length);
    arg->quote = quote;
}

// Adds one byte to an argument being read; an argument may hold kArgMax bytes.
void arg_store(Arg* arg, unsigned char byte) {
    arg->text[arg->length++] = static_cast<char>(byte);
    arg->text[arg->length] = '\0';
    if (arg->length > kArgMax) fail_text(kMsgTooLong, arg->text);
}

// Begins with `mark`, which was not typed inside quotes.
bool begins_unquoted(const Arg& arg, char mark) {
    return arg.text[0] == mark && arg.quote != 0;
}

enum class TokenMode { normal, list };

bool is_separator(unsigned char byte, TokenMode mode) {
    if (byte == '\n' || byte == '\r' || byte == 0x1A) return true;
    return mode == TokenMode::normal && (byte == ' ' || byte == '\t');
}

// Splits text into arguments. Normal mode: blanks and tabs separate, double
// quotes group; list mode: one name per line, quotes are ordinary, and every
// name gets quote position 0.
void tokenize(const char* data, size_t size, TokenMode mode, ArgSet& out) {
    size_t i = 0;
    for (;;) {
        while (i < size && is_separator(static_cast<unsigned char>(data[i]), mode)) ++i;
        if (i >= size) return;
        Arg arg{};
        arg.quote = -1;
        bool inside = false;
        bool just_closed = false;  // the previous byte closed a quoted text
        for (; i < size; ++i) {
            const unsigned char byte = static_cast<unsigned char>(data[i]);
            if (!inside && is_separator(byte, mode)) break;
            if (mode == TokenMode::normal && byte == '"') {
                if (!inside && just_closed) {
                    // Two double quotes inside a quoted text: one literal quote.
                    arg_store(&arg, '"');
                    inside = true;
                    just_closed = false;
                } else {
                    if (arg.quote < 0) arg.quote = arg.length;
                    inside = !inside;
                    just_closed = !inside;
                }
                continue;
            }
            just_closed = false;
            if (byte < 0x20) fail_byte(byte);
            arg_store(&arg, byte);
        }
        if (inside) fail_text(kMsgNoQuote, arg.text);
        if (mode == TokenMode::list) arg.quote = 0;
        set_append(out, arg);
    }
}

// Reads a response or list file into memory and tokenizes it; a missing file
// ends the run (1000, exit code 6). The first file of the run shows the
// "Processing list file(s)" line and starts the spinner.
void read_arg_file(const char* name, TokenMode mode, ArgSet& out) {
    if (!g_file_read) {
        g_file_read = true;
        msg_print(kMsgProcessing);
        out_spinner(true);
    }
    Stream* stream = nullptr;
    file_open(&stream, name, FILE_READ | FILE_FATAL);
    int32_t size = 0;
    strm_get_size(stream, &size, 0);
    char* data = nullptr;
    if (size > 0) {
        data = static_cast<char*>(bmem_alloc_or_fail(static_cast<size_t>(size)));
        strm_read(stream, data, size, STRM_EXACT);
    }
    strm_close(stream, 0);
    tokenize(data, data != nullptr ? static_cast<size_t>(size) : 0, mode, out);
    if (data != nullptr) sodium_memzero(data, static_cast<size_t>(size));  // may hold a -g
    bmem_free(data);
}

// The arguments of argv: one argument each, unquoted; after "--" every
// argument is a name (quote position 0).
void read_argv(int argc, char** argv, ArgSet& out) {
    bool names_only = false;
    for (int n = 1; n < argc; ++n) {
        const char* text = argv[n];
        if (!names_only && strcmp(text, "--") == 0) {
            names_only = true;
            continue;
        }
        Arg arg{};
        for (const char* p = text; *p != '\0'; ++p) {
            const unsigned char byte = static_cast<unsigned char>(*p);
            if (byte < 0x20) fail_byte(byte);
            arg_store(&arg, byte);
        }
        arg.quote = names_only ? 0 : -1;
        set_append(out, arg);
        // A switch may carry a password (-g, -jg): gone from the process's
        // visible command line once read.
        if (is_switch(arg)) sodium_memzero(argv[n], strlen(argv[n]));
        sodium_memzero(&arg, sizeof arg);
    }
}

// Replaces every response file by its arguments, pass after pass, as long as a
// pass found one; a pass beyond the nesting limit that still finds one fails.
ArgSet expand_response_files(ArgSet args) {
    for (int pass = 1;; ++pass) {
        bool found = false;
        Arg arg;
        for (uint32_t i = 0; i < args.count && !found; ++i) {
            set_get(args, i, &arg);
            found = begins_unquoted(arg, '@');
        }
        if (!found) return args;
        if (pass > kResponseNestingMax) fail(kMsgNested);
        ArgSet next = set_new();
        for (uint32_t i = 0; i < args.count; ++i) {
            set_get(args, i, &arg);
            if (begins_unquoted(arg, '@')) {
                read_arg_file(arg.text + 1, TokenMode::normal, next);
            } else {
                set_append(next, arg);
            }
        }
        set_delete(args);
        args = next;
    }
}

char* config_lookup(const char* keyword) {
    return g_lookup != nullptr ? g_lookup(keyword) : cfg_value(keyword);
}

// Takes the command word out of the list and puts the configured switches of
// the command in front of the rest.
ArgSet take_command(ArgSet args) {
    ArgSet next = set_new();
    Arg arg;
    bool have_command = false;
    for (uint32_t i = 0; i < args.count; ++i) {
        set_get(args, i, &arg);
        if (!have_command && !is_switch(arg)) {
            have_command = true;
            text_copy_into(g_command, text_trim_right(arg.text));
        }
    }
    if (!have_command) text_copy_into(g_command, kNoCommand);

    const char* value = config_lookup(text_format(msg_text(kMsgOptionsKeyword), g_command));
    if (value != nullptr && value[0] != '\0') {
        ArgSet configured = set_new();
        tokenize(value, strlen(value), TokenMode::normal, configured);
        for (uint32_t i = 0; i < configured.count; ++i) {
            set_get(configured, i, &arg);
            if (!is_switch(arg)) {
                out_end_line();
                msg_print(kMsgConfigured, value);
                fail_text(kMsgBadConfigured, g_command);
            }
            set_append(next, arg);
        }
        set_delete(configured);
        msg_print(kMsgConfigured, value);
    }

    bool skipped = false;
    for (uint32_t i = 0; i < args.count; ++i) {
        set_get(args, i, &arg);
        if (!skipped && have_command && !is_switch(arg)) {
            skipped = true;
            continue;
        }
        set_append(next, arg);
    }
    set_delete(args);
    return next;
}

// Cuts one switch argument into single switches, each "-" + prefixes + letter
// (+ parameter). The letters j and h switch their prefix on and off.
void split_switch(const Arg& arg, ArgSet& out) {
    const int length = arg.length;
    const int end = arg.quote >= 0 && arg.quote < length ? arg.quote : length;
    bool j = false;
    bool h = false;
    int i = 1;
    while (i < end) {
        const char c = arg.text[i];
        if ((c == 'j' || c == 'J') && !h) {
            j = !j;
            ++i;
            continue;
        }
        if ((c == 'h' || c == 'H') && !j) {
            h = !h;
            ++i;
            continue;
        }
        char key[4];
        int key_length = 0;
        if (j) key[key_length++] = 'j';
        if (h) key[key_length++] = 'h';
        key[key_length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        key[key_length] = '\0';
        const SwitchShape shape = switch_shape(key);
        if (shape == SwitchShape::unknown) fail_text(kMsgUnknownSwitch, key);
        ++i;

        Arg single{};
        single.text[0] = '-';
        memcpy(single.text + 1, key, static_cast<size_t>(key_length) + 1);
        single.length = 1 + key_length;
        single.quote = -1;
        if (shape == SwitchShape::text) {
            // The rest of the argument, quoted part included, is the parameter.
            memcpy(single.text + single.length, arg.text + i, static_cast<size_t>(length - i) + 1);
            if (arg.quote >= i) single.quote = arg.quote - i + single.length;
            single.length += length - i;
            i = length;
            set_append(out, single);
            break;
        }
        if (i < end) {
            const char next = arg.text[i];
            if (next == '-' || (shape == SwitchShape::digit && next >= '0' && next <= '9')) {
                single.text[single.length++] = next;
                single.text[single.length] = '\0';
                ++i;
            }
        }
        set_append(out, single);
    }
    if (i < length) fail_text(kMsgWrongParameter, arg.text + i);
}

ArgSet split_switches(ArgSet args) {
    ArgSet next = set_new();
    Arg arg;
    for (uint32_t i = 0; i < args.count; ++i) {
        set_get(args, i, &arg);
        if (is_switch(arg)) {
            split_switch(arg, next);
        } else {
            set_append(next, arg);
        }
    }
    set_delete(args);
    return next;
}

// "-x!" with the prefix not quoted: an exclusion list file.
bool is_exclusion_list(const Arg& arg) {
    return strncmp(arg.text, "-x!", 3) == 0 && (arg.quote < 0 || arg.quote > 2);
}

// Replaces list files by their names and exclusion list files by one -x
// switch per name; names read here are not expanded again.
ArgSet expand_list_files(ArgSet args) {
    ArgSet next = set_new();
    Arg arg;
    for (uint32_t i = 0; i < args.count; ++i) {
        set_get(args, i, &arg);
        if (begins_unquoted(arg, '!')) {
            read_arg_file(arg.text + 1, TokenMode::list, next);
        } else if (is_exclusion_list(arg)) {
            ArgSet names = set_new();
            read_arg_file(arg.text + 3, TokenMode::list, names);
            Arg name;
            for (uint32_t k = 0; k < names.count; ++k) {
                set_get(names, k, &name);
                Arg exclusion;
                exclusion.text[0] = '-';
                exclusion.text[1] = 'x';
                memcpy(exclusion.text + 2, name.text, static_cast<size_t>(name.length) + 1);
                exclusion.length = name.length + 2;
                // The name counts as quoted: a line "-" is a name, not a reset.
                exclusion.quote = 2;
                set_append(next, exclusion);
            }
            set_delete(names);
        } else {
            set_append(next, arg);
        }
    }
    set_delete(args);
    return next;
}

// Puts every argument into its list.
void distribute(const ArgSet& args) {
    for (ArgSet& list : g_lists) list = set_new();
    ArgSet& exclusions = g_lists[static_cast<int>(ArgList::exclusions)];
    Arg arg;
    for (uint32_t i = 0; i < args.count; ++i) {
        set_get(args, i, &arg);
        if (is_switch(arg) && arg.text[1] == 'x' && (arg.quote < 0 || arg.quote > 1)) {
            if (strcmp(arg.text, "-x-") == 0 && arg.quote < 0) {
                set_delete(exclusions);
                exclusions = set_new();
                continue;
            }
            Arg pattern;
            arg_make(&pattern, arg.text + 2, arg.quote < 0 ? -1 : arg.quote - 2);
            set_append(exclusions, pattern);
        } else if (is_switch(arg)) {
            set_append(g_lists[static_cast<int>(ArgList::switches)], arg);
        } else if (!g_have_archive) {
            g_have_archive = true;
            text_copy_into(g_archive, text_trim_right(arg.text));
        } else {
            set_append(g_lists[static_cast<int>(ArgList::files)], arg);
        }
    }
}

const ArgSet& list_of(ArgList list) {
    const int n = static_cast<int>(list);
    if (n < 0 || n > 2) NUX_INTERNAL();
    return g_lists[n];
}

}  // namespace

void cmdline_read(int argc, char** argv) {
    if (!g_started || g_lists[0].node != 0) NUX_INTERNAL();
    {
        ScopeGuard scope;
        ArgSet args = set_new();
        read_argv(argc, argv, args);
        args = expand_response_files(args);
        args = take_command(args);
        args = split_switches(args);
        args = expand_list_files(args);
        distribute(args);
        set_delete(args);
        if (g_file_read) {
            out_spinner(false);
            out_end_line();
        }
    }
    options_process();
    set_wipe_switches(g_lists[static_cast<int>(ArgList::switches)], true);
}

const char* cmdln_command() {
    return g_command;
}
const char* cmdln_archive() {
    return g_have_archive ? g_archive : nullptr;
}

int cmdln_count(ArgList list) {
    return static_cast<int>(list_of(list).count);
}

char* cmdln_item(ArgList list, int index) {
    const ArgSet& set = list_of(list);
    if (index < 0 || static_cast<uint32_t>(index) >= set.count) NUX_INTERNAL();
    Arg arg;
    set_get(set, static_cast<uint32_t>(index), &arg);
    return text_dup(arg.text);
}

void cmdln_item_copy(ArgList list, int index, char* buffer, int size) {
    const ArgSet& set = list_of(list);
    if (index < 0 || static_cast<uint32_t>(index) >= set.count) NUX_INTERNAL();
    Arg arg;
    set_get(set, static_cast<uint32_t>(index), &arg);
    if (arg.length >= size) NUX_INTERNAL();
    memcpy(buffer, arg.text, static_cast<size_t>(arg.length) + 1);
    sodium_memzero(&arg, sizeof arg);
}

int cmdln_quote(ArgList list, int index) {
    const ArgSet& set = list_of(list);
    if (index < 0 || static_cast<uint32_t>(index) >= set.count) NUX_INTERNAL();
    Arg arg;
    set_get(set, static_cast<uint32_t>(index), &arg);
    return arg.quote;
}

dbnode cmdln_list_node(ArgList list) {
    return list_of(list).node;
}

void cmdln_set_config_lookup(CmdlnConfigLookup lookup) {
    g_lookup = lookup;
}

int cmdln_init() {
    MODULE_ENTER(g_started);
    g_home = dbex_new_temp(0);
    g_set_key = 0;
    for (ArgSet& list : g_lists) list = ArgSet{};
    text_copy_into(g_command, kNoCommand);
    g_archive[0] = '\0';
    g_have_archive = false;
    g_file_read = false;
    return 0;
}

int cmdln_done() {
    if (!g_started) return 0;
    g_started = false;
    if (g_home != 0) db_delete(g_home);
    g_home = 0;
    for (ArgList list : {ArgList::switches, ArgList::files, ArgList::exclusions})
        g_lists[static_cast<int>(list)] = ArgSet{};
    g_command[0] = '\0';
    g_archive[0] = '\0';
    g_have_archive = false;
    return 0;
}
