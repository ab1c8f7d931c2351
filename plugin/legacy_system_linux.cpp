#include <unistd.h>

#include "legacy_system.h"

namespace vorlit {
namespace {

// Linux is not the older Windows family: none of the date-tool services exist here.
class LinuxSystem final : public LegacySystem {
  public:
    bool legacy_family() override { return false; }
    bool choose_file(const char*, std::string&) override { return false; }
    uintptr_t find_window(const char*, const char*) override { return 0; }
    bool start_program(const std::string&, const char*, const char*) override { return false; }
    void send_data(uintptr_t, uintptr_t, const void*, uint32_t) override {}
    std::string to_oem(const std::string& path) override { return path; }
    void pause_ms(unsigned ms) override { usleep(ms * 1000u); }
};

}  // namespace

LegacySystem& host_system() {
    static LinuxSystem system;
    return system;
}

}  // namespace vorlit
