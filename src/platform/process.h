// Process services of the host system.
#pragma once

// Ends the process at once with `code`.
[[noreturn]] void plat_exit(int code);
