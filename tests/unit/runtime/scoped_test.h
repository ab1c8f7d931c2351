// Fixture for tests of the string functions: the program's modules are
// started once, and every test runs inside its own temporary-string scope.
#pragma once

#include <gtest/gtest.h>

#include "runtime/lifecycle.h"
#include "runtime/scope.h"
#include "started_modules.h"

class ScopedTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override { scope_open(); }
    void TearDown() override { scope_close(); }
};

// Death tests of the string functions (every death-test child of the module
// tests starts as a fresh process, see tests/main).
class ScopedDeathTest : public ScopedTest {};
