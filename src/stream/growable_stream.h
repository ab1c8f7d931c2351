// The growable memory stream: a byte stream kept in a dynamic array in virtual
// memory. Supports read, write, seek, tell, get size, set size and close.
//
// Read returns min(count, size - position) bytes (0 at or past the end);
// write grows the array as needed; seek does not check the position.
#pragma once

struct Stream;

// A new empty growable stream at position 0.
Stream* vstrm_open();
