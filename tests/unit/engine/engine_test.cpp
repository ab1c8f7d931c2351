/*
 * Checks the engine's size choices, its 10-byte stream header, and how the decoder opens, counts
 * and closes. Expected sizes and header bytes are literal numbers, so a change in the calculations
 * shows up here. The decoder test goes through open, feed and close in that order. The decoder and
 * its totals are shared by the whole process, so a successful open must be paired with a close,
 * and the totals are reset before they are compared.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/decoder.h"
#include "hand_streams.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "started_modules.h"

namespace {

const char kInternal[] = "Wrong program flow detected";

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
};

void ignore_output(void*, const uint8_t*, uint32_t, uint16_t) {}

TEST_F(EngineTest, SizesFollowBudgetMethodAndExpectedSize) {
    constexpr uint32_t kDefault = 6400 * 1024;
    struct Case {
        int method;
        uint32_t budget, expected;
        EngineSizes sizes;
    };
    // In each row match_buffer is window * 6 / 5 rounded down (32768 gives 39321), and hash_bytes
    // lies between two and four times match_buffer. An expected size of 0 does not shrink the
    // window. A nonzero one asks for a tenth more than itself, so 500000 gives 550000, but the
    // 32768 minimum and the method's limit still hold: 1000000 leaves the normal method at 786432.
    const Case cases[] = {
        {ENGINE_METHOD_BEST, kDefault, 0, {1365333, 1638399, 3276798}},
        {ENGINE_METHOD_BETTER, kDefault, 0, {786432, 943718, 3573897}},
        {ENGINE_METHOD_NORMAL, kDefault, 0, {786432, 943718, 3573897}},
        {ENGINE_METHOD_FAST, kDefault, 0, {65536, 78643, 314572}},
        {ENGINE_METHOD_HEADER, kDefault, 0, {32768, 39321, 157284}},
        // A small input keeps every window at the minimum.
        {ENGINE_METHOD_BEST, kDefault, 20000, {32768, 39321, 157284}},
        {ENGINE_METHOD_FAST, kDefault, 20000, {32768, 39321, 157284}},
        {ENGINE_METHOD_BEST, kDefault, 500000, {550000, 660000, 2640000}},
        {ENGINE_METHOD_NORMAL, kDefault, 1000000, {786432, 943718, 3573897}},
        // No budget: the minimum window, the hash area from the buffer alone.
        {ENGINE_METHOD_BEST, 0, 0, {32768, 39321, 78642}},
        // The largest budget and an input beyond the 16 MB cap.
        {ENGINE_METHOD_BEST, 16384 * 1024, 100000000, {1572864, 1887436, 7549744}},
        {ENGINE_METHOD_BEST, 0xFFFFFFFF, 0, {1572864, 1887436, 7549744}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "method " << c.method << " M " << c.budget << " E " << c.expected);
        const EngineSizes s = engine_sizes(c.method, c.budget, c.expected);
        EXPECT_EQ(s.window, c.sizes.window);
        EXPECT_EQ(s.match_buffer, c.sizes.match_buffer);
        EXPECT_EQ(s.hash_bytes, c.sizes.hash_bytes);
    }
    EXPECT_EQ(engine_lookahead(ENGINE_METHOD_BEST), 16u);
    EXPECT_EQ(engine_lookahead(ENGINE_METHOD_BETTER), 16u);
    EXPECT_EQ(engine_lookahead(ENGINE_METHOD_NORMAL), 0u);
    EXPECT_EQ(engine_lookahead(ENGINE_METHOD_HEADER), 0u);
}

TEST_F(EngineTest, HeaderRecordsWindowAndFlags) {
    uint8_t header[kEngineHeaderSize];
    engine_header_make(1365333, 3, header);
    // The window is stored in units of 1024, plus one: (1365333 >> 10) + 1 = 1334 = 0x0536, low
    // byte first in bytes 2 and 3. Byte 4 holds the flags.
    const std::vector<uint8_t> expected = {0x10, 0x10, 0x36, 0x05, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(header, header + 10), expected);
    DecHeader fields{};
    ASSERT_EQ(dec_header_read(header, kEngineHeaderSize, &fields), 0);
    EXPECT_EQ(fields.window_value, 1334);
    EXPECT_EQ(fields.flags, 3);
}

// The decoder's open results pass through unchanged; only a good header opens.
TEST_F(EngineTest, DecoderOpenResults) {
    std::vector<uint8_t> stream = hand_letters(3);
    // One byte short of a whole header gives -2; a whole header with a value the decoder does not
    // accept gives -3.
    EXPECT_EQ(engine_decoder_open(stream.data(), 9, ignore_output, nullptr), -2);
    stream[1] = 0x11;
    EXPECT_EQ(engine_decoder_open(stream.data(), 10, ignore_output, nullptr), -3);
    stream[1] = 0x10;
    stream[2] = 0x01;
    stream[3] = 0x40;  // window value 0x4001
    EXPECT_EQ(engine_decoder_open(stream.data(), 10, ignore_output, nullptr), -3);
    EXPECT_FALSE(engine_decoder_is_open());

    stream = hand_letters(3);
    engine_totals_reset();
    ASSERT_EQ(engine_decoder_open(stream.data(), 10, ignore_output, nullptr), 0);
    // The open only looks at the header. The feed starts again at byte 0, so the consumed count
    // includes the header's 10 bytes.
    engine_decoder_feed(stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(engine_decoder_close(false), stream.size());
    EXPECT_EQ(engine_total_consumed(), stream.size());
    engine_totals_reset();
    EXPECT_EQ(engine_total_consumed(), 0u);
    EXPECT_EQ(engine_total_fed(), 0u);
}

using EngineDeathTest = EngineTest;

// EXPECT_EXIT runs its statement in a child process, so the decoder opened in the last case is not
// left open for other tests.
TEST_F(EngineDeathTest, MisuseIsAnInternalError) {
    EXPECT_EXIT(engine_window_ceiling(3), ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(engine_decoder_feed(nullptr, 0), ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(
        {
            const std::vector<uint8_t> s = hand_letters(3);
            engine_decoder_open(s.data(), 10, ignore_output, nullptr);
            engine_decoder_open(s.data(), 10, ignore_output, nullptr);
        },
        ::testing::ExitedWithCode(10), kInternal);
}

}  // namespace
