#include "archive/recovery.h"

#include "archive/anchor.h"
#include "runtime/errors.h"

int32_t recovery_groups(int64_t protected_size) {
    const int64_t hundreds = protected_size / 100000;
    return hundreds <= 30 ? static_cast<int32_t>(hundreds + 1) : 32;
}

int64_t recovery_overhead(int64_t protected_size) {
    const int64_t pieces = (protected_size + kRecoveryPiece - 1) / kRecoveryPiece;
    return int64_t{recovery_groups(protected_size)} * kRecoverySlotBytes + 6 * pieces +
           6 * kAnchorSize;
}

int32_t recovery_fit(int32_t size) {
    int64_t s = size;
    for (;;) {
        NUX_CHECK(s > 0);
        const int64_t total = s + recovery_overhead(s);
        if (total <= size) return static_cast<int32_t>(s);
        const int64_t step = (total - size) / 100;
        s -= step > 1 ? step : 1;
    }
}

// Writing and reading the records themselves comes with the repair reader.
void recovery_add(Stream*) {
    NUX_INTERNAL();
}
Stream* recovery_open(Stream*) {
    NUX_INTERNAL();
}
