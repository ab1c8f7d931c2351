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
#include "started_modules.h"

class FsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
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
