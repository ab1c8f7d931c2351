// The system services that only the older Windows family (95/98/Me) needs for copying directory
// dates: there a separate 16-bit date tool sets a directory's date on the plug-in's behalf. Linux
// is never that family, so its implementation says so and does nothing else; the date-tool logic
// is kept and exercised through other implementations of this interface.
#pragma once

#include <cstdint>
#include <string>

namespace vorlit {

class LegacySystem {
  public:
    virtual ~LegacySystem() = default;

    // True on the older Windows family, where the date tool is needed.
    virtual bool legacy_family() = 0;

    // Asks the user for a file (an open-file dialog: default extension "*.exe", proposed name
    // `proposed`, file and path must exist). False when the user cancels.
    virtual bool choose_file(const char* proposed, std::string& chosen) = 0;

    // A top-level window with this class and title, or 0.
    virtual uintptr_t find_window(const char* window_class, const char* title) = 0;

    // Starts a program hidden ("open" verb) with parameters and a working directory.
    virtual bool start_program(const std::string& path, const char* params,
                               const char* work_dir) = 0;

    // Sends a block of data to a window synchronously, tagged with `tag`.
    virtual void send_data(uintptr_t window, uintptr_t tag, const void* data, uint32_t size) = 0;

    // Converts a path to the code page the date tool reads.
    virtual std::string to_oem(const std::string& path) = 0;

    virtual void pause_ms(unsigned ms) = 0;
};

// The implementation for the system the plug-in runs on.
LegacySystem& host_system();

}  // namespace vorlit
