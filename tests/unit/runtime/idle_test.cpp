// The idle-callback table and how often idle_tick runs the callbacks.
#include "runtime/idle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint32_t g_now = 0;
uint32_t fake_clock() {
    return g_now;
}

std::string g_calls;
void call_a() {
    g_calls += 'A';
}
void call_b() {
    g_calls += 'B';
}
void call_c() {
    g_calls += 'C';
}
void call_once() {
    g_calls += '1';
    idle_register(call_once, false);
}

class IdleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        idle_clear();
        idle_use_clock(fake_clock);
        g_now = 1000;
        g_calls.clear();
    }
    void TearDown() override {
        idle_clear();
        idle_use_clock(nullptr);
    }
    // Ticks until the callbacks run; the number of ticks it took (0 when not within `limit`).
    static int ticks_until_run(int limit) {
        const size_t before = g_calls.size();
        for (int i = 1; i <= limit; ++i) {
            idle_tick(false);
            if (g_calls.size() != before) return i;
        }
        return 0;
    }
};

TEST_F(IdleTest, FrequentTicksBackOffAndSlowOnesCatchUp) {
    idle_register(call_a, true);
    EXPECT_EQ(ticks_until_run(1), 1);  // the first tick runs
    // Ticks within 49 ms of the last run double the wait (thresholds 1, 3, 7, 15).
    EXPECT_EQ(ticks_until_run(12), 0);
    g_now += 50;
    EXPECT_EQ(ticks_until_run(100), 15);
    // The run divides the wait by 8 (15 -> 1); 49 ms later is still too soon.
    g_now += 49;
    EXPECT_EQ(ticks_until_run(1), 0);  // backs off to 3
    g_now += 1;
    EXPECT_EQ(ticks_until_run(100), 3);
    EXPECT_EQ(g_calls, "AAA");
}

TEST_F(IdleTest, ResetAndRegistrationRestartThePacing) {
    for (bool by_register : {false, true}) {
        SCOPED_TRACE(by_register ? "registration" : "reset tick");
        idle_clear();
        g_calls.clear();
        idle_register(call_a, true);
        ticks_until_run(1);
        ticks_until_run(1000);  // back off far
        g_now += 100;
        if (by_register) {
            idle_register(call_b, true);
        } else {
            idle_tick(true);
        }
        EXPECT_EQ(ticks_until_run(1), 1);
    }
}

TEST_F(IdleTest, CallbacksRunInSlotOrderAndMayRemoveThemselves) {
    idle_register(call_a, true);
    idle_register(call_once, true);
    idle_register(call_c, true);
    ticks_until_run(1);
    EXPECT_EQ(g_calls, "A1C");
    EXPECT_FALSE(idle_registered(call_once));
    idle_register(call_b, true);  // takes the freed slot
    g_now += 100;
    ticks_until_run(1);
    EXPECT_EQ(g_calls, "A1CABC");
    idle_tick(false);  // no callbacks run without time passing
    EXPECT_EQ(g_calls, "A1CABC");
}

TEST_F(IdleTest, TableMisuseIsInternal) {
    EXPECT_EXIT(
        {
            for (int i = 0; i < 8; ++i) idle_register(call_a, true);
            idle_register(call_b, true);
        },
        ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(
        {
            idle_register(call_a, true);
            idle_register(call_b, false);
        },
        ::testing::ExitedWithCode(10), "");
}

}  // namespace
