// The environment: variables, the system's temporary directory and random
// values for identifiers, salts and keys.
#pragma once

#include <cstdint>

// The value of an environment variable (names are case-sensitive), or
// nullptr; valid until the environment changes.
const char* env_get(const char* name);

// The system's temporary directory with a final separator: $TMPDIR when it is
// set and not empty, else /tmp. nullptr when it would be 384 characters or
// longer. The text stays valid until the next call.
const char* temp_dir();

// A 32-bit random value; *second (may be null) receives another 32 bits of
// the same draw. Each call digests fresh inputs, 16 bytes of the kernel's
// random source among them, so values cannot be predicted.
uint32_t random_value(uint32_t* second);
