/*
 * Checks the layer that cuts engine output into blocks and puts it back together. On the way out,
 * bytes go through the block writer, which hands a signature and then the blocks to a callback
 * that records them. On the way in, stored bytes go through the framed decoder, which hands data
 * and event codes to another callback. The frame type and cipher slot are process-wide settings
 * that must be chosen before a writer or decoder is opened, so the fixture resets them before each
 * test. Errors arrive as unwinding codes with a pending error, misuse as a process exit.
 */
#include "engine/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hand_streams.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/lifecycle.h"
#include "started_modules.h"

namespace {

const char kInternal[] = "Wrong program flow detected";

// What the block writer received: one entry per call.
struct Written {
    // Entry 0 is the 6-byte signature; each later entry is one block, its 3-byte head included.
    // The entries of `last` run parallel to these.
    std::vector<std::vector<uint8_t>> calls;
    std::vector<bool> last;
};

void record_block(void* context, const uint8_t* bytes, uint32_t count, bool last) {
    auto* w = static_cast<Written*>(context);
    w->calls.emplace_back(bytes, bytes + count);
    w->last.push_back(last);
}

// What the decoder delivered: the data, and the event codes in order.
struct Delivered {
    // Data and events are kept apart, so a test can check the order of the events but not where
    // they fell within the data.
    std::string data;
    std::vector<uint16_t> events;
};

void record_output(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
    auto* d = static_cast<Delivered*>(context);
    // A null data pointer marks an event; otherwise the code is ignored and the bytes are joined
    // to those before, so the decoder may deliver in pieces of any size.
    if (data == nullptr) {
        d->events.push_back(code);
    } else {
        d->data.append(reinterpret_cast<const char*>(data), count);
    }
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // i * 7 alone would repeat every 256 bytes, and data displaced by that much would look right.
    // The second term prevents it: byte 0 is 0, but byte 256 is 1792 + 1, stored as 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

class FramingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        // A test may leave an error pending, or a type or slot selected, so all three are reset.
        // The selections are refused while a writer or decoder is open, so every test must close
        // what it opens.
        error_pending_clear();
        exen_frame_type_select(FRAME_TYPE_DATA);
        exen_cipher_select(-1);
    }

    // Frames `engine` through the block writer, fed in pieces of `piece` bytes.
    static Written write_frames(const std::vector<uint8_t>& engine, size_t piece) {
        Written written;
        EXPECT_EQ(exen_writer_open(record_block, &written), 0);
        for (size_t at = 0; at < engine.size(); at += piece) {
            const size_t n = std::min(piece, engine.size() - at);
            exen_writer_put(engine.data() + at, static_cast<uint32_t>(n));
        }
        // Only the close tells the writer that nothing more follows. Until then it cannot know
        // whether 488 waiting bytes are the whole stream (one block of 488) or a full first block
        // that must give up its final 128 bytes.
        exen_writer_close();
        return written;
    }

    // Decodes a framed stream fed in the given piece sizes (cycled); returns
    // the unwinding code that stopped it, or 0.
    static int read_frames(const std::vector<uint8_t>& stored, const std::vector<size_t>& pieces,
                           Delivered* out) {
        // The open needs the whole first block. The writer's first block ends at byte 6 + 3 + 488
        // = 497 at the latest, so 1024 bytes are enough for it.
        const uint32_t first = static_cast<uint32_t>(std::min<size_t>(stored.size(), 1024));
        const int code = FRAME_GUARD([&] {
            const int opened = exen_decoder_open(stored.data(), first, record_output, out);
            // This unwinds out of the guard, so nothing is fed to a decoder that did not open.
            if (opened < 0) exen_open_fail(opened);
            // Feeding starts at the signature again, although the open has already seen these
            // bytes.
            size_t at = 0;
            for (size_t i = 0; at < stored.size(); ++i) {
                const size_t n = std::min(pieces[i % pieces.size()], stored.size() - at);
                exen_decoder_feed(stored.data() + at, static_cast<uint32_t>(n));
                at += n;
            }
            exen_decoder_close(false);
        });
        // An error in the feed skips the normal close. Without this one the decoder would stay
        // open, and the next open would end the program. It runs outside the guard, so an error
        // raised here would not be caught.
        if (code != 0 && engine_decoder_is_open()) exen_decoder_close(true);
        return code;
    }
};

// The head of one block as stored: payload length without the 3 head bytes, and the flags. In the
// flags 1 marks the first block, 2 the last, and the bits of 0x1C hold the frame type.
struct Block {
    uint32_t payload;
    uint8_t flags;
};

std::vector<Block> blocks_of(const Written& w) {
    std::vector<Block> blocks;
    // Starts at 1 to pass over the signature. The length is stored low byte first.
    for (size_t i = 1; i < w.calls.size(); ++i) {
        const auto& c = w.calls[i];
        blocks.push_back(Block{static_cast<uint32_t>(c[0] | c[1] << 8), c[2]});
    }
    return blocks;
}

// Engine output is cut into a first block of up to 488 bytes and later ones
// of up to 2560; a full block that is not the last passes its final 128 bytes
// on to the next one.
TEST_F(FramingTest, EngineOutputIsCutIntoBlocks) {
    struct Case {
        size_t output;
        std::vector<Block> blocks;
    };
    // With 489 bytes the first block is full but not last, so it keeps 488 - 128 = 360 and leaves
    // 129. 2920 is 360 + 2560, which just fits in two blocks; one byte more makes the second keep
    // 2560 - 128 = 2432 and leaves 129 for a third.
    const Case cases[] = {
        {1, {{1, 3}}},
        {100, {{100, 3}}},
        {488, {{488, 3}}},
        {489, {{360, 1}, {129, 2}}},
        {2920, {{360, 1}, {2560, 2}}},
        {2921, {{360, 1}, {2432, 0}, {129, 2}}},
        {10000, {{360, 1}, {2432, 0}, {2432, 0}, {2432, 0}, {2344, 2}}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> engine = pattern(c.output);
        // The cuts must not depend on how the output arrives. Pieces of 487 stop one byte short of
        // the first block's limit, so the next piece crosses it.
        for (size_t piece : {size_t{1}, size_t{487}, c.output}) {
            SCOPED_TRACE("output " + std::to_string(c.output) + " piece " + std::to_string(piece));
            const Written w = write_frames(engine, piece);
            // Must stop the test on failure, since the loop below indexes both lists by the same
            // count.
            ASSERT_EQ(w.calls.size(), c.blocks.size() + 1);
            EXPECT_EQ(w.calls[0], std::vector<uint8_t>(kFrameSignature, kFrameSignature + 6));
            EXPECT_FALSE(w.last[0]);
            const std::vector<Block> blocks = blocks_of(w);
            std::vector<uint8_t> joined;
            for (size_t i = 0; i < blocks.size(); ++i) {
                EXPECT_EQ(blocks[i].payload, c.blocks[i].payload) << "block " << i;
                EXPECT_EQ(blocks[i].flags, c.blocks[i].flags) << "block " << i;
                EXPECT_EQ(w.calls[i + 1].size(), blocks[i].payload + 3u);
                EXPECT_EQ(w.last[i + 1], i + 1 == blocks.size());
                joined.insert(joined.end(), w.calls[i + 1].begin() + 3, w.calls[i + 1].end());
            }
            // Shows that the 128 bytes passed on are moved to the next block, neither lost nor
            // written twice.
            EXPECT_EQ(joined, engine);
        }
    }
}

TEST_F(FramingTest, FrameTypeGoesIntoEveryBlock) {
    for (int type : {FRAME_TYPE_DIRECTORY, FRAME_TYPE_VERSION, FRAME_TYPE_VERSION_NEW}) {
        exen_frame_type_select(type);
        // 3000 bytes make blocks of 360, 2432 and 208, so the type is checked in a first, a middle
        // and a last block.
        const Written w = write_frames(pattern(3000), 3000);
        for (const Block& b : blocks_of(w)) EXPECT_EQ(b.flags & 0x1C, type);
    }
    // Each select returns the setting it replaces: here the last type of the loop, then the -1 (no
    // slot) from SetUp.
    EXPECT_EQ(exen_frame_type_select(FRAME_TYPE_DATA), FRAME_TYPE_VERSION_NEW);
    EXPECT_EQ(exen_cipher_select(1), -1);
    EXPECT_EQ(exen_cipher_select(-1), 1);
}

// A whole framed stream decodes through the real decoder however the stored
// bytes are split between calls.
TEST_F(FramingTest, StoredBytesMaySplitAnywhere) {
    const size_t letters = 40000;
    const std::vector<uint8_t> engine = hand_letters(letters);
    ASSERT_EQ(engine.size(), hand_letters_size(letters));
    const std::vector<uint8_t> stored = [&] {
        Written w = write_frames(engine, engine.size());
        std::vector<uint8_t> all;
        for (const auto& c : w.calls) all.insert(all.end(), c.begin(), c.end());
        return all;
    }();
    // Where the stream fills its blocks, the first ends at byte 6 + 3 + 360 = 369 and a middle one
    // takes 3 + 2432 = 2435 bytes. The pair {369, 2435} therefore starts on block boundaries,
    // while pieces of one byte split every head and the signature.
    const std::vector<std::vector<size_t>> splits = {
        {stored.size()}, {1}, {2, 3, 5}, {366}, {369, 2435}, {4096}, {1000, 1, 7, 2560}};
    for (const auto& pieces : splits) {
        SCOPED_TRACE("first piece " + std::to_string(pieces[0]));
        const uint64_t consumed_before = engine_total_consumed();
        Delivered out;
        ASSERT_EQ(read_frames(stored, pieces, &out), 0) << error_pending(false);
        EXPECT_EQ(out.data, std::string(letters, 'a'));
        EXPECT_EQ(out.events, std::vector<uint16_t>{EVENT_END});
        // The total runs on through the process, so the difference is taken. It counts engine
        // bytes only, without signature and block heads.
        EXPECT_EQ(engine_total_consumed() - consumed_before, engine.size());
    }
}

// The reader takes blocks of 1 to 4352 bytes in any arrangement, and refuses
// other lengths wherever they appear.
TEST_F(FramingTest, BlockLengthsAreChecked) {
    const std::vector<uint8_t> engine = hand_letters(40000);
    Delivered out;
    EXPECT_EQ(read_frames(hand_frame(engine, {11, 1, 4352, 17}, 8), {777}, &out), 0);
    EXPECT_EQ(out.data.size(), 40000u);

    struct Case {
        std::vector<uint32_t> sizes;
        size_t damaged_block;
        uint32_t length;
    };
    // An empty size list damages the first block, which the open itself checks. The others damage
    // later blocks: with sizes 100 and 200, block 2 is the one after both, its head at 6 + 103 +
    // 203 = 312.
    const Case cases[] = {{{}, 0, 0}, {{}, 0, 4353}, {{100, 200}, 1, 0}, {{100, 200}, 2, 4353}};
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.damaged_block) + " length " +
                     std::to_string(c.length));
        std::vector<uint8_t> stored = hand_frame(engine, c.sizes);
        size_t head = 6;
        for (size_t i = 0; i < c.damaged_block; ++i) head += 3 + c.sizes[i];
        stored[head] = static_cast<uint8_t>(c.length & 0xFF);
        stored[head + 1] = static_cast<uint8_t>(c.length >> 8);
        // Otherwise the error left by the previous case could satisfy the checks below.
        error_pending_clear();
        Delivered damaged;
        EXPECT_EQ(read_frames(stored, {999}, &damaged), UNWIND_DAMAGED);
        EXPECT_EQ(error_pending_id(), 1020);
        EXPECT_EQ(error_pending_exit_code(), -1);  // reported with exit code 2
    }
}

TEST_F(FramingTest, DamagedStreamStartsAreBadData) {
    const std::vector<uint8_t> good = hand_frame(hand_letters(10), {});
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
    };
    std::vector<Case> cases;
    // The first and the last byte of the 6-byte signature.
    for (size_t at : {size_t{0}, size_t{5}}) {
        std::vector<uint8_t> s = good;
        s[at] ^= 0x40;
        cases.push_back({at == 0 ? "first byte" : "sixth byte", s});
    }
    cases.push_back({"first block cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    cases.push_back({"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 6)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null context works because a refused open delivers no output. It also leaves nothing
        // open, so read_frames can open again below.
        EXPECT_EQ(exen_decoder_open(c.stored.data(), static_cast<uint32_t>(c.stored.size()),
                                    record_output, nullptr),
                  -2);
        error_pending_clear();
        Delivered out;
        EXPECT_EQ(read_frames(c.stored, {4096}, &out), UNWIND_DAMAGED);
        EXPECT_EQ(error_pending_id(), 1020);
    }
}

// The decoder's open results become the errors callers report.
TEST_F(FramingTest, OpenResultsMapToErrors) {
    struct Case {
        int result, code, id, exit_code;
    };
    // Results -2 and -3 give the same error, so callers of exen_open_fail cannot tell damage from
    // an unsupported header.
    for (const Case& c : {Case{-1, UNWIND_MEMORY, 1012, 8}, Case{-2, UNWIND_DAMAGED, 1020, -1},
                          Case{-3, UNWIND_DAMAGED, 1020, -1}}) {
        error_pending_clear();
        EXPECT_EQ(FRAME_GUARD([&] { exen_open_fail(c.result); }), c.code);
        EXPECT_EQ(error_pending_id(), c.id);
        EXPECT_EQ(error_pending_exit_code(), c.exit_code);
    }
    // An unsupported engine header inside a good frame.
    std::vector<uint8_t> engine = hand_letters(10);
    engine[1] = 0x11;
    const std::vector<uint8_t> stored = hand_frame(engine, {});
    EXPECT_EQ(exen_decoder_open(stored.data(), static_cast<uint32_t>(stored.size()), record_output,
                                nullptr),
              -3);
    // A first block too short to hold the engine header.
    const std::vector<uint8_t> short_block =
        hand_frame(std::vector<uint8_t>(engine.begin(), engine.begin() + 9), {});
    // Nine bytes are one short of the engine header. The length counts before the contents: the
    // changed byte 1 is still there, yet the result is -2 and not -3.
    EXPECT_EQ(exen_decoder_open(short_block.data(), static_cast<uint32_t>(short_block.size()),
                                record_output, nullptr),
              -2);
}

TEST_F(FramingTest, StreamEndingBeforeItsLastBlockIsBadData) {
    const std::vector<uint8_t> stored = hand_frame(hand_letters(5000), {300, 300});
    // The cuts fall right after the first block, two bytes into the second block's 3-byte head,
    // and one byte before the end. In the first case all the bytes present are good, and only the
    // missing last block shows the damage.
    for (size_t cut : {size_t{6 + 3 + 300}, size_t{6 + 3 + 300 + 2}, stored.size() - 1}) {
        SCOPED_TRACE(cut);
        error_pending_clear();
        Delivered out;
        const std::vector<uint8_t> part(stored.begin(), stored.begin() + static_cast<long>(cut));
        EXPECT_EQ(read_frames(part, {part.size()}, &out), UNWIND_DAMAGED);
        EXPECT_EQ(error_pending_id(), 1020);
    }
}

// A directory frame is never enciphered, so it passes with a slot selected.
TEST_F(FramingTest, DirectoryFramesBypassTheCipher) {
    // The same slot with the data frame type ends the program, so the type must be selected as
    // well. Both stay selected while the stream is read back.
    exen_cipher_select(0);
    exen_frame_type_select(FRAME_TYPE_DIRECTORY);
    const std::vector<uint8_t> engine = hand_letters(3000);
    const Written w = write_frames(engine, 100);
    std::vector<uint8_t> stored;
    for (const auto& c : w.calls) stored.insert(stored.end(), c.begin(), c.end());
    Delivered out;
    EXPECT_EQ(read_frames(stored, {500}, &out), 0);
    EXPECT_EQ(out.data, std::string(3000, 'a'));
}

using FramingDeathTest = FramingTest;

TEST_F(FramingDeathTest, MisuseIsAnInternalError) {
    // 5 has bit 0 set, which lies outside the type bits 0x1C and marks the first block in the
    // flags.
    EXPECT_EXIT(exen_frame_type_select(5), ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(exen_cipher_select(2), ::testing::ExitedWithCode(10), kInternal);
    // Neither setting may change in the middle of a stream: the slot is tried with a writer open,
    // then the type with a decoder open.
    EXPECT_EXIT(
        {
            Written w;
            exen_writer_open(record_block, &w);
            exen_cipher_select(0);
        },
        ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(
        {
            const std::vector<uint8_t> s = hand_frame(hand_letters(10), {});
            exen_decoder_open(s.data(), static_cast<uint32_t>(s.size()), record_output, nullptr);
            exen_frame_type_select(FRAME_TYPE_VERSION);
        },
        ::testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(
        {
            const std::vector<uint8_t> s = hand_frame(hand_letters(10), {});
            exen_decoder_open(s.data(), static_cast<uint32_t>(s.size()), record_output, nullptr);
            exen_decoder_open(s.data(), static_cast<uint32_t>(s.size()), record_output, nullptr);
        },
        ::testing::ExitedWithCode(10), kInternal);
}

// With a slot selected, file data must pass through the cipher; until the
// cipher is connected that stops the program rather than store plain data.
TEST_F(FramingDeathTest, CipherSlotWithoutCipherFailsLoudly) {
    EXPECT_EXIT(
        {
            exen_cipher_select(0);
            write_frames(pattern(100), 100);
        },
        ::testing::ExitedWithCode(10), kInternal);
    // On the reading side the open alone is enough to stop the program, before any feed.
    EXPECT_EXIT(
        {
            exen_cipher_select(1);
            const std::vector<uint8_t> s = hand_frame(hand_letters(10), {});
            exen_decoder_open(s.data(), static_cast<uint32_t>(s.size()), record_output, nullptr);
        },
        ::testing::ExitedWithCode(10), kInternal);
}

}  // namespace
