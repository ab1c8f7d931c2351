/*
 * Turns directory times into MS-DOS form and passes them to a helper program's window.
 * check_date_tool settles the tool's path in the settings before packing starts; after that, a
 * time goes through dos_date_time, and hand_date_to_tool finds or starts the tool, has
 * date_message lay out date and path, and sends the block.
 */
#include "legacy_dates.h"

#include <sys/stat.h>

#include <cstring>

namespace vorlit {
namespace {

bool is_existing_file(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Lowest byte first whatever the machine's byte order: 3 becomes 03 00 00 00.
void put_u32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool is_date_tool_name(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == kDateToolName;
}

void check_date_tool(Settings& s, LegacySystem& sys) {
    if (!s.date_tool.empty() && !(is_existing_file(s.date_tool) && is_date_tool_name(s.date_tool)))
        s.date_tool.clear();
    if (!s.date_tool.empty()) return;
    // A file with another name just brings the question up again.
    for (;;) {
        std::string chosen;
        if (!sys.choose_file(kDateToolName, chosen)) {
            s.preserve_date = 0;
            break;
        }
        if (is_date_tool_name(chosen)) {
            s.date_tool = chosen;
            break;
        }
    }
    settings_save(s);
}

// The year has seven bits, hence 1980 to 1980 + 127, and seconds are halved to fit five.
// 2024-05-17 13:45:30 gives date 0x58B1 and time 0x6DAF, so 0x58B16DAF.
bool dos_date_time(time_t t, uint32_t& dos) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return false;
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return false;
    uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    dos = date << 16 | time;
    return true;
}

bool date_message(uint32_t dos, const std::string& oem_path, DateMessage& msg) {
    if (oem_path.size() >= kDatePathField) return false;
    msg.fill(0);
    put_u32(&msg[0], kDateCommand);
    put_u32(&msg[4], dos);
    std::memcpy(&msg[8], oem_path.data(), oem_path.size());
    return true;
}

void hand_date_to_tool(const std::string& tool, const std::string& path, uint32_t dos,
                       LegacySystem& sys) {
    if (!is_existing_file(tool)) return;
    uintptr_t window = sys.find_window(kDateToolWindow, kDateToolWindow);
    if (!window) {
        if (!sys.start_program(tool, kDateToolParams, kDateToolWorkDir)) return;
        // Waits at most 31 times 100 ms, about 3.1 seconds, for the started tool's window.
        for (int i = 0; i < kDateToolWaitTries && !window; ++i) {
            sys.pause_ms(kDateToolWaitMs);
            window = sys.find_window(kDateToolWindow, kDateToolWindow);
        }
        if (!window) return;
    }
    DateMessage msg;
    if (!date_message(dos, sys.to_oem(path), msg)) return;
    sys.send_data(window, kDateMessageTag, msg.data(), static_cast<uint32_t>(msg.size()));
}

}  // namespace vorlit
