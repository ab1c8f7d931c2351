// Fixtures for the virtual-memory, dynamic-array and record-database tests:
// every test gets a freshly started virtual memory. The program's modules up to the dynamic
// arrays are started by hand (after stopping a full start-up left by another
// suite) and stopped again afterwards, so each test sees an empty space.
#pragma once

#include <gtest/gtest.h>

#include "app/startup.h"
#include "memory/darray.h"
#include "memory/extended_memory.h"
#include "memory/heap.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/libstd.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"

class VirtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (lifecycle_module_count() != 0) lifecycle_shutdown();
        for (const Module& m : kStarted) ASSERT_EQ(m.init(), 0);
    }
    void TearDown() override {
        for (int i = kCount - 1; i >= 0; --i) kStarted[i].done();
    }

    // Restarts the virtual memory and the arrays (for settings read at start).
    static void restart_virtual_memory() {
        darray_done();
        virt_done();
        ASSERT_EQ(virt_init(), 0);
        ASSERT_EQ(darray_init(), 0);
    }

  private:
    struct Module {
        int (*init)();
        int (*done)();
    };
    static constexpr Module kStarted[] = {
        {libstd_init, libstd_done},   {strres_init, strres_done},   {bmem_init, bmem_done},
        {coutput_init, coutput_done}, {cstring_init, cstring_done}, {common_init, common_done},
        {emsxms_init, emsxms_done},   {cmnstrm_init, cmnstrm_done}, {strm_init, strm_done},
        {virt_init, virt_done},       {darray_init, darray_done},
    };
    static constexpr int kCount = sizeof kStarted / sizeof kStarted[0];
};

// The same with the record database and its conveniences on top: every test
// starts from a fresh root that no other module holds nodes of.
class RecordDbFixture : public VirtTest {
  protected:
    void SetUp() override {
        VirtTest::SetUp();
        ASSERT_EQ(db_init(), 0);
        ASSERT_EQ(dbex_init(), 0);
    }
    void TearDown() override {
        dbex_done();
        db_done();
        VirtTest::TearDown();
    }
};

// Runs `body` under an error frame; returns the unwinding code that stopped it, or 0.
template <class Body>
int unwind_code(Body&& body) {
    return FRAME_GUARD(body);
}
