/*
 * Derives the 16-byte key from password text with libsodium's Argon2id and converts keys to and
 * from lower-case hex. The functions share no state and write only into buffers the caller owns.
 */
#include "protect/key.h"

#include <sodium.h>

#include <cstring>

int key_derive(const char* password, size_t length, uint8_t key[kKeySize]) {
    static_assert(sizeof kKeySalt == crypto_pwhash_SALTBYTES);
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return -1;
    return crypto_pwhash(key, kKeySize, password, length, kKeySalt, kKeyOpsLimit, kKeyMemLimit,
                         crypto_pwhash_ALG_ARGON2ID13) == 0
               ? 0
               : -1;
}

void key_to_hex(const uint8_t key[kKeySize], char hex[2 * kKeySize + 1]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < kKeySize; ++i) {
        hex[2 * i] = kDigits[key[i] >> 4];
        hex[2 * i + 1] = kDigits[key[i] & 15];
    }
    hex[2 * kKeySize] = 0;
}

bool key_from_hex(const char* hex, uint8_t key[kKeySize]) {
    if (hex == nullptr || strlen(hex) != 2 * kKeySize) return false;
    for (int i = 0; i < 2 * kKeySize; ++i) {
        const char c = hex[i];
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            return false;
        }
        // The even digit sets the whole byte and the odd one fills its low half: "4e" gives 0x40,
        // then 0x4e. A false return can leave key partly written.
        if (i % 2 == 0) {
            key[i / 2] = static_cast<uint8_t>(v << 4);
        } else {
            key[i / 2] |= static_cast<uint8_t>(v);
        }
    }
    return true;
}
