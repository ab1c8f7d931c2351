// Reading the command line into the argument lists of the run: the command
// word, the archive name, the switches, the file names and the exclusions.
//
// Arguments come from argv, one element each. Response files ("@name"), the
// configured switches of the command ("OptionsForCommand <word>"), list files
// ("!name") and exclusion list files ("-x!name") are expanded here, combined
// switches are split into single ones ("-ry" gives "-r" and "-y"), and at the
// end options_process applies the switches. An argument "--" ends the
// switches: every later argument is a name.
//
// An argument carries a quote position: -1 when nothing of it was quoted,
// else the index of its first character that came from inside double quotes.
// Names read from list files and names after "--" have position 0, so they
// are never switches, response files or list files.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

inline constexpr int kArgMax = 382;             // longest argument (1040 beyond)
inline constexpr int kResponseNestingMax = 16;  // response files in response files (1043 beyond)
inline constexpr int kCmdlnAttrQuote = 1;       // list element attribute: int32 quote position

// The lists of the run.
enum class ArgList : int {
    switches,    // "-" + prefix letters + letter + parameter; configured ones first
    files,       // every name after the archive name
    exclusions,  // the texts of the -x switches
};

// Reads the arguments (argv[0] is the program and is skipped), expands and
// distributes them, then calls options_process. Called once per run. Every
// failure is fatal: 1040, 1041, 1042, 1043, 1045, 1046, 1057 (exit code 7)
// and 1000 (exit code 6) for a response or list file that cannot be opened.
void cmdline_read(int argc, char** argv);

// The command word as typed, trailing blanks removed; "none" when there was none.
const char* cmdln_command();
// The archive name, trailing blanks removed, or nullptr when there was none.
const char* cmdln_archive();

// Number of elements of a list.
int cmdln_count(ArgList list);
// Element `index` (from 0) as a new string in the innermost scope.
char* cmdln_item(ArgList list, int index);
// The same text copied into `buffer` (of `size` bytes), never into a string
// scope: for switches that may carry a password.
void cmdln_item_copy(ArgList list, int index, char* buffer, int size);
// Quote position of element `index`.
int cmdln_quote(ArgList list, int index);
// The record set that holds a list: one child node per element, in order,
// numeric keys 1, 2, 3, ... without key bytes; the text in attribute
// kDbAttrText (with its terminator), the quote position in kCmdlnAttrQuote.
// 0 before cmdline_read.
dbnode cmdln_list_node(ArgList list);

// Where the configured switches of a command come from: cfg_value by default.
// Tests install their own; nullptr restores the default.
using CmdlnConfigLookup = char* (*)(const char* keyword);
void cmdln_set_config_lookup(CmdlnConfigLookup lookup);

// Module start (no lists yet) and stop (frees the command word, the archive
// name and the three lists).
int cmdln_init();
int cmdln_done();
