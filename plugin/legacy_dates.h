// Directory dates on the older Windows family: there the plug-in cannot set a directory's date
// itself and hands it to a separate date tool (pd32to16.exe) through a data message.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "legacy_system.h"
#include "settings.h"

namespace vorlit {

constexpr char kDateToolName[] = "pd32to16.exe";
constexpr char kDateToolWindow[] = "Pandir32to16App";  // both the window's class and title
constexpr char kDateToolParams[] = "pandir32";
constexpr char kDateToolWorkDir[] = "c:\\";
constexpr int kDateToolWaitTries = 31;
constexpr unsigned kDateToolWaitMs = 100;

// The message: command, MS-DOS date and time, then the directory path in a fixed field.
constexpr uintptr_t kDateMessageTag = 1;
constexpr uint32_t kDateCommand = 3;
constexpr size_t kDatePathField = 260;
constexpr size_t kDateMessageSize = 8 + kDatePathField;
using DateMessage = std::array<unsigned char, kDateMessageSize>;

// True when the name part of `path`, in lower case, is the date tool's name.
bool is_date_tool_name(const std::string& path);

// Before packing with PreserveDate on: keeps a stored date-tool path only when it names an
// existing date tool; without one asks the user until a date tool is chosen or the user cancels
// (which switches PreserveDate off), and saves the settings.
void check_date_tool(Settings& s, LegacySystem& sys);

// Local time of `t` as an MS-DOS date (high 16 bits) and time (low 16 bits). False for times the
// format cannot hold (before 1980 or after 2107).
bool dos_date_time(time_t t, uint32_t& dos);

// Lays out the message; false when the path does not fit its field with a terminating zero.
bool date_message(uint32_t dos, const std::string& oem_path, DateMessage& msg);

// Hands a directory's date to the date tool, starting the tool when its window is not there.
// Gives up silently when the tool is missing, cannot be started or shows no window in time.
void hand_date_to_tool(const std::string& tool, const std::string& path, uint32_t dos,
                       LegacySystem& sys);

}  // namespace vorlit
