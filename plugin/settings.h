// The plug-in's options and their per-user store.
//
// Linux has no registry, so the options live in a small text store in the regedit style:
//   $XDG_CONFIG_HOME/Quillon/wcx_Vorlit.reg   ($XDG_CONFIG_HOME defaults to ~/.config)
//   [HKEY_CURRENT_USER\Software\Quillon\wcx_Vorlit]
//   "PreserveDate"=dword:00000001
//   "PreserveAttr"=dword:00000000
//   "pd32to16"="..."
// Reading replaces a setting by every value that can be read and leaves the rest; a missing
// store or key changes nothing. Saving rewrites the store in one step (or not at all).
#pragma once

#include <cstdint>
#include <string>

namespace vorlit {

struct Settings {
    uint32_t preserve_date = 0;  // non-zero: copy directory times
    uint32_t preserve_attr = 0;  // non-zero: copy the read-only meaning
    std::string date_tool;       // full path of the date tool, older Windows family only
};

constexpr char kSettingsKey[] = "HKEY_CURRENT_USER\\Software\\Quillon\\wcx_Vorlit";
constexpr char kValuePreserveDate[] = "PreserveDate";
constexpr char kValuePreserveAttr[] = "PreserveAttr";
constexpr char kValueDateTool[] = "pd32to16";
constexpr size_t kDateToolMax = 255;  // longest date-tool path that is read back

// Where the store lives; empty when neither XDG_CONFIG_HOME nor HOME gives a place.
std::string settings_store_path();

// Reads the store's values into `s`. Returns false when the store or the key is missing or
// unreadable (then `s` is unchanged).
bool settings_read_store(Settings& s);

// Writes both numbers and, when not empty, the date-tool path; other values in the store are
// kept. Returns false on any error, leaving the store as it was.
bool settings_write_store(const Settings& s);

// The process-wide settings: loads the store into them and returns a copy.
Settings settings_load();

// Replaces the process-wide settings and saves them (errors are ignored, as store errors change
// nothing).
void settings_save(const Settings& s);

}  // namespace vorlit
