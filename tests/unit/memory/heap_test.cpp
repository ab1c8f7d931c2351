/*
 * Tests two allocators: the general heap behind bmem_alloc and the bounded table heap behind
 * bmem_table_alloc. Block layout is checked by reading the bytes around the user pointer, and the
 * release checks by damaging those bytes and expecting exit code 10. The table heap is shared by
 * the tests in one process, so each test must release what it took or the later capacity checks
 * fail. Calls expected to end the process run in child processes and leave the shared heap
 * untouched.
 */
#include "memory/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/errors.h"
#include "runtime/frame.h"

namespace {

// Builds the value byte by byte, lowest byte first, so the result depends on neither the host's
// byte order nor the pointer's alignment.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool all_bytes(const uint8_t* p, size_t count, uint8_t value) {
    for (size_t i = 0; i < count; ++i)
        if (p[i] != value) return false;
    return true;
}

// Fills the table heap with blocks of `size` until it refuses one.
std::vector<void*> fill_table_heap(size_t size) {
    // The loop ends only because the table heap is bounded. Size 0 gives null at once and so an
    // empty list.
    std::vector<void*> blocks;
    while (void* block = bmem_table_alloc(size)) blocks.push_back(block);
    return blocks;
}

void free_table_blocks(std::vector<void*>& blocks) {
    for (void* block : blocks) bmem_table_free(block);
    // Emptying the list keeps the released pointers from being freed a second time.
    blocks.clear();
}

}  // namespace

TEST(Heap, SizeZeroGivesNullAndFreeingNullDoesNothing) {
    EXPECT_EQ(bmem_alloc(0), nullptr);
    EXPECT_EQ(bmem_table_alloc(0), nullptr);
    bmem_free(nullptr);
    bmem_table_free(nullptr);
}

TEST(Heap, GeneralBlockLayout) {
    // 479 and 480 sit on either side of the fill limit: with 32 bytes of overhead they total 511
    // and 512, so only the first is filled with 0xAA.
    for (size_t size : {size_t{1}, size_t{100}, size_t{479}, size_t{480}, size_t{5000}}) {
        SCOPED_TRACE(size);
        auto* user = static_cast<uint8_t*>(bmem_alloc(size));
        ASSERT_NE(user, nullptr);
        // The user data follows a 16-byte header: a 4-byte size word, two 0xFF bytes and ten guard
        // bytes. Another 16 guard bytes follow the data.
        const uint8_t* block = user - 16;
        // The size is stored with a constant added, so size 1 reads back as 0xAABBCCDE.
        EXPECT_EQ(le32(block), static_cast<uint32_t>(size + 0xAABBCCDDu));
        EXPECT_EQ(block[4], 0xFF);
        EXPECT_EQ(block[5], 0xFF);
        EXPECT_TRUE(all_bytes(block + 6, 10, 0xAA));
        EXPECT_TRUE(all_bytes(user + size, 16, 0xAA));
        // Blocks below 512 bytes in total start out filled with 0xAA.
        if (size + 32 < 512) {
            EXPECT_TRUE(all_bytes(user, size, 0xAA));
        }
        // Filling the whole user area before the free shows that it overlaps no guard byte, since
        // the free would otherwise end the process.
        memset(user, 0x5C, size);
        bmem_free(user);
    }
}

TEST(Heap, TableBlockLayoutAndZeroFillOnReuse) {
    for (size_t size : {size_t{1}, size_t{13}, size_t{100}, size_t{4000}}) {
        SCOPED_TRACE(size);
        auto* user = static_cast<uint8_t*>(bmem_table_alloc(size));
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % 16, 0u);
        EXPECT_EQ(le32(user - 4), static_cast<uint32_t>(size + 0xAABBCCDDu));
        // The guard starts directly after the requested size, not after a rounded one: for 13
        // bytes it covers offsets 13 to 16.
        EXPECT_TRUE(all_bytes(user + size, 4, 0xAA));
        EXPECT_TRUE(all_bytes(user, size, 0));
        // Leaves non-zero bytes behind, so that zeros in the next block prove it was cleared on
        // allocation.
        memset(user, 0x77, size);
        bmem_table_free(user);
        // The space just released comes back zeroed.
        auto* again = static_cast<uint8_t*>(bmem_table_alloc(size));
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(all_bytes(again, size, 0));
        bmem_table_free(again);
    }
}

TEST(Heap, OrFailReturnsUsableBlocks) {
    auto* a = static_cast<uint8_t*>(bmem_alloc_or_fail(64));
    auto* b = static_cast<uint8_t*>(bmem_table_alloc_or_fail(64));
    memset(a, 1, 64);
    memset(b, 2, 64);
    bmem_free(a);
    bmem_table_free(b);
}

TEST(Heap, OrFailRaisesMemoryErrorWithExitCodeEight) {
    // The guard catches the raised error and returns its unwind code, so the test goes on and can
    // read the pending id. General and table heap report different ids, 1012 and 1011, with the
    // same exit code.
    EXPECT_EQ(FRAME_GUARD([] { bmem_alloc_or_fail(SIZE_MAX / 2); }), UNWIND_MEMORY);
    EXPECT_EQ(error_pending_id(), 1012);
    EXPECT_EQ(error_pending_exit_code(), 8);

    // The table heap must be full for blocks of this size first, or the request below would
    // succeed.
    std::vector<void*> blocks = fill_table_heap(1000);
    EXPECT_EQ(FRAME_GUARD([] { bmem_table_alloc_or_fail(1000); }), UNWIND_MEMORY);
    EXPECT_EQ(error_pending_id(), 1011);
    EXPECT_EQ(error_pending_exit_code(), 8);
    free_table_blocks(blocks);
}

TEST(Heap, TableHeapNeverHoldsMoreThan64KB) {
    // Even a request for exactly the heap's size fails, since the size word and guard bytes of the
    // block need room as well.
    EXPECT_EQ(bmem_table_alloc(kTableHeapSize), nullptr);
    EXPECT_EQ(bmem_table_alloc(kTableHeapSize + 1), nullptr);

    std::vector<void*> big = fill_table_heap(1000);
    EXPECT_GE(big.size(), 50u);
    EXPECT_LE(big.size() * 1000, kTableHeapSize);

    // Freed space is reused, by a block of the same size or by smaller ones.
    bmem_table_free(big.back());
    big.back() = bmem_table_alloc(1000);
    EXPECT_NE(big.back(), nullptr);
    // The heap was full before one block was released, so its replacement must use up that gap
    // again.
    EXPECT_EQ(bmem_table_alloc(1000), nullptr);
    // This opens a gap of about 1000 bytes for the small blocks; the pop removes the stale pointer
    // before the list is freed below.
    bmem_table_free(big.back());
    big.pop_back();
    std::vector<void*> small = fill_table_heap(8);
    EXPECT_GE(small.size(), 20u);
    EXPECT_LE(big.size() * 1000 + small.size() * 8, kTableHeapSize);
    EXPECT_EQ(bmem_table_alloc(1), nullptr);

    // Once everything is released, neighbours merge into one large block again.
    free_table_blocks(small);
    free_table_blocks(big);
    // The 64 bytes leave room for overhead. A block this large fits only if the free space is in
    // one piece.
    void* whole = bmem_table_alloc(kTableHeapSize - 64);
    EXPECT_NE(whole, nullptr);
    bmem_table_free(whole);
}

TEST(Heap, TableHeapKeepsContentsUnderMixedUse) {
    struct Live {
        uint8_t* data;
        size_t size;
        uint8_t tag;
    };
    std::mt19937 random(12345);
    std::vector<Live> live;
    for (int step = 0; step < 20000; ++step) {
        // Once more than 200 blocks are live a release is forced, so there are never more than
        // 201.
        if (!live.empty() && (random() % 2 == 0 || live.size() > 200)) {
            const size_t i = random() % live.size();
            ASSERT_TRUE(all_bytes(live[i].data, live[i].size, live[i].tag)) << "step " << step;
            bmem_table_free(live[i].data);
            live[i] = live.back();
            live.pop_back();
        } else {
            const size_t size = 1 + (random() % 4 == 0 ? random() % 3000 : random() % 60);
            auto* data = static_cast<uint8_t*>(bmem_table_alloc(size));
            // A refusal is normal when the heap is full or too fragmented, so the step is skipped.
            if (data == nullptr) continue;
            ASSERT_TRUE(all_bytes(data, size, 0)) << "step " << step;
            // Tags run from 1 to 250 and are never 0, so a block wrongly cleared while live is
            // noticed.
            const auto tag = static_cast<uint8_t>(1 + step % 250);
            memset(data, tag, size);
            live.push_back({data, size, tag});
        }
    }
    for (const Live& block : live) {
        ASSERT_TRUE(all_bytes(block.data, block.size, block.tag));
        bmem_table_free(block.data);
    }
    void* whole = bmem_table_alloc(kTableHeapSize - 64);
    EXPECT_NE(whole, nullptr);
    bmem_table_free(whole);
}

// The empty pattern accepts any message, so only the exit code decides. Sizes 100 and 1000 give
// totals of 132 and 1032, one on each side of the 512-byte limit.
TEST(HeapDeath, DamagedOrRepeatedFreeIsInternalError) {
    // Writing one byte past the end, small and large general blocks.
    for (size_t size : {size_t{100}, size_t{1000}}) {
        EXPECT_EXIT(
            {
                auto* p = static_cast<uint8_t*>(bmem_alloc(size));
                p[size] = 0;
                bmem_free(p);
            },
            ::testing::ExitedWithCode(10), "");
    }
    // Writing one byte before the start hits the block's own guard bytes.
    EXPECT_EXIT(
        {
            auto* p = static_cast<uint8_t*>(bmem_alloc(100));
            p[-1] = 0;
            bmem_free(p);
        },
        ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(
        {
            auto* p = static_cast<uint8_t*>(bmem_table_alloc(100));
            p[100] = 0;
            bmem_table_free(p);
        },
        ::testing::ExitedWithCode(10), "");
    // The last byte before the data is the highest byte of the size word. Flipping its lowest bit
    // turns 0xAA into 0xAB, which raises the stored size by 16,777,216.
    EXPECT_EXIT(
        {
            auto* p = static_cast<uint8_t*>(bmem_table_alloc(10));
            p[-1] ^= 1;  // the size word
            bmem_table_free(p);
        },
        ::testing::ExitedWithCode(10), "");

    // Freeing twice, small and large blocks.
    for (size_t size : {size_t{100}, size_t{1000}}) {
        EXPECT_EXIT(
            {
                void* p = bmem_alloc(size);
                bmem_free(p);
                bmem_free(p);
            },
            ::testing::ExitedWithCode(10), "");
    }
    EXPECT_EXIT(
        {
            void* p = bmem_table_alloc(100);
            bmem_table_free(p);
            bmem_table_free(p);
        },
        ::testing::ExitedWithCode(10), "");
    // A stale pointer into space that a later, larger block now covers.
    EXPECT_EXIT(
        {
            void* a = bmem_table_alloc(20);
            void* b = bmem_table_alloc(20);
            bmem_table_free(b);
            bmem_table_free(a);
            void* c = bmem_table_alloc(60);
            (void)c;
            bmem_table_free(b);
        },
        ::testing::ExitedWithCode(10), "");

    // Pointers that no heap handed out.
    EXPECT_EXIT(
        {
            static uint8_t outside[64];
            bmem_free(outside + 16);
        },
        ::testing::ExitedWithCode(10), "");
    // Table pointers are multiples of 16, so this one is aligned too and lies inside a live block;
    // alignment alone cannot reveal it.
    EXPECT_EXIT(
        {
            auto* p = static_cast<uint8_t*>(bmem_table_alloc(100));
            bmem_table_free(p + 16);
        },
        ::testing::ExitedWithCode(10), "");
}

TEST(HeapDeath, StartingTwiceIsInternalError) {
    EXPECT_EXIT(
        {
            bmem_init();
            bmem_init();
        },
        ::testing::ExitedWithCode(10), "");
    // Exit code 0 is reached only if the second start is accepted and the block from before the
    // stop can still be released.
    EXPECT_EXIT(
        {
            // Stopping clears the started state; blocks stay valid.
            bmem_init();
            void* p = bmem_table_alloc(10);
            bmem_done();
            bmem_init();
            bmem_table_free(p);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
