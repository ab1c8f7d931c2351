// libFuzzer target: the framing reader and the engine decoder over arbitrary
// stored bytes. Every input must end either normally or with "Bad data to
// decompress" (unwinding code 5); anything else aborts. An internal error
// ends the process with exit code 10, a crash, hang or sanitizer report is
// caught by libFuzzer. A malloc hook also checks that one decoding never has
// more memory live than the window its engine header announces allows.
//
// Input layout: byte 0 chooses how the stored bytes are fed (piece size) and
// whether a primer is fed first (only to streams without the word dictionary);
// the rest is the stored stream.
#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "runtime/errors.h"
#include "runtime/frame.h"

namespace {

size_t g_live = 0;
size_t g_peak = 0;
bool g_counting = false;

void on_malloc(const volatile void*, size_t size) {
    if (!g_counting) return;
    g_live += size;
    if (g_live > g_peak) g_peak = g_live;
}

void on_free(const volatile void* block) {
    if (!g_counting || block == nullptr) return;
    const size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(block));
    g_live = size > g_live ? 0 : g_live - size;
}

// The most memory one decoder may hold for a window value from the header:
// its window units (in memory or in the spill store, 4096 bytes a unit, each
// counted twice for a unit cached while spilled) plus fixed buffers, the
// dictionary and the framing's block buffer.
size_t allowed_bytes(const uint8_t* stored, size_t size) {
    constexpr size_t kFixed = 1024 * 1024;
    uint32_t value = 0x4000;  // unknown header: the largest a header may announce
    // Signature, block head, then the engine header's window value at bytes 2..3.
    if (size >= 6 + 3 + 4) value = stored[6 + 3 + 2] | stored[6 + 3 + 3] << 8;
    if (value > 0x4000) value = 0x4000;
    const size_t units = ((size_t{value} << 10) >> 11) + 10;
    return 2 * units * 4096 + kFixed;
}

void consume(void*, const uint8_t*, uint32_t, uint16_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lifecycle_startup();
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    const uint8_t mode = data[0];
    const uint8_t* stored = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    const uint32_t piece = (mode & 0x3F) == 0 ? length + 1 : (mode & 0x3F) * 61u;
    static const char kPrimer[] = "hello world, the previous version of a file\r\n";

    error_pending_clear();
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    const int code = FRAME_GUARD([&] {
        const uint32_t first = length < 4096 ? length : 4096;
        const int opened = exen_decoder_open(stored, first, consume, nullptr);
        if (opened < 0) exen_open_fail(opened);
        // A primer with the word dictionary needs the encoder's symbol layer,
        // which is not part of this target: prime only dictionary-free streams.
        if ((mode & 0x40) && (stored[6 + 3 + 4] & 1) != 0) {
            exen_decoder_primer(kPrimer, sizeof kPrimer - 1);
        }
        for (uint32_t at = 0; at < length; at += piece) {
            const uint32_t left = length - at;
            exen_decoder_feed(stored + at, left < piece ? left : piece);
        }
        exen_decoder_close(false);
    });
    if (code != 0 && engine_decoder_is_open()) exen_decoder_close(true);
    g_counting = false;

    if (code != 0 && code != UNWIND_DAMAGED) {
        fprintf(stderr, "unexpected unwinding code %d: %s\n", code, error_pending(true));
        abort();
    }
    if (code == UNWIND_DAMAGED && error_pending_id() != 1020) {
        fprintf(stderr, "damaged data reported as message %d\n", error_pending_id());
        abort();
    }
    if (g_peak > allowed_bytes(stored, length)) {
        fprintf(stderr, "decoding held %zu bytes, more than its header allows\n", g_peak);
        abort();
    }
    return 0;
}
