// Fixture for the selection tests: the program's modules are started once per
// executable, every test runs in its own temporary-string scope with the
// switch settings and the translation pairs at their defaults.
#pragma once

#include <gtest/gtest.h>

#include "cli/options.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "started_modules.h"

class SelectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        options_reset();
        error_pending_clear();
        scope_open();
    }
    void TearDown() override {
        scope_close();
        options_reset();
    }
};
