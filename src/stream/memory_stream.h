// The fixed-size memory stream: a block of the general heap. Supports read,
// write, seek (0 to the size), tell, get size and close. A transfer past the
// size is an internal error.
#pragma once

#include <cstdint>

struct Stream;

// Creates a memory stream of `size` bytes (contents undefined). `flags` are
// the file open flags (file_stream.h), checked as for files but otherwise
// unused. Returns 0, or -1 when the general heap cannot supply the block
// (size 0 included). A negative size is an internal error.
int mem_open(Stream** out, int32_t size, int flags);
