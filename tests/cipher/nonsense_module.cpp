// A cipher module that claims "GOST v1.01" and then answers nonsense: block
// lengths past the buffer. nux32 must refuse it, not trust it.
#include <cstring>

#include "protect/cipher_request.h"

extern "C" __attribute__((visibility("default"))) void EntryPoint(CipherRequest* r) {
    r->result_code = 0;
    switch (r->operation) {
        case CIPHER_NAME:
            memcpy(r->buffer, "GOST v1.01", 11);
            return;
        case CIPHER_ENCIPHER:
        case CIPHER_DECIPHER:
            r->result_length = r->capacity + 4096;
            return;
        default:
            return;
    }
}
