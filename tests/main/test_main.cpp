// Module tests start every death-test child as a fresh process: a forked child
// would share the parent's temporary and swap files and delete them on its
// emergency exit.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
