/*
 * Answers cipher requests for the two built-in methods, with one key and two keystream states per
 * slot. The first block of a stream gets a trailer holding a verifier and, for "Authenticate", the
 * keystream's starting state; data and trailer are then scrambled together. Reading undoes this,
 * checks the verifier and takes the starting state from the trailer. Later blocks continue the
 * stored state, so a stream's blocks must come in order and after the password was set.
 */
#include "protect/builtin_cipher.h"

#include <sodium.h>

#include <cstring>

#include "protect/key.h"
#include "runtime/environment.h"
#include "runtime/errors.h"

namespace {

constexpr uint32_t kVerifierSize = 8;
constexpr uint32_t kStateSize = 16;
constexpr uint32_t kKeystreamAddend = 0x6A09E667;

// Writing and reading have separate states, so one slot can serve a stream in each direction
// without disturbing the other.
struct Slot {
    bool keyed = false;
    uint8_t key[kKeySize] = {};
    uint32_t write_state[4] = {};  // the keystream of the stream being written
    uint32_t read_state[4] = {};   // and of the one being read
};
Slot g_slots[2];

// 0x00 becomes 0x5D, then 0x9E; unscramble_byte takes 0x9E back through 0x5D to 0x00.
uint8_t scramble_byte(uint8_t b) {
    return static_cast<uint8_t>((b + 0x5D) & 0xFF) ^ 0xC3;
}
uint8_t unscramble_byte(uint8_t b) {
    return static_cast<uint8_t>(((b ^ 0xC3) - 0x5D) & 0xFF);
}

// Reverses the byte order and substitutes every byte.
void scramble(uint8_t* bytes, uint32_t count) {
    // j drops right after the test, so it names the mirror byte: with 3 bytes, 0 and 2 are swapped
    // and 1 with itself. A count of 0 does nothing.
    for (uint32_t i = 0, j = count; i < j--; ++i) {
        const uint8_t t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
    for (uint32_t i = 0; i < count; ++i) bytes[i] = scramble_byte(bytes[i]);
}
void unscramble(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = unscramble_byte(bytes[i]);
    for (uint32_t i = 0, j = count; i < j--; ++i) {
        const uint8_t t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
}

// XORs bytes with a stream that depends on the state alone, not on the data, so the same call both
// applies and removes it. From four zero words the first byte is XORed with 0, s[2] becomes 1 and
// s[0] becomes 0x6A09E667, so the second byte is XORed with 0x67.
void keystream(uint32_t s[4], uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = s[0];
        switch (x & 7) {
            case 0: s[2] = s[2] + 1; break;
            case 1: s[0] = s[1] ^ x; break;
            case 2: s[0] = s[2] + x; break;
            case 3: s[0] = x - s[3]; break;
            case 4: s[0] = s[2] ^ x; break;
            case 5: s[1] = s[1] - s[3]; break;
            case 6: s[3] = s[3] ^ x; break;
            default: s[0] = (s[1] ^ s[2]) + x; break;
        }
        // Uses x, the value from before the switch, for the top three bits; where the switch left
        // s[0] alone, this is a rotation by 3 plus the constant.
        s[0] = (s[0] >> 3) + ((x & 7) << 29) + kKeystreamAddend;
        bytes[i] ^= static_cast<uint8_t>(x & 0xFF);
    }
}

// Writes the low byte first whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
void state_to_bytes(const uint32_t s[4], uint8_t out[kStateSize]) {
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(s[w] >> (8 * b));
}
void state_from_bytes(const uint8_t in[kStateSize], uint32_t s[4]) {
    for (int w = 0; w < 4; ++w) {
        s[w] = 0;
        for (int b = 0; b < 4; ++b) s[w] |= static_cast<uint32_t>(in[4 * w + b]) << (8 * b);
    }
}

// The first 8 bytes of BLAKE2b keyed with K over the stream's state S (or
// over nothing): proves the key without storing anything derived from it
// alone.
void verifier(const Slot& slot, const uint8_t* state, uint32_t state_size,
              uint8_t out[kVerifierSize]) {
    // 16 bytes is the shortest hash crypto_generichash gives, so it is made in full and then cut
    // to 8.
    uint8_t hash[16];
    crypto_generichash(hash, sizeof hash, state, state_size, slot.key, sizeof slot.key);
    memcpy(out, hash, kVerifierSize);
}

void set_password(Slot& slot, CipherRequest* r) {
    if (sodium_init() < 0) return;
    // The key arrives as hex text; on a refusal the result code stays at the -1 set by
    // builtin_request.
    if (!key_from_hex(reinterpret_cast<const char*>(r->buffer), slot.key)) return;
    slot.keyed = true;
    uint32_t* s = slot.write_state;
    // Only the write state is drawn here; the read state comes from the trailer of the stream
    // being read.
    s[0] = random_value(&s[1]);
    s[2] = random_value(&s[3]);
    r->result_code = 0;
}

void encipher(int method, Slot& slot, CipherRequest* r) {
    const bool authenticate = method == kBuiltinAuthenticate;
    const uint32_t n = r->length;
    if ((r->flags & CIPHER_FIRST) != 0 && (r->flags & CIPHER_NO_NONCE) != 0) {
        // Test data: the key digest stands in the first 16 bytes.
        if (n < kKeySize) return;
        memcpy(r->buffer, slot.key, kKeySize);
    } else if ((r->flags & CIPHER_FIRST) != 0) {
        const uint32_t trailer = kVerifierSize + (authenticate ? kStateSize : 0);
        // Subtracting from the capacity, once it is known to hold the trailer, avoids the overflow
        // that n + trailer could cause.
        if (r->capacity < trailer || n > r->capacity - trailer) return;
        uint8_t state[kStateSize];
        // Copied before the keystream advances, because the reader must start from the same state.
        // With n = 100 the verifier goes to byte 100, the state to byte 108, and the result has
        // 124 bytes; "Authentication" stores no state and gives 108.
        state_to_bytes(slot.write_state, state);
        verifier(slot, state, authenticate ? kStateSize : 0, r->buffer + n);
        if (authenticate) {
            memcpy(r->buffer + n + kVerifierSize, state, kStateSize);
            keystream(slot.write_state, r->buffer, n);
        }
        scramble(r->buffer, n + trailer);
        r->result_length = n + trailer;
        r->result_code = 0;
        return;
    } else if (authenticate && (r->flags & CIPHER_NO_NONCE) == 0) {
        keystream(slot.write_state, r->buffer, n);
    }
    r->result_length = n;
    r->result_code = 0;
}

void decipher(int method, Slot& slot, CipherRequest* r) {
    const bool authenticate = method == kBuiltinAuthenticate;
    const uint32_t n = r->length;
    if (n > r->capacity) return;
    if ((r->flags & CIPHER_FIRST) != 0) {
        const uint32_t trailer = kVerifierSize + (authenticate ? kStateSize : 0);
        if (n < trailer) return;
        // Works in place, so the buffer is already changed when the verifier does not match.
        unscramble(r->buffer, n);
        const uint32_t plain = n - trailer;
        uint8_t expected[kVerifierSize];
        const uint8_t* state = r->buffer + plain + kVerifierSize;
        // Without a stored state the size is 0, and the pointer past the data is not read.
        verifier(slot, state, authenticate ? kStateSize : 0, expected);
        if (sodium_memcmp(expected, r->buffer + plain, kVerifierSize) != 0) return;
        if (authenticate) {
            state_from_bytes(state, slot.read_state);
            keystream(slot.read_state, r->buffer, plain);
        }
        r->result_length = plain;
        r->result_code = 0;
        return;
    }
    if (authenticate) keystream(slot.read_state, r->buffer, n);
    r->result_length = n;
    r->result_code = 0;
}

}  // namespace

void builtin_request(int method, CipherRequest* r) {
    NUX_CHECK(method == kBuiltinAuthentication || method == kBuiltinAuthenticate);
    NUX_CHECK(r->slot <= 1);
    Slot& slot = g_slots[r->slot];
    // Set up front, so an early return in the functions below reports failure.
    r->result_code = -1;
    switch (r->operation) {
        case CIPHER_SET_PASSWORD:
            set_password(slot, r);
            return;
        case CIPHER_ENCIPHER:
            NUX_CHECK(slot.keyed);
            encipher(method, slot, r);
            return;
        case CIPHER_DECIPHER:
            NUX_CHECK(slot.keyed);
            decipher(method, slot, r);
            return;
        case CIPHER_NAME:
            NUX_CHECK(r->capacity >= kCipherNameSize);
            // The terminator is copied but not counted: "Authenticate" reports 12.
            memcpy(r->buffer, kBuiltinNames[method], strlen(kBuiltinNames[method]) + 1);
            r->result_length = static_cast<uint32_t>(strlen(kBuiltinNames[method]));
            r->result_code = 0;
            return;
        default:
            NUX_INTERNAL();
    }
}

void builtin_reset() {
    for (Slot& slot : g_slots) {
        // sodium_memzero is not optimized away, as an ordinary clearing could be; the assignment
        // then restores the defaults.
        sodium_memzero(&slot, sizeof slot);
        slot = Slot{};
    }
}
