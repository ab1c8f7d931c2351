// Where an installed copy of the program keeps its other files: the cipher
// module under lib/nux32/, the system-wide nux.cfg under etc/nux32/.
#pragma once

#include <string>
#include <vector>

enum class InstallDir {
    config,   // etc/nux32 (for the prefix /usr: /etc/nux32)
    library,  // lib/nux32
};

// The directory of the running executable (no trailing slash); "" when its
// path cannot be read.
std::string plat_executable_dir();

// The installed directory `which`, most likely first: as seen from the running
// executable's bin/ (so that a tree installed under any prefix finds its own
// files), then the directory the build was configured to install into, when
// that is another one. Paths are lexically normal, without a trailing slash.
std::vector<std::string> plat_install_dirs(InstallDir which);
