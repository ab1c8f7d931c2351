/*
 * Exercises the frame stack: a guard opens a frame, runs a body and returns either 0 or the code
 * raised inside it. Frames and tokens are state shared by the whole process, so tests that return
 * normally compare frame_depth before and after. Misuse ends the process with exit code 10, so it
 * is provoked in a death-test child whose broken stack can't reach later tests.
 */
#include "runtime/frame.h"

#include <gtest/gtest.h>

#include "runtime/errors.h"

namespace {

// Puts several calls between the guard and the raise: raise_deep(3, code) calls itself three times
// and raises at depth 0. The recursion ends only because frame_raise does not return.
[[noreturn]] void raise_deep(int depth, int code) {
    if (depth == 0) frame_raise(code);
    raise_deep(depth - 1, code);
}

}  // namespace

TEST(Frame, GuardReturnsZeroAndClosesOnNormalEnd) {
    const int depth = frame_depth();
    bool ran = false;
    EXPECT_EQ(FRAME_GUARD([&] { ran = true; }), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(frame_depth(), depth);
    EXPECT_EQ(frame_code(), UNWIND_NONE);
}

TEST(Frame, RaisedCodeReachesTheNearestFrameThroughCalls) {
    // Relies on the codes from UNWIND_MEMORY to UNWIND_BREAK being consecutive integers; a code
    // outside that range is not covered here.
    for (int code = UNWIND_MEMORY; code <= UNWIND_BREAK; ++code) {
        const int depth = frame_depth();
        EXPECT_EQ(FRAME_GUARD([&] { raise_deep(3, code); }), code);
        EXPECT_EQ(frame_depth(), depth);
    }
}

TEST(Frame, InnerOwnerPassesTheCodeOnByRaisingAgain) {
    int inner_saw = 0;
    const int outer = FRAME_GUARD([&] {
        // The inner guard ends the first raise and hands its code back as a plain value. Its frame
        // is gone by then, so the second raise reaches the outer guard.
        inner_saw = FRAME_GUARD([] { frame_raise(UNWIND_DAMAGED); });
        if (inner_saw != 0) frame_raise(inner_saw);
    });
    EXPECT_EQ(inner_saw, UNWIND_DAMAGED);
    EXPECT_EQ(outer, UNWIND_DAMAGED);
}

TEST(Frame, TokensAreNeverZeroAndStartAtOne) {
    EXPECT_EXIT(
        {
            // A fresh process: the first token handed out is 1.
            _exit(frame_token_new() == 1 && frame_token_new() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    uint32_t previous = frame_token_new();
    for (int i = 0; i < 1000; ++i) {
        const uint32_t token = frame_token_new();
        EXPECT_NE(token, 0u);
        EXPECT_NE(token, previous);
        previous = token;
    }
}

TEST(FrameDeath, TokenMismatchIsWrongProgramFlow) {
    EXPECT_EXIT(FRAME_GUARD([] {
                    // A frame left open by a callee: the raise pops it and delivers
                    // its token to the wrong owner.
                    static uint32_t stray = frame_token_new();
                    // The token is static, so the address given to frame_open stays valid after
                    // the lambda has been left.
                    frame_open(stray, &stray);
                    frame_raise(UNWIND_ERROR);
                }),
                ::testing::ExitedWithCode(10), "");
}

TEST(FrameDeath, ClosingAnotherOwnersFrameIsWrongProgramFlow) {
    EXPECT_EXIT(
        {
            static uint32_t first = frame_token_new();
            static uint32_t second = frame_token_new();
            frame_open(first, &first);
            frame_open(second, &second);
            frame_close(first);
        },
        ::testing::ExitedWithCode(10), "");
}

TEST(FrameDeath, ThirtySecondFrameOverflows) {
    EXPECT_EXIT(
        {
            static uint32_t tokens[kFrameSlots];
            for (int i = 0; i < kFrameSlots; ++i) {
                // The process has to exit inside this loop, because a death-test statement that
                // runs to its end counts as a failure.
                tokens[i] = frame_token_new();
                frame_open(tokens[i], &tokens[i]);
            }
        },
        ::testing::ExitedWithCode(10), "");
}

TEST(FrameDeath, RaiseWithoutAnyFrameIsWrongProgramFlow) {
    EXPECT_EXIT(frame_raise(UNWIND_ERROR), ::testing::ExitedWithCode(10), "");
}

TEST(Frame, ThirtyOneFramesFit) {
    static uint32_t tokens[kFrameSlots - 1];
    const int depth = frame_depth();
    // The count below fits only on an empty stack; one frame left open by an earlier test would
    // make the last frame_open overflow.
    ASSERT_EQ(depth, 0);
    for (auto& token : tokens) {
        token = frame_token_new();
        frame_open(token, &token);
    }
    // Frames are closed in reverse order, starting at the last index, kFrameSlots - 2. Closing an
    // older frame first would end the process.
    for (int i = kFrameSlots - 2; i >= 0; --i) frame_close(tokens[i]);
    EXPECT_EQ(frame_depth(), 0);
}
