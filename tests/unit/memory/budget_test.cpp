/*
 * Tests how the compression memory budget is configured and probed, with the probe's stream opener
 * and clock replaced. The opener notes each size asked for and can refuse from a given size on,
 * and the clock advances by a set step per reading, so a test decides how much memory there is and
 * how slow it seems. Both work through globals that SetUp resets before the probe runs.
 */
#include "memory/budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/lifecycle.h"
#include "started_modules.h"
#include "stream/file_stream.h"
#include "stream/memory_stream.h"
#include "stream/stream.h"

namespace {

// What the probe asked for, and where memory "runs out".
std::vector<int32_t> g_sizes;
int32_t g_fail_from = 0;  // 0: never
uint32_t g_now = 0;
uint32_t g_step = 0;  // added to the clock on every reading

int recording_opener(Stream** out, int32_t size) {
    // Noted before the refusal, so a size that fails also appears among those tried.
    g_sizes.push_back(size);
    if (g_fail_from != 0 && size >= g_fail_from) return -1;
    return mem_open(out, size, FILE_CREATE);
}

uint32_t test_clock() {
    // With a step of 0 time stands still and no allowance can run out.
    g_now += g_step;
    return g_now;
}

// Stream size the probe asks for when trying a budget of `kb`: the budget is 66 percent of it.
// Dividing first matters for the exact comparison: 1024 gives 15887 * 100 = 1588700, while
// multiplying first would give 1588751.
int32_t test_size(int32_t kb) {
    return kb * 1024 / 66 * 100;
}

class Budget : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        g_sizes.clear();
        g_fail_from = 0;
        g_step = 0;
        budget_use_opener(recording_opener);
        budget_use_clock(test_clock);
    }
    // Opener, clock and configuration outlive the test object, so they are reset here for whatever
    // runs next.
    void TearDown() override {
        budget_use_opener(nullptr);
        budget_use_clock(nullptr);
        budget_configure(0, 1);
    }
    // Runs the probe; returns what it printed.
    static std::string probe(bool strong) {
        testing::internal::CaptureStdout();
        probe_memory(strong);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Budget, ConfigurationClampsTheCeiling) {
    struct Case {
        long limit;
        int32_t ceiling;
    };
    for (const Case& c : {Case{0, 0}, Case{6400, 6400}, Case{16384, 16384}, Case{16385, 16384},
                          Case{1000000, 16384}, Case{-5, 0}}) {
        SCOPED_TRACE(c.limit);
        budget_configure(c.limit, 1);
        EXPECT_EQ(budget_ceiling_kb(), c.ceiling);
        EXPECT_EQ(budget_bytes(), static_cast<uint32_t>(c.ceiling) * 1024);
    }
    // These calls build on each other: the -1 must follow the 0 to show that a negative value
    // leaves the check switched off.
    budget_configure(100, 0);
    EXPECT_FALSE(budget_check_memory());
    budget_configure(100, -1);  // unchanged
    EXPECT_FALSE(budget_check_memory());
    budget_configure(100, 1);
    EXPECT_TRUE(budget_check_memory());
}

TEST_F(Budget, ProbeWalksTheCandidateSizes) {
    struct Case {
        const char* name;
        long ceiling;
        int check;
        bool strong;
        int32_t fail_from_kb;  // memory unavailable from this size on
        uint32_t clock_step;   // milliseconds per clock reading
        std::vector<int32_t> tried_kb;
        uint32_t budget_kb;
        const char* shown;
    };
    // A strong probe also tries the half steps 1536 and 2560. Sizes above the ceiling are not
    // tried, and the last one that passed becomes the budget: when 2048 is refused, 1536 stays.
    // Without the check the ceiling is taken unprobed. The display has one decimal, 6400 / 1024 =
    // 6.25 showing as 6.2, and a budget of 0 shows as 0.1M.
    const Case cases[] = {
        {"check off", 6400, 0, true, 0, 0, {}, 6400, "6.2M"},
        {"ceiling 0", 0, 1, true, 0, 0, {}, 0, "0.1M"},
        {"strong", 3000, 1, true, 0, 0, {1024, 1536, 2048, 2560}, 2560, "2.5M"},
        {"normal", 3000, 1, false, 0, 0, {1024, 2048}, 2048, "2.0M"},
        {"all sizes", 16384, 1, false, 0, 0, {1024, 2048, 3072, 4096, 6144}, 6144, "6.0M"},
        {"memory runs out", 8192, 1, true, 2048, 0, {1024, 1536, 2048}, 1536, "1.5M"},
        // Every touch test takes too long (run twice), so nothing is kept.
        {"too slow", 8192, 1, true, 0, 1000, {1024}, 0, "0.1M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_sizes.clear();
        // The opener compares stream sizes, not budgets, so the limit is converted the same way.
        g_fail_from = c.fail_from_kb != 0 ? test_size(c.fail_from_kb) : 0;
        g_step = c.clock_step;
        budget_configure(c.ceiling, c.check);
        const std::string shown = probe(c.strong);
        std::vector<int32_t> expected;
        for (int32_t kb : c.tried_kb) expected.push_back(test_size(kb));
        EXPECT_EQ(g_sizes, expected);
        EXPECT_EQ(budget_bytes(), c.budget_kb * 1024);
        EXPECT_EQ(shown, std::string("Using up to ") + c.shown + " for compression\n");
    }
}

TEST_F(Budget, TouchTestPassesWithinItsAllowanceOnly) {
    Stream* stream = nullptr;
    // Forty blocks of 4096 bytes and a partial one, so the size is no multiple of the block.
    const int32_t size = 40 * 4096 + 100;
    ASSERT_EQ(mem_open(&stream, size, FILE_CREATE), 0);
    g_step = 0;
    EXPECT_TRUE(budget_touch_test(stream, size, 8));
    g_step = 500;  // half a second per reading: the allowance runs out
    EXPECT_FALSE(budget_touch_test(stream, size, 8));
    // The touch test leaves the stream open whether it passes or fails; closing it is up to the
    // caller.
    strm_close(stream, 0);
}

}  // namespace
