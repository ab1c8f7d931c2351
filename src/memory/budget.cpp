/*
 * Keeps the memory ceiling and the budget derived from it, and lowers the budget by experiment.
 * budget_configure sets both; probe_memory then opens test blocks of growing size, times scattered
 * page accesses in them and keeps the last size that passed. Configuration has to come first,
 * since the ceiling starts at 0 and a checked probe would then find nothing.
 */
#include "memory/budget.h"

#include "platform/clock.h"
#include "runtime/messages.h"
#include "stream/file_stream.h"
#include "stream/memory_stream.h"
#include "stream/stream.h"

namespace {

constexpr int32_t kPageBytes = 4096;
constexpr int32_t kTestLimitBytes = 16777216;  // no test block of this size or more
constexpr int32_t kLargeBlockBytes = 33554432;
constexpr int32_t kLargeBlockPages = 8192;
constexpr int kStrongTenths = 16;
constexpr int kNormalTenths = 8;
// The smallest size that still shows as 0.1: 103 * 10 / 1024 is 1, while 102 would give 0.
constexpr int32_t kDisplayMinimumKb = 103;
constexpr int32_t kReadStep = 211;
constexpr int32_t kWriteStep = 251;

int32_t g_ceiling_kb = 0;
bool g_check = true;
uint32_t g_budget_bytes = 0;

int open_memory(Stream** out, int32_t size) {
    return mem_open(out, size, FILE_CREATE);
}

BudgetStreamOpener g_opener = open_memory;
uint32_t (*g_clock)() = plat_ticks_ms;

// Tenths of a second since `start`.
uint32_t tenths_since(uint32_t start) {
    // Unsigned subtraction stays right when the millisecond counter wraps around.
    return (g_clock() - start) / 100;
}

}  // namespace

void budget_configure(long limit_kb, int check) {
    if (limit_kb < 0) limit_kb = 0;
    if (limit_kb > kBudgetCeilingMaxKb) limit_kb = kBudgetCeilingMaxKb;
    g_ceiling_kb = static_cast<int32_t>(limit_kb);
    g_budget_bytes = static_cast<uint32_t>(g_ceiling_kb) * 1024;
    if (check >= 0) g_check = check != 0;
}

uint32_t budget_bytes() {
    return g_budget_bytes;
}
int32_t budget_ceiling_kb() {
    return g_ceiling_kb;
}
bool budget_check_memory() {
    return g_check;
}

bool budget_touch_test(Stream* stream, int32_t size, int tenths) {
    // A partial last page is left out, and blocks above 32 MB are touched only in their first 8192
    // pages.
    const int32_t pages = size >= kLargeBlockBytes ? kLargeBlockPages : size / kPageBytes;
    int32_t span = 1;
    while (span < pages) span *= 2;
    const uint32_t start = g_clock();
    const uint32_t allowance = static_cast<uint32_t>(tenths);
    int32_t r = 0, w = 0;
    uint8_t bytes[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < span; ++i) {
            // The clock is read every 64 steps. The break ends one pass only, but the next pass
            // checks at its first step and stops too.
            if (i % 64 == 0 && tenths_since(start) > allowance) break;
            // The span is a power of two and both steps are odd, so each walk meets every page
            // number once per pass. Numbers at or above `pages` are skipped: 387 pages use a span
            // of 512.
            r = (r + kReadStep) % span;
            if (r < pages) {
                strm_seek(stream, r * kPageBytes, 0);
                strm_read(stream, bytes, 2, 0);
            }
            w = (w + kWriteStep) % span;
            if (w < pages) {
                strm_seek(stream, w * kPageBytes, 0);
                // Writes what was last read from another page, so the stream's content does not
                // survive the test.
                strm_write(stream, bytes, 2, 0);
            }
        }
    }
    return tenths_since(start) <= allowance;
}

int32_t probe_memory(bool strong) {
    msg_print(2047);
    int32_t result = g_ceiling_kb;
    if (g_check) {
        const int tenths = strong ? kStrongTenths : kNormalTenths;
        result = 0;
        // The normal probe tries every second size: 1024, 2048, 3072, 4096 and 6144.
        for (int i = 0; i < kBudgetProbeSizes; i += strong ? 1 : 2) {
            const int32_t k = kBudgetProbeKb[i];
            if (k > g_ceiling_kb) break;
            // The test block is about one and a half times the candidate: 1024 KB gives 1,588,700
            // bytes.
            const int32_t size = k * 1024 / 66 * 100;
            if (size >= kTestLimitBytes) break;
            Stream* stream = nullptr;
            if (g_opener(&stream, size) != 0) break;
            // A size is rejected only after two slow runs in a row.
            const bool fast =
                budget_touch_test(stream, size, tenths) || budget_touch_test(stream, size, tenths);
            strm_close(stream, 0);
            if (!fast) break;
            result = k;
        }
        g_budget_bytes = static_cast<uint32_t>(result) * 1024;
    }
    // Only the printed figure is raised; the budget and the return value keep the real result.
    const int32_t shown = result < kDisplayMinimumKb ? kDisplayMinimumKb : result;
    msg_print(2049, static_cast<int>(shown / 1024), static_cast<int>(shown * 10 / 1024 % 10));
    return result;
}

void budget_use_opener(BudgetStreamOpener opener) {
    g_opener = opener != nullptr ? opener : open_memory;
}

void budget_use_clock(uint32_t (*clock)()) {
    g_clock = clock != nullptr ? clock : plat_ticks_ms;
}
