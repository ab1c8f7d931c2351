#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "memory/unit_heap.h"
#include "memory/virtual_memory.h"
#include "virt_fixture.h"

namespace {

constexpr int32_t kSlabHeader = 1104;
constexpr int32_t kSmallUnits = 485;

// Start of slab i in the space.
int32_t slab_start(int32_t i) {
    return kVirtReserved + i * kVirtSlabSize;
}

using VirtAlloc = VirtTest;

TEST_F(VirtAlloc, SmallBlocksShareASlabInUnitsOf32Bytes) {
    const vaddr a = virt_alloc(1);
    const vaddr b = virt_alloc(1);
    EXPECT_EQ(a, slab_start(0) + kSlabHeader + 4);
    EXPECT_GE(a, 4100);
    EXPECT_EQ(b - a, 32);
    const uint16_t entry = virt_slab_entry(0);
    EXPECT_TRUE(entry & kUnitSmall);
    EXPECT_EQ(entry & kUnitHintMask, kSmallUnits - 2);
    EXPECT_EQ(virt_size(a), 1);
}

TEST_F(VirtAlloc, BlocksFromTheThresholdUpTakeWholeSlabs) {
    // 15,400 user bytes are 15,408 with guards: a whole slab.
    const vaddr big = virt_alloc(15400);
    EXPECT_EQ(big, slab_start(0) + 4);
    EXPECT_EQ(virt_slab_entry(0), kUnitUsed | kUnitFirst | kUnitLast);

    // One byte less goes into the small units of a new slab (482 of 485 units).
    const vaddr small = virt_alloc(15399);
    EXPECT_EQ(small, slab_start(1) + kSlabHeader + 4);
    EXPECT_EQ(virt_slab_entry(1), kUnitUsed | kUnitFirst | kUnitLast | kUnitSmall | 3);

    // A slab with fewer than 16 free units is not tried, even for one unit.
    EXPECT_EQ(virt_alloc(1), slab_start(2) + kSlabHeader + 4);

    // Runs of several slabs.
    const vaddr large = virt_alloc(3 * kVirtSlabSize);  // 4 slabs with the guards
    EXPECT_EQ(large, slab_start(3) + 4);
    EXPECT_EQ(virt_slab_entry(3), kUnitUsed | kUnitFirst);
    EXPECT_EQ(virt_slab_entry(4), kUnitUsed);
    EXPECT_EQ(virt_slab_entry(6), kUnitUsed | kUnitLast);
    EXPECT_EQ(virt_free(large), 0);
    EXPECT_EQ(virt_slab_entry(3), 0);
    EXPECT_EQ(virt_slab_entry(6), 0);
}

// A new space starts with nothing of the old one's slab search left over:
// the slab that held small blocks before is taken whole, and the next small
// block goes to the slab after it.
TEST_F(VirtAlloc, ARestartedSpaceForgetsWhereSmallBlocksWere) {
    for (int i = 0; i < 3 * kSmallUnits; ++i) virt_alloc(1);
    restart_virtual_memory();
    EXPECT_EQ(virt_alloc(15400), slab_start(0) + 4);
    EXPECT_EQ(virt_alloc(1), slab_start(1) + kSlabHeader + 4);
}

TEST_F(VirtAlloc, FreeingReusesTheLowestHoleAndReleasesEmptySlabs) {
    const vaddr a = virt_alloc(24);
    const vaddr b = virt_alloc(24);
    const vaddr c = virt_alloc(24);
    EXPECT_EQ(virt_free(b), 0);
    EXPECT_EQ(virt_alloc(20), b);         // first fit
    EXPECT_EQ(virt_alloc(60), c + 32);    // 68 bytes: three units after c
    EXPECT_EQ(virt_alloc(100), c + 128);  // four units after those

    // A slab whose last block goes is handed back to the top level.
    const vaddr only = virt_alloc(15300);  // 479 units: more than slab 0 has left
    EXPECT_EQ(only, slab_start(1) + kSlabHeader + 4);
    EXPECT_NE(virt_slab_entry(1), 0);
    EXPECT_EQ(virt_free(only), 0);
    EXPECT_EQ(virt_slab_entry(1), 0);
    EXPECT_EQ(virt_alloc(15400), slab_start(1) + 4);

    EXPECT_EQ(virt_free(0), -1);
    EXPECT_EQ(virt_size(a), 24);
}

TEST_F(VirtAlloc, ReallocKeepsTheSmallerContent) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    vaddr block = virt_alloc(5000);
    virt_write(data.data(), block, 5000);

    block = virt_realloc(block, 40000);
    EXPECT_EQ(virt_size(block), 40000);
    std::vector<uint8_t> back(5000);
    virt_read(back.data(), block, 5000);
    EXPECT_EQ(back, data);

    block = virt_realloc(block, 300);
    back.assign(300, 0);
    virt_read(back.data(), block, 300);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 300));
}

TEST_F(VirtAlloc, DamagedGuardWordsAreInternalErrors) {
    struct Case {
        const char* name;
        int32_t offset;  // where a stray write lands, from the block address
        bool free_it;    // checked by virt_free (else by virt_size)
    };
    const Case cases[] = {
        {"tail overwritten", 100, true},
        {"tail overwritten", 100, false},
        {"head overwritten", -4, true},
        {"head overwritten", -4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vaddr block = virt_alloc(100);
        const uint32_t junk = 0;
        EXPECT_EXIT(
            {
                virt_write(&junk, block + c.offset, 4);
                if (c.free_it) {
                    virt_free(block);
                } else {
                    virt_size(block);
                }
            },
            ::testing::ExitedWithCode(10), "Wrong program flow");
    }
}

TEST_F(VirtAlloc, TheSpaceGrowsInStepsAndKeepsWhatWasWrittenAbove64MB) {
    // Two blocks of 40,000,000 bytes do not fit into the first 64 MB.
    const vaddr a = virt_alloc(40'000'000);
    const vaddr b = virt_alloc(40'000'000);
    EXPECT_EQ(virt_space_size(), 2 * kVirtSpaceSize);
    // The second block joins the free slabs at the old end to the new ones.
    const int32_t slabs = (40'000'000 + kVirtGuardBytes + kVirtSlabSize - 1) / kVirtSlabSize;
    EXPECT_EQ(b, a + slabs * kVirtSlabSize);
    EXPECT_GT(static_cast<int64_t>(b) + 40'000'000, kVirtSpaceSize);
    // Small blocks go on filling the lowest holes, below and above the old end.
    std::vector<vaddr> small;
    for (int i = 0; i < 3000; ++i) small.push_back(virt_alloc(100));
    // Patterns at the top of the second block and in every small block go
    // through the swap file (far more pages than stay resident) and back.
    std::vector<uint8_t> page(kVirtPageSize);
    for (int32_t p = 0; p < 1000; ++p) {
        for (int32_t i = 0; i < kVirtPageSize; ++i) page[i] = static_cast<uint8_t>(p * 7 + i);
        virt_write(page.data(), b + 40'000'000 - (p + 1) * kVirtPageSize, kVirtPageSize);
    }
    for (size_t i = 0; i < small.size(); ++i) virt_write(&i, small[i], sizeof i);
    for (int32_t p = 0; p < 1000; ++p) {
        virt_read(page.data(), b + 40'000'000 - (p + 1) * kVirtPageSize, kVirtPageSize);
        for (int32_t i = 0; i < kVirtPageSize; ++i) {
            ASSERT_EQ(page[i], static_cast<uint8_t>(p * 7 + i)) << "page " << p;
        }
    }
    for (size_t i = 0; i < small.size(); ++i) {
        size_t back = 0;
        virt_read(&back, small[i], sizeof back);
        ASSERT_EQ(back, i);
    }
    for (vaddr v : small) EXPECT_EQ(virt_free(v), 0);
    EXPECT_EQ(virt_free(a), 0);
    EXPECT_EQ(virt_free(b), 0);
    // The freed space is reused from the bottom; the space does not shrink.
    EXPECT_EQ(virt_alloc(40'000'000), kVirtReserved + 4);
    EXPECT_EQ(virt_space_size(), 2 * kVirtSpaceSize);
}

TEST_F(VirtAlloc, TheLimitAndAFullSwapDiskStopWith1019) {
    struct Case {
        const char* what;
        int reserve_fault;    // errno of a failing reservation, 0 for none
        int64_t first_block;  // allocated before the one that must fail
        int64_t failing_block;
        int64_t size_after;  // the space after the failure
    };
    const Case cases[] = {
        {"more than the limit at once", 0, 0, kVirtSpaceLimit, kVirtSpaceSize},
        {"the rest of the limit", 0, kVirtSpaceLimit - 200'000'000, 200'000'000, kVirtSpaceLimit},
        {"swap disk full", ENOSPC, 0, 70'000'000, kVirtSpaceSize},
        {"swap quota exceeded", EDQUOT, 20'000'000, 50'000'000, kVirtSpaceSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart_virtual_memory();
        if (c.first_block > 0) {
            ASSERT_NE(virt_alloc(static_cast<int32_t>(c.first_block)), 0);
        }
        virt_set_reserve_fault(c.reserve_fault);
        const int code = unwind_code([&] { virt_alloc(static_cast<int32_t>(c.failing_block)); });
        virt_set_reserve_fault(0);
        EXPECT_EQ(code, UNWIND_VIRTUAL);
        EXPECT_EQ(error_pending_id(), 1019);
        EXPECT_EQ(error_pending_exit_code(), -1);
        error_pending_clear();
        EXPECT_EQ(virt_space_size(), c.size_after);
        // What fits in the space as it is still works.
        EXPECT_NE(virt_alloc(1000), 0);
    }
}

TEST_F(VirtAlloc, UsageCheckFailsFrom27515000Bytes) {
    struct Case {
        int64_t high_water;
        int expected_code;
    };
    const Case cases[] = {{27'514'999, 0}, {27'515'000, UNWIND_VIRTUAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.high_water);
        restart_virtual_memory();
        // One whole-slab block at the bottom of the space ends at the mark.
        const vaddr block = virt_alloc(static_cast<int32_t>(c.high_water - kVirtReserved - 8));
        ASSERT_EQ(block, kVirtReserved + 4);
        ASSERT_EQ(virt_high_water(), c.high_water);
        EXPECT_EQ(unwind_code([] { virt_check_usage(); }), c.expected_code);
        if (c.expected_code != 0) {
            EXPECT_EQ(error_pending_id(), 1019);
        }
        error_pending_clear();
    }
}

TEST_F(VirtAlloc, MisuseIsAnInternalError) {
    EXPECT_EXIT(virt_alloc(0), ::testing::ExitedWithCode(10), "Wrong program flow");
    EXPECT_EXIT(virt_free(-8), ::testing::ExitedWithCode(10), "Wrong program flow");
    uint8_t byte = 0;
    EXPECT_EXIT(virt_read(&byte, -1, 1), ::testing::ExitedWithCode(10), "Wrong program flow");
    EXPECT_EXIT(virt_write(&byte, 5000, 0), ::testing::ExitedWithCode(10), "Wrong program flow");
}

}  // namespace
