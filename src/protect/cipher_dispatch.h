// Cipher dispatch: the selected protection method, built in or supplied by
// the external module nux_c.so, and the requests sent to it.
#pragma once

#include <cstdint>

#include "protect/cipher_request.h"
#include "protect/key.h"

// Method names compare after dropping leading spaces, collapsing runs of
// spaces and folding A-Z.
bool cipher_names_equal(const char* a, const char* b);

// Selects a method: nullptr means DefaultAccessProtection, else
// "Authentication". Names that are not built in load the module. 1070 when
// it cannot be loaded, 1072 when it lacks the method (or the name is longer
// than 15 characters).
void cipher_select(const char* name);
// The current method's name (zero-terminated, at most 15 characters).
void cipher_current_name(char name[kCipherNameSize]);
// True when a built-in method is selected.
bool cipher_builtin();

// Gives K to `slot` (0 or 1).
void cipher_set_key(int slot, const uint8_t key[kKeySize]);
// Enciphers or deciphers in place; returns the resulting length. A negative
// result or an impossible length is 1071 (damaged data when deciphering).
uint32_t cipher_encipher(int slot, uint32_t flags, uint8_t* buffer, uint32_t capacity,
                         uint32_t length);
uint32_t cipher_decipher(int slot, uint32_t flags, uint8_t* buffer, uint32_t capacity,
                         uint32_t length);

// Where the module is loaded from: beside the running program, else the first
// installed library directory that has it (lib/nux32). A name beside the
// program that is there but not trusted is not skipped: it is refused. When
// there is none at all, the name beside the program.
void cipher_module_path(char* buffer, int size);
// Back to "nothing selected" and both slots forgotten; frees the module.
void cipher_reset();
// The SHA-256 of the module this program was built with; a loaded module
// with another digest gets warning 1505. Without it nothing is compared.
void cipher_module_expect(const uint8_t digest[32]);

// Start-up and shut-down of the dispatch: no method selected, no module.
int eload_init();
int eload_done();
