/*
 * Works out candidate directories from the running executable's place and from paths fixed at
 * build time. This is work on text alone: whether a directory exists is left to the caller.
 */
#include "platform/install_dirs.h"

#include <filesystem>

#include "platform/process.h"

// The build defines NUX_INSTALL_{CONFIG,LIBRARY}_DIR (absolute, under the
// configured prefix) and NUX_INSTALL_{CONFIG,LIBRARY}_FROM_BIN (the same
// directory relative to the installed bin/).

namespace {

std::string normal(const std::filesystem::path& path) {
    // Resolves ".." without looking at the disk and can leave a trailing slash, which the loop
    // removes, except from "/" itself.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string plat_executable_dir() {
    char exe[4096];
    if (!plat_executable_path(exe, sizeof exe)) return "";
    std::string dir = exe;
    const size_t slash = dir.find_last_of('/');
    // A slash at 0 is the root and stays; otherwise "/usr/bin/x" becomes "/usr/bin".
    dir.erase(slash == 0 ? 1 : slash);
    return dir;
}

std::vector<std::string> plat_install_dirs(InstallDir which) {
    const bool config = which == InstallDir::config;
    const char* from_bin = config ? NUX_INSTALL_CONFIG_FROM_BIN : NUX_INSTALL_LIBRARY_FROM_BIN;
    const std::string configured =
        normal(config ? NUX_INSTALL_CONFIG_DIR : NUX_INSTALL_LIBRARY_DIR);
    std::vector<std::string> dirs;
    const std::string exe_dir = plat_executable_dir();
    if (!exe_dir.empty()) dirs.push_back(normal(std::filesystem::path(exe_dir) / from_bin));
    // Both paths went through normal(), so comparing the text finds a duplicate.
    if (dirs.empty() || dirs.front() != configured) dirs.push_back(configured);
    return dirs;
}
