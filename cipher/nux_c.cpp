// nux_c.so: the cipher module of nux32. It supplies "GOST v1.01": GOST
// 28147-89 in counter mode, a random nonce carried in each stream's first
// block, and a keyed BLAKE2b tag in every block, so a wrong key or any
// changed bit is refused.
#include <sodium.h>

#include <cstring>

#include "gost.h"
#include "protect/cipher_request.h"

namespace {

// Ten characters plus the terminating zero, so sizeof is 11 and the bare name is sizeof - 1.
constexpr char kMethod[] = "GOST v1.01";
constexpr uint32_t kNonceSize = 8;
constexpr uint32_t kTagSize = 16;
constexpr uint32_t kKeySize = 16;

enum Result : int32_t {
    kOk = 0,
    kBadRequest = -1,
    kNoKey = -2,
    kTooShort = -3,
    kBadTag = -4,
    kNoRoom = -5,
    kNoStream = -6,
    kNoMethod = -7,
};

// The position in one direction's stream. Writer and reader must advance index and counter alike,
// since index enters the tag and counter selects the pad; a skipped or reordered block therefore
// fails its tag.
struct Stream {
    bool open = false;
    uint64_t nonce = 0;
    uint32_t index = 0;    // blocks so far
    uint64_t counter = 0;  // 8-byte units so far
};

struct Slot {
    bool keyed = false;
    GostKey cipher{};
    uint8_t tag_key[32] = {};
    Stream write, read;
};

Slot g_slots[2];

// Takes exactly 32 lowercase hex digits followed by a zero byte, so capacity must be at least 33.
// Uppercase digits are refused.
bool hex_key(const uint8_t* text, uint32_t capacity, uint8_t key[kKeySize]) {
    if (text == nullptr || capacity < 2 * kKeySize + 1 || text[2 * kKeySize] != 0) return false;
    for (uint32_t i = 0; i < 2 * kKeySize; ++i) {
        const uint8_t c = text[i];
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            return false;
        }
        // The even digit overwrites the whole byte and the odd one fills its low half: "a7" gives
        // 0xA0, then 0xA7.
        key[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? v << 4 : key[i / 2] | v);
    }
    return true;
}

// The cipher and tag keys, each a BLAKE2b of its own label keyed with K.
int32_t set_password(Slot& slot, const CipherRequest& r) {
    uint8_t key[kKeySize];
    // A malformed key returns before the slot is touched, so the earlier key and open streams stay
    // in use.
    if (!hex_key(r.buffer, r.capacity, key)) return kBadRequest;
    uint8_t cipher_key[32];
    static const char kCipherLabel[] = "nux_c GOST v1.01 cipher";
    static const char kTagLabel[] = "nux_c GOST v1.01 tag";
    crypto_generichash(cipher_key, sizeof cipher_key, reinterpret_cast<const uint8_t*>(kCipherLabel),
                       sizeof kCipherLabel - 1, key, sizeof key);
    crypto_generichash(slot.tag_key, sizeof slot.tag_key, reinterpret_cast<const uint8_t*>(kTagLabel),
                       sizeof kTagLabel - 1, key, sizeof key);
    slot.cipher = gost_key(cipher_key);
    sodium_memzero(cipher_key, sizeof cipher_key);
    sodium_memzero(key, sizeof key);
    slot.keyed = true;
    // Both streams close with the key change, so the next block each way must carry CIPHER_FIRST.
    slot.write = Stream{};
    slot.read = Stream{};
    return kOk;
}

// XOR with the pad both enciphers and deciphers. A partial unit still uses up a counter value: 10
// bytes take two, and the last 6 pad bytes are dropped. The reader must therefore split the stream
// into the same blocks as the writer.
void counter_mode(const Slot& slot, Stream& s, uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; i += 8) {
        const uint64_t pad = gost_encrypt(slot.cipher, s.nonce + s.counter++);
        for (uint32_t j = 0; j < 8 && i + j < count; ++j) bytes[i + j] ^= static_cast<uint8_t>(pad >> (8 * j));
    }
}

void tag(const Slot& slot, const Stream& s, uint32_t flags, const uint8_t* data, uint32_t count,
         uint8_t out[kTagSize]) {
    uint8_t head[13];
    for (int i = 0; i < 8; ++i) head[i] = static_cast<uint8_t>(s.nonce >> (8 * i));
    for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<uint8_t>(s.index >> (8 * i));
    // Only these two flags are bound into the tag, so CIPHER_NO_NONCE on the writing side need not
    // be repeated when reading.
    head[12] = static_cast<uint8_t>(flags & (CIPHER_FIRST | CIPHER_LAST));
    crypto_generichash_state state;
    crypto_generichash_init(&state, slot.tag_key, sizeof slot.tag_key, kTagSize);
    crypto_generichash_update(&state, head, sizeof head);
    crypto_generichash_update(&state, data, count);
    crypto_generichash_final(&state, out, kTagSize);
}

int32_t encipher(Slot& slot, CipherRequest& r) {
    const bool first = (r.flags & CIPHER_FIRST) != 0;
    const uint32_t n = r.length;
    const uint32_t extra = kTagSize + (first ? kNonceSize : 0);
    // Testing capacity against extra first keeps the subtraction from wrapping. A first block
    // needs 24 extra bytes, so a 100-byte buffer holds at most 76 of data.
    if (r.capacity < extra || n > r.capacity - extra) return kNoRoom;
    Stream& s = slot.write;
    if (first) {
        s = Stream{};
        s.open = true;
        // With CIPHER_NO_NONCE the nonce stays at the zero set by the reset. Otherwise the
        // caller's two words are mixed into random bytes by XOR, and the result is what the block
        // carries.
        if ((r.flags & CIPHER_NO_NONCE) == 0) {
            randombytes_buf(&s.nonce, sizeof s.nonce);
            s.nonce ^= static_cast<uint64_t>(r.nonce_high) << 32 | r.nonce_low;
        }
    } else if (!s.open) {
        return kNoStream;
    }
    counter_mode(slot, s, r.buffer, n);
    uint32_t end = n;
    if (first) {
        for (uint32_t i = 0; i < kNonceSize; ++i) r.buffer[end + i] = static_cast<uint8_t>(s.nonce >> (8 * i));
        end += kNonceSize;
    }
    // The tag covers the enciphered bytes and, in a first block, the nonce. It is made before
    // index advances, because decipher checks it at the same count.
    tag(slot, s, r.flags, r.buffer, end, r.buffer + end);
    ++s.index;
    if ((r.flags & CIPHER_LAST) != 0) s.open = false;
    r.result_length = end + kTagSize;
    return kOk;
}

int32_t decipher(Slot& slot, CipherRequest& r) {
    const bool first = (r.flags & CIPHER_FIRST) != 0;
    const uint32_t n = r.length;
    const uint32_t extra = kTagSize + (first ? kNonceSize : 0);
    if (n > r.capacity) return kBadRequest;
    if (n < extra) return kTooShort;
    Stream& s = slot.read;
    // Everything before the tag. In a first block of 124 bytes, data is 108, the nonce starts at
    // 100 and plain is 100.
    const uint32_t data = n - kTagSize;
    if (first) {
        s = Stream{};
        for (uint32_t i = 0; i < kNonceSize; ++i)
            s.nonce |= static_cast<uint64_t>(r.buffer[data - kNonceSize + i]) << (8 * i);
        s.open = true;
    } else if (!s.open) {
        return kNoStream;
    }
    uint8_t expected[kTagSize];
    tag(slot, s, r.flags, r.buffer, data, expected);
    // The check comes before deciphering, so on a mismatch the buffer is unchanged. The stream
    // closes too, and later blocks get kNoStream until one with CIPHER_FIRST arrives.
    if (sodium_memcmp(expected, r.buffer + data, kTagSize) != 0) {
        s.open = false;
        return kBadTag;
    }
    const uint32_t plain = n - extra;
    counter_mode(slot, s, r.buffer, plain);
    ++s.index;
    if ((r.flags & CIPHER_LAST) != 0) s.open = false;
    r.result_length = plain;
    return kOk;
}

// Setting a password, asking for the name and selecting a method work without a key; the two data
// operations need one. The slot check keeps the index within g_slots.
int32_t handle(CipherRequest& r) {
    if (r.slot > 1) return kBadRequest;
    Slot& slot = g_slots[r.slot];
    switch (r.operation) {
        case CIPHER_SET_PASSWORD:
            return set_password(slot, r);
        case CIPHER_ENCIPHER:
            if (!slot.keyed) return kNoKey;
            if (r.buffer == nullptr) return kBadRequest;
            return encipher(slot, r);
        case CIPHER_DECIPHER:
            if (!slot.keyed) return kNoKey;
            if (r.buffer == nullptr) return kBadRequest;
            return decipher(slot, r);
        case CIPHER_NAME:
            if (r.buffer == nullptr || r.capacity < sizeof kMethod) return kBadRequest;
            memcpy(r.buffer, kMethod, sizeof kMethod);
            // The terminating zero is copied but not counted, so the length reported is 10.
            r.result_length = sizeof kMethod - 1;
            return kOk;
        case CIPHER_SELECT: {
            // One method: anything else is refused and the current one stays.
            if (r.buffer == nullptr || r.length != sizeof kMethod - 1) return kNoMethod;
            return memcmp(r.buffer, kMethod, r.length) == 0 ? kOk : kNoMethod;
        }
        default:
            return kBadRequest;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void EntryPoint(CipherRequest* request) {
    if (request == nullptr) return;
    // sodium_init returns 1 when it has already run, so calling it for every request is fine and
    // only a negative value is a failure.
    if (sodium_init() < 0) {
        request->result_code = kBadRequest;
        return;
    }
    request->result_code = handle(*request);
}
