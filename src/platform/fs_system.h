// Facts about the running system: environment variables, the kernel's
// version, memory figures and a source of random bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The value of environment variable `name` (compared case-sensitively), or
// nullptr; valid until the environment changes.
const char* plat_env_get(const char* name);

// The kernel's major and minor version number (0 when unknown).
void plat_kernel_version(int* major, int* minor);

// Eight 32-bit memory figures: record size (32), percentage of memory in use,
// total and free memory, total and free swap, total and free high memory
// (bytes, low 32 bits).
void plat_memory_status(uint32_t figures[8]);

// Fills `buffer` from the kernel's random source; 0, or -1 when it cannot.
int plat_random_bytes(void* buffer, size_t size);
