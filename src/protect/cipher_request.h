// The request record passed to a cipher: the built-in methods and the
// external module nux_c.so (which includes this header) share it. The buffer
// is a real pointer, so the record is 48 bytes on a 64-bit system.
#pragma once

#include <cstdint>

enum CipherOperation : uint32_t {
    CIPHER_SET_PASSWORD = 0,  // buffer: the key as 32 lower-case hex digits, zero-terminated
    CIPHER_ENCIPHER = 1,
    CIPHER_DECIPHER = 2,
    CIPHER_NAME = 3,    // write the current method name (zero-terminated) into 16 bytes
    CIPHER_SELECT = 4,  // select the method named in buffer
};

// Request flags.
inline constexpr uint32_t CIPHER_FIRST = 1;     // first block of a stream
inline constexpr uint32_t CIPHER_LAST = 2;      // last block of a stream
inline constexpr uint32_t CIPHER_NO_NONCE = 4;  // test data: enciphered deterministically

inline constexpr uint32_t kCipherGrowthMax = 512;  // bytes a block may grow by
inline constexpr uint32_t kCipherNameSize = 16;    // name buffer, terminator included

struct CipherRequest {
    uint32_t operation;
    uint32_t slot;      // 0 or 1
    uint32_t capacity;  // bytes available in buffer
    uint32_t length;    // bytes of data in buffer
    uint32_t flags;
    uint32_t reserved0;
    uint8_t* buffer;
    uint32_t nonce_low;
    uint32_t nonce_high;
    uint32_t result_length;  // set by the cipher
    int32_t result_code;     // set by the cipher: 0 success, negative error
    uint32_t reserved;
    uint32_t reserved1;
};
static_assert(sizeof(CipherRequest) == 56);

// The module's single entry point.
extern "C" using CipherEntryPoint = void (*)(CipherRequest* request);
