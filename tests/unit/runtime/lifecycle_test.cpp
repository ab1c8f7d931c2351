/*
 * Checks that the modules can be started, stopped and started again, that entering a module twice
 * ends the process, and that a guard block reveals a changed byte. Module start-up happens inside
 * death-test children, which leaves the module state of the test process itself untouched.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/guard.h"

// Every module's done clears what its init set, so a second start-up after a
// shut-down succeeds; a module left started would make its init fail.
TEST(Lifecycle, ShutDownStopsEveryStartedModule) {
    EXPECT_EXIT(
        {
            lifecycle_startup();
            const int started = lifecycle_module_count();
            lifecycle_shutdown();
            const int after = lifecycle_module_count();
            lifecycle_startup();
            _exit(started > 0 && after == 0 && lifecycle_module_count() == started ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The first MODULE_ENTER sets the flag; the second finds it set and exits with code 10.
TEST(Lifecycle, StartingTwiceIsWrongProgramFlow) {
    EXPECT_EXIT(
        {
            lifecycle_startup();
            bool started = false;
            MODULE_ENTER(started);
            MODULE_ENTER(started);
        },
        ::testing::ExitedWithCode(10),
        "Wrong program flow detected at \\(runtime/lifecycle_test|.*lifecycle_test.cpp,");
}

TEST(GuardBlock, DamageIsReportedWithTheCheckingLine) {
    uint8_t block[16];
    guard_fill(block, sizeof block);
    // The pattern depends on the position: block[0] is 1 ^ 0x55 = 0x54 and block[15] is 16 ^ 0x55
    // = 0x45. Flipping one bit of the last byte below makes it 0x44, which must be enough to fail
    // the check.
    for (size_t i = 0; i < sizeof block; ++i) EXPECT_EQ(block[i], ((i + 1) ^ 0x55));
    GUARD_CHECK(block);  // intact: passes
    EXPECT_EXIT(
        {
            lifecycle_startup();
            block[15] ^= 1;
            GUARD_CHECK(block);
        },
        ::testing::ExitedWithCode(10),
        "Internal at \\(.*lifecycle_test.cpp,[0-9]+\\)\\.\n\t\tPossibly conflict with hardware");
}
