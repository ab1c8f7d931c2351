// Commands and switches: the command code chosen from the command word, and
// the switch settings that every command reads.
//
// options_process (called at the end of cmdline_read) sets the command code
// and walks the switch list in order, so a later switch overrides an earlier
// one and the configured switches of the command come first.
#pragma once

#include <cstdint>

#include "cli/command_line.h"

enum CommandCode : int {
    CMD_UNSET = 0,
    CMD_ADD = 1,               // a
    CMD_UPDATE = 2,            // u
    CMD_FRESHEN = 3,           // f
    CMD_MOVE = 4,              // m
    CMD_DELETE = 5,            // d
    CMD_EXTRACT = 6,           // e
    CMD_EXTRACT_PATHS = 7,     // x
    CMD_LIST_SHORT = 8,        // ls
    CMD_LIST = 9,              // l (list flag 1), v (list flag 0)
    CMD_COPY = 10,             // y
    CMD_COMMENT = 11,          // c
    CMD_ADD_CHAPTER = 12,      // ac
    CMD_DELETE_ALL = 14,       // da
    CMD_DELETE_CHAPTERS = 15,  // dc
    CMD_LIST_CHAPTERS = 16,    // lc
    CMD_LIST_TECH = 17,        // lt
    CMD_TEST = 18,             // t
    CMD_RECOVER_HEADER = 19,   // rh
    CMD_NONE = 20,             // no command word: the short help
    CMD_CFG = 22,              // cfg
    CMD_RELIABILITY = 23,      // test
    CMD_SCAN_LOCKED = 24,      // sl
};

// A text switch: the text after the switch letters; "-" alone resets it.
struct TextSwitch {
    bool given = false;
    char text[kArgMax + 1] = {};
    // The text, or nullptr when not given (an empty text is given).
    const char* get() const { return given ? text : nullptr; }
};

// -v: multiple volumes.
struct VolumeOptions {
    bool given = false;              // a -v is in force
    bool auto_size = false;          // "a": size from the free space
    int64_t size = 0;                // volume size in bytes, 0 when not set
    bool no_change_test = false;     // "i": inhibit the volume change test
    int64_t reserve = 0;             // "r": bytes reserved on the first volume
    int command_mode = 0;            // 0 none, 1 "s" (with echo), 2 "z" (without echo)
    char command[kArgMax + 1] = {};  // the command before each volume; empty: a prompt
    bool beep = false;               // "v": beep between volumes
    char text[kArgMax + 1] = {};     // the -v text as given, for messages
};

// File attribute bits used by -hb.
inline constexpr int kSelAttrArchive = 0x01;
inline constexpr int kSelAttrHidden = 0x02;
inline constexpr int kSelAttrSystem = 0x04;
inline constexpr int kSelAttrReadonly = 0x08;
inline constexpr int kSelAttrDirectory = 0x10;

// Query kinds that -jy can switch off (answered yes without asking).
enum QueryLetter : char {
    JY_CREATE_DIR = 'c',
    JY_DELETE = 'd',
    JY_DISK_SPACE = 'k',
    JY_NEW_NAME = 'n',
    JY_OVERWRITE = 'o',
    JY_DIR_ATTRIBUTES = 't',
    JY_NEXT_VOLUME = 'v',
};

// Every switch value. On/off values are 1 or 0 (2 where "not given" is a
// value of its own); mapped values as commented.
struct SwitchSettings {
    // on/off
    int delete_added = 0;     // -d
    int only_new = 0;         // -n
    int query_each = 0;       // -q
    int recurse = 2;          // -r, 2 not given
    int assume_yes = 0;       // -y (the GLOBAL answer sets it too)
    int full_help = 0;        // -?
    int full_path = 1;        // -jf; the FullPath configuration keyword sets the default
    int recover = 0;          // -jr: also lets the decoders skip damaged data
    int test_temp = 0;        // -jt
    int hide_contents = 2;    // -jx, 2 not given
    int ignore_readonly = 0;  // -ha
    int add_recovery = 2;     // -hk, 2 not given
    int warn_unused = 0;      // -hl
    int use_recovery = 0;     // -hx

    // mapped
    int archive_bits = 2;  // -b: b0 0 (reset), b1 1 (set), b- 2
    int freshen = 0;       // -f: f 1, f1 2 (older), f2 3 (different), f- 0
    int method = 0;        // -m: m1 -1, m2 0, m3 1, m4 2, m- 0
    int timestamp = 0;     // -s: s 2 (newest), s1 1 (original), s- 0
    int update = 0;        // -u: u 1, u1 2, u2 3, u- 0
    int lock = 0;          // -jl: jl 1, jl1 2, jl2 3, jl- 0
    int chapter_mode = 2;  // -js: js- 0, js0 1, js1 2
    int list_sort = 1;     // -ju: ju- 0 (none), ju0 1 (name), ju1 2 (extension)
    int long_names = 0;    // -hf: hf- 0, hf 1, hf1 2, hf2 3, hf3 4
    int test_new = 0;      // -ht: ht- 0, ht0 1 (CRC-32), ht1 2 (compare)

    // text
    TextSwitch list_file;        // -l
    TextSwitch output;           // -o
    TextSwitch work_dir;         // -w
    TextSwitch archive_comment;  // -z ("NUL" strips)
    TextSwitch password;         // -g ("?" prompts)
    TextSwitch chapters;         // -jb: 10, 1-20, 20-, -10, 1-
    TextSwitch new_password;     // -jg ("?" prompts, empty removes)
    TextSwitch file_comment;     // -jz
    TextSwitch chapter_comment;  // -hz
    TextSwitch translation;      // -ho
    TextSwitch method_name;      // -hg: "0" Authenticate, "1" GOST v1.01, else as given
    TextSwitch diagnostics;      // -hd letters as given (acted on while processing)

    // parsed text
    VolumeOptions volumes;         // -v
    uint32_t assumed_queries = 0;  // -jy: bit (letter - 'a') set = assume yes
    bool attr_given = false;       // -hb in force
    int attr_clear = 0;            // -hb: attributes that must be clear
    int attr_set = 0;              // -hb: attributes that must be set
    int64_t date_before = -1;      // -hm: before this time value, -1 not set
    int64_t date_since = -1;       // -hm: on or after this time value, -1 not set
};

// Sets the command code from the command word and applies the switch list.
// Fatal with exit code 7: 1045, 1046, 1047, 1048, 1088.
void options_process();

// The command code (CMD_UNSET before options_process).
int command_code();
// 1 for the command l, 0 for v and every other command.
int command_list_flag();

// The switch settings; writable for the configuration (the -jf default) and
// the queries (GLOBAL sets assume_yes).
SwitchSettings& switch_settings();

// -y in force.
bool assume_yes();
void assume_yes_set(bool on);
// True when -jy switched off the query kind `letter`.
bool query_assumed(char letter);

// Restores the defaults and forgets the command code (start of a run, tests).
void options_reset();

// What may follow a switch's letters.
enum class SwitchShape : int {
    unknown = -1,  // no such switch
    bare = 0,      // nothing, or "-"
    digit = 1,     // nothing, one digit 0 to 9, or "-"
    text = 2,      // the rest of the argument
};
// The shape of the switch with key `key` (prefix letters and letter, lower case).
SwitchShape switch_shape(const char* key);
