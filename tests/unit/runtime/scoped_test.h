// Fixture for tests of the string functions: the program's modules are
// started once, and every test runs inside its own temporary-string scope.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/lifecycle.h"
#include "runtime/scope.h"

class ScopedTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (lifecycle_module_count() == 0) lifecycle_startup();
    }
    void SetUp() override { scope_open(); }
    void TearDown() override { scope_close(); }
};

// Death tests run in a freshly started process, so that the cleanup of one
// dying child cannot touch files (such as the swap file) of the others.
class ScopedDeathTest : public ScopedTest {
  protected:
    void SetUp() override {
        style_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ScopedTest::SetUp();
    }
    void TearDown() override {
        ScopedTest::TearDown();
        GTEST_FLAG_SET(death_test_style, style_);
    }

  private:
    std::string style_;
};
