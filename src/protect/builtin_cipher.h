// The built-in methods: "Authentication" (index 0, read only) and
// "Authenticate" (index 1). They prove the key with a per-stream verifier
// and lightly scramble the data; they do not encipher it.
#pragma once

#include "protect/cipher_request.h"

inline constexpr int kBuiltinAuthentication = 0;
inline constexpr int kBuiltinAuthenticate = 1;
inline constexpr char kBuiltinNames[2][15] = {"Authentication", "Authenticate"};

// Handles one request for method `method` (0 or 1).
void builtin_request(int method, CipherRequest* request);
// Forgets the keys and stream states of both slots.
void builtin_reset();
