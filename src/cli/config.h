// The configuration file nux.cfg: reading, keyword look-up and the general settings.
//
// The file is a list of "keyword=value" lines, ";" comments and "[name]" section
// headers. The unnamed top part always applies; the section named by the
// environment variable NUX_CFG_SECTION applies in addition and, placed after the
// top part, overrides it.
#pragma once

// Settings taken from the configuration. Colours and ErrorsToStdout live in
// console_settings(), 32MemoryLimit and CheckAvailableMemory in the memory budget
// (budget_configure), the swap directory in virt_settings().
struct ConfigSettings {
    bool full_path = true;                     // FullPath: default of -jf
    bool emulate_ansi_comments = false;        // EmulateANSIComments
    bool hide_marked_files = false;            // HideMarkedFiles
    bool interactive_critical_errors = false;  // DOS InteractiveCriticalErrorHandler (no effect)
};
ConfigSettings& config_settings();

// Finds and reads the file (NUX_CFG_FILE, else nux.cfg beside the executable) and
// the section name; warns (301, 302) and goes on without one when it cannot.
void cfg_read();
// Applies the general keywords to the settings.
void cfg_apply();
// Moves the text into virtual storage (once the record database runs).
void cfg_to_virtual();
// Releases the text and the section name.
int cfg_done();

// A copy of the raw value of `keyword` owned by the current string scope, or
// nullptr when the keyword is not set in scope.
char* cfg_value(const char* keyword);
// 1 for "yes", 0 for "no" (any case and blanks), -1 otherwise or when missing.
int cfg_yes_no(const char* keyword);
// The decimal value of an all-digit value, else -1.
long cfg_number(const char* keyword);
