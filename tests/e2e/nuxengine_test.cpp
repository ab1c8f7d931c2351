// The nuxengine developer tool, run as a program on hand-written streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../unit/engine/hand_streams.h"
#include "run_program.h"

namespace {

// The tool is expected beside nux32: a path /b/nux32 gives /b/nuxengine. Without a slash rfind
// returns npos, adding 1 wraps to 0, and the bare name is left.
std::string nuxengine_path() {
    const std::string nux = nux32_path();
    return nux.substr(0, nux.rfind('/') + 1) + "nuxengine";
}

// Copying by range keeps zero bytes, which a conversion through a C string would cut at.
std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each test gets its own directory, but the runs inside a test share the files in and out, so an
// earlier result may already be there when the next decode starts.
class NuxengineTest : public ::testing::Test {
  protected:
    RunResult decode(const std::vector<uint8_t>& stored,
                     const std::vector<std::string>& extra = {}) {
        dir.write("in", as_text(stored));
        std::vector<std::string> args = {"d"};
        // Options must stand between the command letter and the two file names.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("in");
        args.push_back("out");
        return run_program(nuxengine_path(), args, {}, dir.path());
    }
    bool out_exists() const { return access(dir.file("out").c_str(), F_OK) == 0; }
    TempDir dir;
};

TEST_F(NuxengineTest, DecodesAStreamAndReportsSizes) {
    const std::vector<uint8_t> engine = hand_letters(40000);
    // The listed lengths split the engine data into several blocks, so the decoder has to carry on
    // across their borders.
    const std::vector<uint8_t> stored = hand_frame(engine, {360, 2432});
    const RunResult r = decode(stored);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("out"), std::string(40000, 'a'));
    EXPECT_NE(r.err.find("input " + std::to_string(stored.size()) + " bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("output 40000 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MB/s"), std::string::npos) << r.err;
}

// A version stream copies from the previous version, which comes as primer.
TEST_F(NuxengineTest, PrimerIsFedBeforeTheStream) {
    dir.write("previous", "hello world");
    // The 8 is the frame type of a stream made with a primer, the same value the tool writes
    // itself in CompressedStreamsDecodeBack.
    const std::vector<uint8_t> stored = hand_frame(hand_primer_copy_stream(), {}, 8);
    RunResult r = decode(stored, {"--primer", "previous"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("out"), "hello world");

    // Without it the copy reaches before the start of the data.
    r = decode(stored);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Bad data to decompress"), std::string::npos) << r.err;
    // The first run did write out, so this also shows that a failed run leaves no older result
    // behind.
    EXPECT_FALSE(out_exists());
}

// Each variant but the truncated one starts from a fresh copy of the good stream and spoils one
// spot, so a refusal can be traced to that spot.
TEST_F(NuxengineTest, DamagedStreamsEndWithBadData) {
    const std::vector<uint8_t> good = hand_frame(hand_letters(3000), {400});
    std::vector<std::vector<uint8_t>> damaged;
    damaged.emplace_back(good.begin(), good.end() - 1);  // truncated
    std::vector<uint8_t> s = good;
    s[0] = 0x18;  // not the signature
    damaged.push_back(s);
    s = good;
    // The first block has its 3-byte head at offset 6 and 400 bytes of data from offset 9, so the
    // second head begins at 409.
    s[6 + 3 + 400] = 0x01;  // second block length 0x1?01 > 4352
    s[6 + 3 + 400 + 1] = 0x11;
    damaged.push_back(s);
    s = good;
    // Offset 19 lies 10 bytes into the data of the first block, so the framing stays intact and
    // the engine itself must notice the wrong value.
    s[6 + 3 + 10] = 0x02;  // neither a block (0x01) nor the end (0x00)
    damaged.push_back(s);
    for (const auto& stored : damaged) {
        const RunResult r = decode(stored);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("Bad data to decompress"), std::string::npos) << r.err;
    }
}

// These streams are well framed but hold events the tool does not accept, or lack the closing one.
// That is exit code 1, distinct from 2 for bad data.
TEST_F(NuxengineTest, OtherEventCodesAndMissingEndAreRefused) {
    const std::vector<HandItem> with_next = {
        {false, 'a'}, {true, 0x0E04}, {false, 'a'}, {true, 0x0A00}};
    RunResult r = decode(hand_frame(hand_literal_stream(with_next), {}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("unexpected event code 0x0E04"), std::string::npos) << r.err;

    r = decode(hand_frame(hand_literal_stream({{false, 'a'}}), {}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no END"), std::string::npos) << r.err;
    EXPECT_FALSE(out_exists());
}

// What c writes, d reads back; the frame type tells how the primer was given.
TEST_F(NuxengineTest, CompressedStreamsDecodeBack) {
    std::string data;
    // Numbers repeat after 97 lines, so the text packs well. It comes to 77,690 bytes, which
    // leaves the 50,000 taken for the primer within range and puts the size limit below at 15,538.
    for (int i = 0; i < 3000; ++i)
        data += "Line " + std::to_string(i % 97) + " of the test file\r\n";
    dir.write("data", data);
    dir.write("previous", data.substr(0, 50000));
    dir.write("empty", "");
    struct Case {
        std::vector<std::string> options;
        uint8_t frame_type;
        std::vector<std::string> decode_options;
    };
    // The frame type separates three situations: 0 without a primer, 8 with one, and 24 with an
    // empty one, which is therefore not treated like none. Decoding is given the same primer as
    // compression.
    const Case cases[] = {
        {{"-m1"}, 0, {}},
        {{"-m4", "--no-dict"}, 0, {}},
        {{"-mh", "--budget", "1024"}, 0, {}},
        {{"--primer", "previous"}, 8, {"--primer", "previous"}},
        {{"-m3", "--primer", "empty"}, 24, {"--primer", "empty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> args = {"c"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"data", "packed"});
        const RunResult packed = run_program(nuxengine_path(), args, {}, dir.path());
        ASSERT_EQ(packed.exit_code, 0) << packed.err;
        EXPECT_NE(packed.err.find("input " + std::to_string(data.size()) + " bytes"),
                  std::string::npos)
            << packed.err;
        const std::string stored = dir.read("packed");
        // Guarantees that the byte at index 8, read below, exists.
        ASSERT_GT(stored.size(), 9u);
        EXPECT_LT(stored.size(), data.size() / 5);
        // Index 8 is the last byte of the first block's head. The mask 0x1C keeps bits 2 to 4,
        // where 8 and 24 differ in the highest.
        EXPECT_EQ(static_cast<uint8_t>(stored[8]) & 0x1C, c.frame_type);
        args = {"d"};
        args.insert(args.end(), c.decode_options.begin(), c.decode_options.end());
        args.insert(args.end(), {"packed", "out"});
        const RunResult unpacked = run_program(nuxengine_path(), args, {}, dir.path());
        EXPECT_EQ(unpacked.exit_code, 0) << unpacked.err;
        EXPECT_EQ(dir.read("out"), data);
    }
}

TEST_F(NuxengineTest, BadCommandLineShowsUsage) {
    // The first element names its type because the loop cannot deduce one from nested braces
    // alone. The cases are: no command, an unknown one, a missing output name, a primer without
    // its file, a level given to d, a level out of range, and a budget that is not a number.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"x", "in", "out"},
                                                 {"d", "in"},
                                                 {"d", "--primer"},
                                                 {"d", "-m1", "in", "out"},
                                                 {"c", "-m5", "in", "out"},
                                                 {"c", "--budget", "lots", "in", "out"}}) {
        const RunResult r = run_program(nuxengine_path(), args, {}, dir.path());
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_NE(r.err.find("usage: nuxengine c"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: nuxengine d"), std::string::npos) << r.err;
    }
}

}  // namespace
