/*
 * Asks the C library and the kernel for facts about the machine and for random bytes. The version
 * and memory queries set default results first, so a failed system call leaves those instead of
 * stale values. Random bytes come from getrandom, and the random device supplies whatever is still
 * lacking.
 */
#include "platform/fs_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

const char* plat_env_get(const char* name) {
    return getenv(name);
}

void plat_kernel_version(int* major, int* minor) {
    *major = 0;
    *minor = 0;
    utsname names{};
    if (uname(&names) != 0) return;
    const char* p = names.release;
    char* end = nullptr;
    *major = static_cast<int>(strtol(p, &end, 10));
    // strtol stops at the first character that is no digit: release "6.8.0-45" gives 6 with end at
    // the dot, then 8.
    if (end != nullptr && *end == '.') *minor = static_cast<int>(strtol(end + 1, nullptr, 10));
}

void plat_memory_status(uint32_t figures[8]) {
    for (int i = 0; i < 8; ++i) figures[i] = 0;
    figures[0] = 32;
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return;
    const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    const uint64_t total = info.totalram * unit;
    const uint64_t free = info.freeram * unit;
    // Worked out from the 64-bit counts, before the casts below cut them: 8 GiB with 2 GiB free
    // gives 75.
    figures[1] = total != 0 ? static_cast<uint32_t>((total - free) * 100 / total) : 0;
    // 5 GiB is reported as 1 GiB, since the higher bits are lost.
    figures[2] = static_cast<uint32_t>(total);
    figures[3] = static_cast<uint32_t>(free);
    figures[4] = static_cast<uint32_t>(info.totalswap * unit);
    figures[5] = static_cast<uint32_t>(info.freeswap * unit);
    figures[6] = static_cast<uint32_t>(info.totalhigh * unit);
    figures[7] = static_cast<uint32_t>(info.freehigh * unit);
}

int plat_random_bytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(bytes + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (done == size) return 0;
    // Kernels without getrandom: the random device.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Goes on from done, so bytes that getrandom already delivered are kept.
    while (done < size) {
        const ssize_t n = read(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return done == size ? 0 : -1;
}
