// The progress counter: the done share of one item, item look-up, the
// precision chosen by job size, and the paced redraw of the percentage.
#include "ui/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "output_capture.h"
#include "runtime/idle.h"
#include "runtime/scope.h"
#include "started_modules.h"
#include "ui/notify.h"

namespace {

uint32_t g_now = 0;
uint32_t fake_clock() {
    return g_now;
}

class CounterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    // Other suites of this program start the console themselves.
    static void TearDownTestSuite() { lifecycle_shutdown(); }
    void SetUp() override {
        idle_clear();
        idle_use_clock(fake_clock);
        g_now = 10000;
    }
    void TearDown() override {
        idle_clear();
        idle_use_clock(nullptr);
    }
    // Lets the idle callbacks run at `ms` on the fake clock.
    static void idle_at(uint32_t ms) {
        idle_tick(true);  // forget the pacing left by the streams' own ticks
        g_now = ms;
        idle_tick(false);
    }
};

TEST(CounterProgress, ItemCountsUpTo90PercentThenApproachesItsWeight) {
    EXPECT_EQ(counter_progress(5, 0), 0u);
    EXPECT_EQ(counter_progress(0, 1000), 0u);
    EXPECT_EQ(counter_progress(500, 1000), 450u);
    EXPECT_EQ(counter_progress(1000, 1000), 900u);
    for (uint32_t b : {1u, 7u, 1000u, 30000u, 30001u, 100000u}) {
        SCOPED_TRACE(b);
        uint32_t previous = 0;
        // From nothing done to an overrun of 40 times the estimate.
        for (uint64_t a = 0; a <= 40ull * b; a += b / 50 + 1) {
            const uint32_t share = counter_progress(static_cast<uint32_t>(a), b);
            ASSERT_LT(share, b) << "a=" << a;
            ASSERT_GE(share, previous) << "a=" << a;
            previous = share;
        }
        // A huge overrun still stays below the item's weight.
        EXPECT_LT(counter_progress(UINT32_MAX, b), b);
        if (b >= 1000) {
            EXPECT_GT(counter_progress(UINT32_MAX, b), b - b / 50);
        }
    }
}

TEST_F(CounterTest, ItemsAreKeyedByNumberAndName) {
    ScopeGuard scope;
    Counter* counter = counter_create();
    counter_add(counter, "A-New", 1, 100, 0);
    counter_add(counter, "A-New", 2, 200, 0);
    counter_add(counter, "A-New", 2, 100, 0);  // registering again adds
    counter_add(counter, "B-Old", 1, 0, 0);    // nothing to do: not stored
    counter_start(counter);
    EXPECT_EQ(counter_step(counter, "A-New", 2, COUNTER_BEGIN), 0);
    EXPECT_EQ(counter_step(counter, "A-New", 2, COUNTER_END), 7500);
    // An unknown item carries no weight.
    EXPECT_EQ(counter_step(counter, "B-Old", 1, COUNTER_BEGIN), 7500);
    EXPECT_EQ(counter_step(counter, "B-Old", 1, COUNTER_END), 7500);
    EXPECT_EQ(counter_step(counter, "A-New", 1, COUNTER_BEGIN), 7500);
    EXPECT_EQ(counter_step(counter, "A-New", 1, COUNTER_END), 10000);
    counter_stop(counter);
    counter_free(counter);
}

TEST_F(CounterTest, BothSidesOfAnItemCount) {
    ScopeGuard scope;
    Counter* counter = counter_create();
    counter_add(counter, "x", 1, 300, 100);  // compressed, then tested
    counter_add(counter, "x", 2, 0, 600);    // only tested
    counter_start(counter);
    counter_step(counter, "x", 1, COUNTER_BEGIN);
    EXPECT_EQ(counter_step(counter, "x", 1, COUNTER_END), 4000);
    counter_free(counter);  // frees an active counter too
    Counter* next = counter_create();
    counter_start(next);  // no counter is active any more
    counter_free(next);
}

// A job of two equal items; after the first one the job is half done. The
// percentage drawn on the terminal shows how many decimals the size allows.
TEST_F(CounterTest, PrecisionFollowsTheJobSize) {
    struct Case {
        uint32_t total;
        const char* drawn;
    };
    const Case cases[] = {
        {1u << 20, "   50%"},        // 1 MB: whole percents
        {10u << 20, "   50.0%"},     // 10 MB: one decimal
        {200u << 20, "   50.00%"},   // 200 MB: two decimals
        {100000, "   50%"},          // small jobs are not shifted at all
        {4000000000u, "   50.00%"},  // near the 32-bit limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        ScopeGuard scope;
        OutputCapture capture(OutputCapture::terminal);
        Counter* counter = counter_create();
        counter_add(counter, "f", 1, c.total / 2, 0);
        counter_add(counter, "f", 2, c.total / 2, 0);
        counter_start(counter);
        counter_step(counter, "f", 1, COUNTER_BEGIN);
        counter_step(counter, "f", 1, COUNTER_END);
        counter_step(counter, "f", 2, COUNTER_BEGIN);
        note_item("Adding  f2");
        capture.take();
        idle_at(g_now + 1000);
        const std::string out = capture.take();
        EXPECT_EQ(out, std::string("\b\b\b\b\b\b      \b\b\b\b\b\b") + c.drawn) << out;
        counter_free(counter);
    }
}

TEST_F(CounterTest, PercentageIsRedrawnAtMostEvery500Ms) {
    ScopeGuard scope;
    OutputCapture capture(OutputCapture::terminal);
    Counter* counter = counter_create();
    for (uint32_t n = 1; n <= 4; ++n) counter_add(counter, "f", n, 1000, 0);
    counter_start(counter);
    note_item("Adding  f");
    capture.take();
    idle_at(20000);  // the first update comes at once
    EXPECT_NE(capture.take().find("  0%"), std::string::npos);
    counter_step(counter, "f", 1, COUNTER_BEGIN);
    counter_step(counter, "f", 1, COUNTER_END);
    idle_at(20100);
    idle_at(20450);
    EXPECT_EQ(capture.take(), "");
    idle_at(20500);
    EXPECT_NE(capture.take().find(" 25%"), std::string::npos);
    counter_stop(counter);
    idle_at(30000);
    EXPECT_EQ(capture.take(), "");
    counter_free(counter);
}

TEST_F(CounterTest, MisuseIsAnInternalError) {
    const std::string internal = "Wrong program flow detected at \\(ui/progress.cpp";
    EXPECT_EXIT(
        {
            Counter* a = counter_create();
            Counter* b = counter_create();
            counter_start(a);
            counter_start(b);
        },
        ::testing::ExitedWithCode(10), internal);
    EXPECT_EXIT(
        {
            Counter* a = counter_create();
            counter_start(a);
            counter_step(a, "x", 1, 4);
        },
        ::testing::ExitedWithCode(10), internal);
    EXPECT_EXIT(
        {
            alignas(16) unsigned char not_a_counter[256] = {};
            counter_add(reinterpret_cast<Counter*>(not_a_counter), "x", 1, 1, 1);
        },
        ::testing::ExitedWithCode(10), internal);
}

}  // namespace
