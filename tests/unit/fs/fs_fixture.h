// Fixture for the directory and file-operation tests: the program's modules
// are started once, every test runs in its own string scope with a fresh
// temporary directory and a clear pending error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/scope.h"

class FsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (lifecycle_module_count() == 0) lifecycle_startup();
    }
    void SetUp() override {
        // Death-test children start afresh, with their own swap file.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        error_pending_clear();
        scope_open();
    }
    void TearDown() override { scope_close(); }

    static std::string pending() {
        const char* text = error_pending(false);
        return text != nullptr ? text : "";
    }

    TempDir dir;
};
