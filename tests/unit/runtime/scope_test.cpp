/*
 * Checks the scopes that own temporary blocks: closing a scope frees what it tracks, except the
 * blocks passed to scope_close as kept. Open scopes and tracked blocks draw on the same limited
 * slots, counted by scope_used. The fixture already holds one scope open, so tests compare with a
 * starting count instead of 0. A block that is kept or allocated untracked belongs to the caller,
 * who must free it or have another scope adopt it.
 */
#include "runtime/scope.h"

#include <cstdio>
#include <cstring>

#include "memory/heap.h"
#include "runtime/frame.h"
#include "runtime/text.h"
#include "scoped_test.h"

using ScopeTest = ScopedTest;
using ScopeDeathTest = ScopedDeathTest;

TEST_F(ScopeTest, CloseFreesEveryBlockButTheKeptOne) {
    // Each round takes more than half of the 64 KB table heap, so a block that
    // a close leaves behind runs the heap out in a later round.
    const int used = scope_used();
    for (int round = 0; round < 8; ++round) {
        char* kept = nullptr;
        // The guard turns a raise from a failed allocation into a code, so the check after it can
        // name the round. One round asks for 100 * 400 = 40000 bytes.
        const int code = FRAME_GUARD([&] {
            scope_open();
            for (int i = 0; i < 100; ++i) {
                char* block = static_cast<char*>(scope_alloc(400, true));
                block[399] = 'x';
                if (i == 50) kept = block;
            }
            // The list of kept blocks may contain a null pointer.
            scope_close({kept, nullptr});
        });
        ASSERT_EQ(code, 0) << "table heap exhausted in round " << round;
        EXPECT_EQ(scope_used(), used);
        memset(kept, 'k', 400);  // still usable: it now belongs to the test
        bmem_table_free(kept);
    }
}

TEST_F(ScopeTest, KeptStringCanBeAdoptedByTheOuterScope) {
    const int used = scope_used();
    scope_open();
    char* name = text_format("%s-%d", "volume", 7);
    text_dup("dropped");
    // After this close no scope tracks name, which is why the count is back at its starting value.
    // Without the adoption below, the block would never be freed.
    scope_close({name});
    EXPECT_EQ(scope_used(), used);
    scope_adopt(name);  // freed when the test's scope closes
    // Adopting null takes no slot: the count rises by 1 for both calls together.
    scope_adopt(nullptr);
    EXPECT_EQ(scope_used(), used + 1);
    EXPECT_STREQ(name, "volume-7");
}

TEST_F(ScopeTest, ReleasedStringIsNotFreedAgainByClose) {
    scope_open();
    char* first = text_dup("first");
    char* second = text_dup("second");
    // The released string must leave the scope's records, or the close below would free it a
    // second time. Null and the shared empty string may be released too, and the empty string must
    // stay readable afterwards.
    scope_release(first);
    scope_release(nullptr);
    scope_release(scope_empty_string());
    EXPECT_STREQ(second, "second");
    scope_close();
    EXPECT_STREQ(scope_empty_string(), "");
}

TEST_F(ScopeTest, UntrackedBlockBelongsToTheCaller) {
    const int used = scope_used();
    void* block = scope_alloc(32, false);
    EXPECT_EQ(scope_used(), used);
    bmem_table_free(block);
}

TEST_F(ScopeDeathTest, MisuseIsAnInternalError) {
    const auto exited_internal = ::testing::ExitedWithCode(10);
    // The loop first closes the fixture's own scope as well, so the extra close finds nothing
    // open.
    EXPECT_EXIT(
        {
            while (scope_used() > 0) scope_close();
            scope_close();
        },
        exited_internal, "scope\\.cpp");
    EXPECT_EXIT(
        {
            while (scope_used() > 0) scope_close();
            scope_alloc(8, true);
        },
        exited_internal, "scope\\.cpp");
    // A scope can keep only blocks it tracks itself; this one belongs to the scope outside it.
    EXPECT_EXIT(
        {
            scope_open();
            char* outer = text_dup("outer");
            scope_open();
            scope_close({outer});
        },
        exited_internal, "scope\\.cpp");
    // The printed line proves that filling the slots succeeded and that it was the one extra
    // scope_open that ended the process.
    EXPECT_EXIT(
        {
            while (scope_used() < kScopeSlots) scope_open();
            fprintf(stderr, "all slots used\n");
            scope_open();
        },
        exited_internal, "all slots used.*scope\\.cpp");
    EXPECT_EXIT(
        {
            scope_open();
            while (scope_used() < kScopeSlots) text_dup("x");
            fprintf(stderr, "all slots used\n");
            text_dup("x");
        },
        exited_internal, "all slots used.*scope\\.cpp");
}
