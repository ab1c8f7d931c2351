#include <gtest/gtest.h>

#include "run_program.h"

TEST(Entry, PrintsBannerAndExitsZero) {
    RunResult r = run_nux({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("NUX32"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}
