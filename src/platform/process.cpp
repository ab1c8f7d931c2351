/*
 * Wraps process-level calls: leaving, finding the executable, mapping memory early and running
 * shell commands.
 */
#include "platform/process.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// Skips atexit handlers and the flushing of stdio buffers, so pending output must be written
// before.
void plat_exit(int code) {
    _exit(code);
}

bool plat_executable_path(char* buffer, size_t size) {
    if (buffer == nullptr || size < 2) return false;
    // readlink writes no terminator; the check below keeps one byte free for it.
    const ssize_t length = readlink("/proc/self/exe", buffer, size);
    // A result that fills the buffer may have been cut.
    if (length <= 0 || static_cast<size_t>(length) >= size) return false;
    buffer[length] = '\0';
    return true;
}

void plat_prefault(void* start, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start rounds up and the end down: with 4096-byte pages, start 0x1800 and 0x3000 bytes
    // give 0x2000 to 0x4000.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    // Older kernels refuse the advice; the pages then fault in one by one.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

bool plat_shell_available() {
    return std::system(nullptr) != 0;
}

int plat_shell_run(const char* command) {
    const int status = std::system(command);
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal 9 gives 137, the way shells report it.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
