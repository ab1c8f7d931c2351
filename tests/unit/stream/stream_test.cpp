/*
 * Exercises the generic stream calls that sit on top of a stream kind's own operations. Most tests
 * use a logging stream, so they can force results and see the size of each transfer. A raised
 * error is caught by FRAME_GUARD and shows up as its return code, while misuse ends the process
 * and is therefore tested in a child. The tests also cover copying and filling in chunks, closing,
 * and the callbacks run during transfers.
 */
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/idle.h"
#include "test_streams.h"

namespace {

using GenericOps = StreamTest;

const char kInternal[] = "Wrong program flow detected";

// A short read raises only with STRM_EXACT, but a short write raises unless tolerated. With both
// flags, a failed read is still tolerated while a failed or short write raises.
TEST_F(GenericOps, FlagsDecideWhichResultsRaise) {
    // Every case asks for 8 bytes, so 8 is complete and 3 is short.
    enum Result { kFull = 8, kShort = 3, kFailed = -1 };
    struct Case {
        bool write;
        int32_t result;
        int flags;
        bool raises;
    };
    const Case cases[] = {
        {false, kFull, 0, false},
        {false, kFull, STRM_EXACT, false},
        {false, kShort, 0, false},
        {false, kShort, STRM_TOLERATE, false},
        {false, kShort, STRM_EXACT, true},
        {false, kShort, STRM_TOLERATE | STRM_EXACT, true},
        {false, kFailed, 0, true},
        {false, kFailed, STRM_TOLERATE, false},
        {false, kFailed, STRM_TOLERATE | STRM_EXACT, false},
        {true, kFull, 0, false},
        {true, kFull, STRM_EXACT, false},
        {true, kShort, 0, true},
        {true, kShort, STRM_TOLERATE, false},
        {true, kShort, STRM_TOLERATE | STRM_EXACT, true},
        {true, kFailed, 0, true},
        {true, kFailed, STRM_TOLERATE, false},
        {true, kFailed, STRM_TOLERATE | STRM_EXACT, true},
    };
    for (const Case& c : cases) {
        LogStream* s = log_stream(64);
        // From here on the stream only logs the call and returns this value, without touching the
        // buffer or its bytes.
        s->forced_result = c.result;
        char buffer[8] = {};
        int32_t got = 0;
        const int code = FRAME_GUARD([&] {
            got = c.write ? strm_write(s, buffer, 8, c.flags) : strm_read(s, buffer, 8, c.flags);
        });
        SCOPED_TRACE(testing::Message() << (c.write ? "write" : "read") << " result " << c.result
                                        << " flags " << c.flags);
        EXPECT_EQ(code, c.raises ? UNWIND_FILE : 0);
        // A raise leaves the lambda before the assignment, so got means something only when
        // nothing was raised.
        if (!c.raises) {
            EXPECT_EQ(got, c.result);
        }
        strm_close(s, 0);
    }
}

TEST_F(GenericOps, UnsupportedOperationsRaiseUnlessTolerated) {
    // The base type is used as it is, with no operation overridden.
    Stream* s = strm_new<Stream>(StreamHeap::table);  // supports nothing
    int32_t value = 0;
    EXPECT_EQ(FRAME_GUARD([&] { strm_seek(s, 0, 0); }), UNWIND_FILE);
    EXPECT_EQ(FRAME_GUARD([&] { strm_tell(s, &value, 0); }), UNWIND_FILE);
    EXPECT_EQ(FRAME_GUARD([&] { strm_get_size(s, &value, 0); }), UNWIND_FILE);
    EXPECT_EQ(FRAME_GUARD([&] { strm_set_size(s, 5, 0); }), UNWIND_FILE);
    EXPECT_EQ(strm_seek(s, 0, STRM_TOLERATE), -1);
    EXPECT_EQ(strm_set_size(s, 5, STRM_TOLERATE), -1);
    EXPECT_EQ(strm_discard(s, 100), -1);  // not checked, never raises
    EXPECT_EQ(strm_close(s, 0), 0);
}

TEST_F(GenericOps, CloseFreesTheKindEvenWhenItFails) {
    struct FailingClose : LogStream {
        using LogStream::LogStream;
        int32_t op_close() override {
            // Sets the flag as usual, so that only the reported result differs from a normal
            // close.
            LogStream::op_close();
            return -1;
        }
    };
    // The flag lives in the test, not in the stream, since s must not be used after strm_close,
    // even after one that raised.
    bool closed = false;
    auto* s = strm_new<FailingClose>(StreamHeap::general, 0, &closed);
    EXPECT_EQ(FRAME_GUARD([&] { strm_close(s, 0); }), UNWIND_FILE);
    EXPECT_TRUE(closed);
    closed = false;
    s = strm_new<FailingClose>(StreamHeap::general, 0, &closed);
    EXPECT_EQ(strm_close(s, STRM_TOLERATE), -1);
    EXPECT_TRUE(closed);
}

// Each EXPECT_EXIT works on a child's copy, so s stays usable here. A count of -2 is misuse for
// copy and fill, whereas -1 means up to the end.
TEST_F(GenericOps, MisuseIsAnInternalError) {
    LogStream* s = log_stream(16);
    char buffer[4];
    EXPECT_EXIT(strm_read(s, buffer, 0, 0), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(strm_write(s, buffer, -1, 0), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(strm_copy(s, s, 0, 0, -2), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(strm_fill(s, 0, 0, -2), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(strm_seek(nullptr, 0, 0), testing::ExitedWithCode(10), kInternal);
    s->tag = 0x1234;
    EXPECT_EXIT(strm_seek(s, 0, 0), testing::ExitedWithCode(10), kInternal);
    // The real tag has to be back before the close, because a stream with a wrong tag counts as
    // misuse.
    s->tag = kStreamTag;
    strm_close(s, 0);
}

// Copies `count` bytes between two streams of 20,000 bytes; returns the sizes
// of the writes the destination saw.
std::vector<int32_t> copy_sizes(int32_t count, int32_t source_pos, int32_t dest_pos) {
    LogStream* source = log_stream();
    // The i / 251 term keeps the pattern from repeating every 256 bytes: bytes 0 and 256 would
    // both be 0 without it, but are 0 and 1. A chunk copied from the wrong place therefore shows.
    for (int i = 0; i < 20000; ++i) source->bytes.push_back(static_cast<char>(i * 7 + i / 251));
    LogStream* dest = log_stream(20000);
    strm_copy(source, dest, source_pos, dest_pos, count);
    const int32_t copied = count == -1 ? 20000 - source_pos : count;
    EXPECT_TRUE(std::equal(source->bytes.begin() + source_pos,
                           source->bytes.begin() + source_pos + copied,
                           dest->bytes.begin() + dest_pos))
        << "count " << count;
    for (const Transfer& t : source->log) EXPECT_EQ(t.kind, 'r');
    // Taken before the close, which ends the life of dest and its log.
    std::vector<int32_t> sizes = dest->sizes('w');
    strm_close(source, 0);
    strm_close(dest, 0);
    return sizes;
}

// Up to 256 bytes go in chunks of 128, more in chunks of up to 8192. So 257 bytes need one write,
// and 19000 make 8192 + 8192 + 2616. A count of -1 is first turned into the bytes left: from 19800
// that is 200, which uses the small chunks.
TEST_F(GenericOps, CopyUsesTheBufferRule) {
    using V = std::vector<int32_t>;
    EXPECT_EQ(copy_sizes(1, 0, 0), V({1}));
    EXPECT_EQ(copy_sizes(256, 3, 5), V({128, 128}));
    EXPECT_EQ(copy_sizes(257, 3, 5), V({257}));
    EXPECT_EQ(copy_sizes(8192, 0, 0), V({8192}));
    EXPECT_EQ(copy_sizes(19000, 10, 999), V({8192, 8192, 2616}));
    EXPECT_EQ(copy_sizes(-1, 1000, 0), V({8192, 8192, 2616}));  // to the end of the source
    EXPECT_EQ(copy_sizes(-1, 19800, 0), V({128, 72}));
}

TEST_F(GenericOps, CopyWithCountZeroOnlyPositions) {
    LogStream* source = log_stream(100);
    LogStream* dest = log_stream(100);
    strm_copy(source, dest, 11, 22, 0);
    EXPECT_TRUE(source->log.empty());
    EXPECT_TRUE(dest->log.empty());
    EXPECT_EQ(source->position, 11);
    EXPECT_EQ(dest->position, 22);
    // Position 100 is the end of the source, so the count becomes 0, yet the destination is still
    // positioned.
    strm_copy(source, dest, 100, 33, -1);  // nothing left in the source
    EXPECT_TRUE(dest->log.empty());
    EXPECT_EQ(dest->position, 33);
    strm_close(source, 0);
    strm_close(dest, 0);
}

TEST_F(GenericOps, CopyStopsOnAShortSourceRead) {
    LogStream* source = log_stream(300);
    LogStream* dest = log_stream();
    // 400 is above 256, so the first read asks for everything, gets 300 and raises before any
    // write. With chunks of 128, two would have been written already.
    EXPECT_EQ(FRAME_GUARD([&] { strm_copy(source, dest, 0, 0, 400); }), UNWIND_FILE);
    EXPECT_TRUE(dest->log.empty());
    strm_close(source, 0);
    strm_close(dest, 0);
}

TEST_F(GenericOps, FillWritesTheByteUpToTheEnd) {
    LogStream* dest = log_stream(20100);
    strm_fill(dest, 100, 0xA5, -1);
    // From 100 to the end are 20000 bytes: 8192 + 8192 + 3616.
    EXPECT_EQ(dest->sizes('w'), std::vector<int32_t>({8192, 8192, 3616}));
    EXPECT_EQ(std::count(dest->bytes.begin(), dest->bytes.end(), '\xA5'), 20000);
    EXPECT_EQ(dest->bytes[99], 0);
    dest->log.clear();
    strm_fill(dest, 5, 'x', 200);
    EXPECT_EQ(dest->sizes('w'), std::vector<int32_t>({128, 72}));
    // The fill covers bytes 5 to 204. The compared range adds one byte on each side: byte 4, still
    // 0, and byte 205, still 0xA5 from the first fill.
    EXPECT_EQ(std::string(dest->bytes.data() + 4, 202),
              std::string(1, '\0') + std::string(200, 'x') + "\xA5");
    strm_close(dest, 0);
}

int g_idle_calls = 0;
// Callbacks take no arguments, so the stream reaches them through this global, which must be set
// before the callback runs.
Stream* g_idle_target = nullptr;
uint32_t g_fake_ms = 0;
uint32_t fake_clock() {
    // Each call moves time on by a second, so the test needs no real waiting.
    return g_fake_ms += 1000;
}
void counting_callback() {
    ++g_idle_calls;
}
void stream_using_callback() {
    strm_seek(g_idle_target, 0, 0);
}

TEST_F(GenericOps, IdleCallbacksRunAfterTransfersAndMustNotUseStreams) {
    idle_use_clock(fake_clock);
    LogStream* s = log_stream(16);
    char buffer[4] = {};
    idle_register(counting_callback, true);
    strm_write(s, buffer, 4, 0);
    strm_read(s, buffer, 4, 0);
    // How often the callback runs is left open; two transfers must give at least one call.
    EXPECT_GE(g_idle_calls, 1);
    idle_register(counting_callback, false);

    g_idle_target = s;
    // The registration happens inside the child, so the offending callback is never active in this
    // process and the close below is unaffected.
    EXPECT_EXIT(
        {
            idle_register(stream_using_callback, true);
            strm_write(s, buffer, 4, 0);
        },
        testing::ExitedWithCode(10), kInternal);
    strm_close(s, 0);
    // Keeps the fake clock from staying in use for later tests.
    idle_use_clock(nullptr);
}

}  // namespace
