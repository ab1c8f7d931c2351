// Volume names, the spanning stream over a fake owner that keeps its volume
// files in memory and logs every request, the prompt between volumes and the
// -vs/-vz command.
#include "archive/volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../ui/output_capture.h"
#include "cli/options.h"
#include "cli/switch_parsers.h"
#include "run_program.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "started_modules.h"
#include "stream/stream.h"

namespace {

// A volume file as the fake owner keeps it between opens.
struct VolumeData {
    std::vector<char> bytes;
    int64_t counted = 0;       // size of a counting-only file
    int32_t data_offset = 0;   // answer to the data-offset request
    int32_t write_limit = -1;  // file size at which writes stop short (a full disk)
};

// An open volume file. Writes may not leave a hole behind the end of the file.
struct VolumeFile : Stream {
    VolumeData* data;
    bool counting;  // keeps only the size (for streams of a gigabyte and more)
    int32_t position = 0;

    VolumeFile(VolumeData* d, bool count_only) : data(d), counting(count_only) {}

    int64_t size() const {
        return counting ? data->counted : static_cast<int64_t>(data->bytes.size());
    }
    int32_t op_read(void* buffer, int32_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size() - position));
        if (n > 0 && !counting) memcpy(buffer, data->bytes.data() + position, n);
        position += static_cast<int32_t>(n);
        return static_cast<int32_t>(n);
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        EXPECT_LE(position, size()) << "a write behind the end of the file";
        if (position > size()) return -1;
        int32_t n = count;
        if (data->write_limit >= 0) n = std::max(0, std::min(count, data->write_limit - position));
        if (counting) {
            data->counted = std::max<int64_t>(data->counted, int64_t{position} + n);
        } else {
            if (data->bytes.size() < static_cast<size_t>(position + n))
                data->bytes.resize(position + n);
            memcpy(data->bytes.data() + position, buffer, n);
        }
        position += n;
        return n;
    }
    int32_t op_seek(int32_t to) override {
        position = to;
        return 0;
    }
    int32_t op_get_size(int32_t* out) override {
        *out = static_cast<int32_t>(size());
        return 0;
    }
};

// The owner of the volumes: keeps each volume file in memory and logs the
// requests as "<code>:<volume>".
class FakeVolumes : public VolumeCallback {
  public:
    std::deque<VolumeData> volumes;
    std::vector<std::string> requests;
    int32_t capacity = 100;     // data capacity of every started volume
    int32_t write_offset = 64;  // data offset of every started volume
    bool counting = false;
    std::map<int, int32_t> write_limits;  // file size limits of volumes to be started
    int open_files = 0;

    Stream* volume_open_read(int k) override { return open(1, k); }
    void volume_close(int k, Stream* file) override { close(2, k, file); }
    Stream* volume_start(int k, int32_t* data_capacity) override {
        EXPECT_EQ(static_cast<size_t>(k), volumes.size());
        volumes.emplace_back();
        volumes.back().data_offset = write_offset;
        if (write_limits.count(k) != 0) volumes.back().write_limit = write_limits[k];
        *data_capacity = capacity;
        return open(3, k);
    }
    void volume_put_aside(int k, Stream* file) override { close(4, k, file); }
    Stream* volume_reopen_last(int k) override { return open(5, k); }
    void volume_complete(int k, Stream* file) override { close(6, k, file); }
    int32_t volume_data_offset(int k, Stream* file) override {
        log(7, k);
        EXPECT_EQ(static_cast<VolumeFile*>(file)->data, &volumes.at(k));
        return volumes.at(k).data_offset;
    }

    std::vector<std::string> take_requests() {
        std::vector<std::string> out;
        out.swap(requests);
        return out;
    }

  private:
    void log(int code, int k) {
        requests.push_back(std::to_string(code) + ":" + std::to_string(k));
    }
    Stream* open(int code, int k) {
        log(code, k);
        EXPECT_EQ(open_files, 0) << "a second volume file opened";
        ++open_files;
        return strm_new<VolumeFile>(StreamHeap::general, &volumes.at(k), counting);
    }
    void close(int code, int k, Stream* file) {
        log(code, k);
        EXPECT_EQ(static_cast<VolumeFile*>(file)->data, &volumes.at(k));
        --open_files;
        strm_close(file, 0);
    }
};

// Logical stream contents: byte i is i mod 251.
std::vector<char> pattern(size_t size) {
    std::vector<char> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// What a volume file holds: `offset` bytes of `fill`, then the data.
std::vector<char> volume_bytes(const std::vector<char>& data, size_t from, size_t length,
                               size_t offset, char fill = 0) {
    std::vector<char> out(offset, fill);
    out.insert(out.end(), data.begin() + from, data.begin() + from + length);
    return out;
}

std::vector<char> read_at(Stream* span, int32_t position, int32_t count, int32_t* got) {
    std::vector<char> out(count);
    strm_seek(span, position, 0);
    *got = strm_read(span, out.data(), count, 0);
    out.resize(std::max(*got, 0));
    return out;
}

int32_t tell(Stream* span) {
    int32_t at = -1;
    strm_tell(span, &at, 0);
    return at;
}

using Requests = std::vector<std::string>;

class SpanTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        error_pending_clear();
        scope_open();
    }
    void TearDown() override { scope_close(); }
};
using SpanDeathTest = SpanTest;
using VolumeNameTest = SpanTest;
using VolumeNameDeathTest = SpanTest;

TEST_F(VolumeNameTest, DerivedFromTheArchiveName) {
    struct Case {
        const char* archive;
        int k;
        const char* name;
    };
    const Case cases[] = {
        {"backup.nux", 0, "backup.n01"},     {"backup.nux", 98, "backup.n99"},
        {"backup.nux", 99, "backup.100"},    {"backup.nux", 998, "backup.999"},
        {"a.tar.n", 4, "a.tar.n05"},         {"backup", 1, "backup.n02"},
        {".hidden", 0, ".hidden.n01"},       {"dir/.hidden.nux", 0, "dir/.hidden.n01"},
        {"v.1/backup", 0, "v.1/backup.n01"}, {"/srv/v.1/backup.", 9, "/srv/v.1/backup.n10"},
    };
    for (const Case& c : cases) EXPECT_STREQ(volume_name(c.archive, c.k), c.name) << c.archive;
}

TEST_F(VolumeNameDeathTest, NumberPastTheNamesIsInternal) {
    EXPECT_EXIT(volume_name("backup.nux", 999), ::testing::ExitedWithCode(10), "volumes\\.cpp");
    EXPECT_EXIT(volume_name("backup.nux", -1), ::testing::ExitedWithCode(10), "volumes\\.cpp");
}

// The same 250 bytes written in different pieces into volumes of 100 bytes:
// the pieces never show in the volumes or in the order of the requests.
TEST_F(SpanTest, WritingFillsEachVolumeBeforeStartingTheNext) {
    struct Case {
        std::vector<int32_t> pieces;
        int32_t data_offset;
    };
    const Case cases[] = {
        {{250}, 64}, {{30, 90, 50, 80}, 64}, {{100, 100, 50}, 64}, {{99, 2, 149}, 0}, {{1, 249}, 9},
    };
    const std::vector<char> data = pattern(250);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pieces));
        FakeVolumes fake;
        fake.write_offset = c.data_offset;
        Stream* span = span_open_write(&fake);
        int32_t at = 0;
        for (int32_t n : c.pieces) {
            EXPECT_EQ(strm_write(span, data.data() + at, n, 0), n);
            at += n;
        }
        int32_t size = 0;
        strm_get_size(span, &size, 0);
        EXPECT_EQ(size, 250);
        EXPECT_EQ(tell(span), 250);
        ASSERT_EQ(span_volume_count(span), 3);
        EXPECT_EQ(span_volume_length(span, 0), 100u);
        EXPECT_EQ(span_volume_length(span, 1), 100u);
        EXPECT_EQ(span_volume_length(span, 2), 50u);
        span_finish(span);
        EXPECT_EQ(fake.requests,
                  (Requests{"3:0", "7:0", "6:0", "3:1", "7:1", "6:1", "3:2", "7:2", "6:2"}));
        ASSERT_EQ(fake.volumes.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(fake.volumes[k].bytes,
                      volume_bytes(data, k * 100, k < 2 ? 100 : 50, c.data_offset))
                << "volume " << k;
        EXPECT_EQ(fake.open_files, 0);
    }
}

// Volumes of 10, 20 and 15 bytes whose data sits behind junk of different
// lengths and is followed by more junk.
class SpanReadTest : public SpanTest {
  protected:
    void SetUp() override {
        SpanTest::SetUp();
        const int32_t offsets[] = {64, 80, 70};
        size_t start = 0;
        for (int k = 0; k < 3; ++k) {
            VolumeData& v = fake.volumes.emplace_back();
            v.data_offset = offsets[k];
            v.bytes = volume_bytes(data, start, kLengths[k], offsets[k], 'J');
            v.bytes.insert(v.bytes.end(), 5, 'J');
            start += kLengths[k];
        }
    }
    Stream* open() { return span_open_read(&fake, kLengths, 3); }
    std::vector<char> expected(int32_t position, int32_t count) const {
        return std::vector<char>(data.begin() + position, data.begin() + position + count);
    }

    static constexpr uint32_t kLengths[] = {10, 20, 15};
    const std::vector<char> data = pattern(45);
    FakeVolumes fake;
};

// Each read on a fresh stream: only the volumes that hold the range open.
TEST_F(SpanReadTest, ReadsCrossVolumesAndOpenOnlyThoseThatHoldTheRange) {
    struct Case {
        int32_t position;
        int32_t count;
        int32_t got;
        Requests requests;  // including the close of the stream
    };
    const Case cases[] = {
        {12, 5, 5, {"1:1", "7:1", "2:1"}},
        {5, 10, 10, {"1:0", "7:0", "2:0", "1:1", "7:1", "2:1"}},
        {8, 30, 30, {"1:0", "7:0", "2:0", "1:1", "7:1", "2:1", "1:2", "7:2", "2:2"}},
        {0, 45, 45, {"1:0", "7:0", "2:0", "1:1", "7:1", "2:1", "1:2", "7:2", "2:2"}},
        {30, 15, 15, {"1:2", "7:2", "2:2"}},
        {40, 10, 5, {"1:2", "7:2", "2:2"}},
        {45, 3, 0, {}},
        {60, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << "+" << c.count);
        Stream* span = open();
        int32_t size = 0;
        strm_get_size(span, &size, 0);
        EXPECT_EQ(size, 45);
        int32_t got = 0;
        EXPECT_EQ(read_at(span, c.position, c.count, &got), expected(c.position, c.got));
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(tell(span), c.position + c.got);
        strm_close(span, 0);
        EXPECT_EQ(fake.take_requests(), c.requests);
        EXPECT_EQ(fake.open_files, 0);
    }
}

TEST_F(SpanReadTest, TheOpenVolumeIsReadFirst) {
    Stream* span = open();
    int32_t got = 0;
    read_at(span, 35, 5, &got);
    EXPECT_EQ(fake.take_requests(), (Requests{"1:2", "7:2"}));
    EXPECT_EQ(read_at(span, 5, 35, &got), expected(5, 35));
    EXPECT_EQ(got, 35);
    EXPECT_EQ(tell(span), 40);
    EXPECT_EQ(fake.take_requests(), (Requests{"2:2", "1:0", "7:0", "2:0", "1:1", "7:1"}));
    strm_close(span, 0);
    EXPECT_EQ(fake.take_requests(), (Requests{"2:1"}));
}

// Volume 1's file holds only 5 of its 20 bytes: a read ends there, and a read
// whose first bytes lie before the open short volume gets nothing.
TEST_F(SpanReadTest, AShortVolumeEndsTheRead) {
    fake.volumes[1].bytes.resize(80 + 5);
    Stream* span = open();
    int32_t got = 0;
    EXPECT_EQ(read_at(span, 5, 35, &got), expected(5, 10));
    EXPECT_EQ(got, 10);
    EXPECT_EQ(tell(span), 15);
    EXPECT_EQ(fake.take_requests(), (Requests{"1:0", "7:0", "2:0", "1:1", "7:1"}));
    read_at(span, 5, 35, &got);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(tell(span), 5);
    strm_close(span, 0);
}

// Written data is read back across volumes: the last volume is put aside
// while an earlier one is read and taken up again for the next write, also
// when that write has to start a new volume.
TEST_F(SpanTest, ReadingBackWhileWritingPutsTheLastVolumeAside) {
    const std::vector<char> data = pattern(400);
    FakeVolumes fake;
    Stream* span = span_open_write(&fake);
    strm_write(span, data.data(), 250, 0);
    fake.take_requests();

    int32_t got = 0;
    EXPECT_EQ(read_at(span, 50, 100, &got),
              std::vector<char>(data.begin() + 50, data.begin() + 150));
    EXPECT_EQ(fake.take_requests(), (Requests{"4:2", "1:0", "7:0", "2:0", "1:1", "7:1"}));

    strm_seek(span, 250, 0);
    strm_write(span, data.data() + 250, 30, 0);
    EXPECT_EQ(fake.take_requests(), (Requests{"2:1", "5:2", "7:2"}));

    // Volume 2 is full after 20 more bytes; the write goes on into volume 3.
    read_at(span, 0, 1, &got);
    strm_seek(span, 280, 0);
    strm_write(span, data.data() + 280, 40, 0);
    EXPECT_EQ(fake.take_requests(),
              (Requests{"4:2", "1:0", "7:0", "2:0", "5:2", "7:2", "6:2", "3:3", "7:3"}));

    read_at(span, 10, 5, &got);
    EXPECT_EQ(span_volume_length(span, 3), 20u);
    span_finish(span);
    EXPECT_EQ(fake.take_requests(), (Requests{"4:3", "1:0", "7:0", "2:0", "5:3", "6:3"}));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(fake.volumes[k].bytes, volume_bytes(data, k * 100, k < 3 ? 100 : 20, 64))
            << "volume " << k;
    EXPECT_EQ(fake.open_files, 0);
}

TEST_F(SpanTest, AFullLastVolumePutAsideIsCompletedBeforeTheNextStarts) {
    const std::vector<char> data = pattern(210);
    FakeVolumes fake;
    Stream* span = span_open_write(&fake);
    strm_write(span, data.data(), 200, 0);
    int32_t got = 0;
    read_at(span, 0, 10, &got);
    fake.take_requests();
    strm_seek(span, 200, 0);
    strm_write(span, data.data() + 200, 10, 0);
    EXPECT_EQ(fake.take_requests(), (Requests{"2:0", "5:1", "6:1", "3:2", "7:2"}));
    span_finish(span);
    EXPECT_EQ(fake.volumes[2].bytes, volume_bytes(data, 200, 10, 64));
}

// Closing without finishing hands the open volume back without completing it.
TEST_F(SpanTest, CloseLeavesTheLastVolumeToTheOwner) {
    const std::vector<char> data = pattern(150);
    FakeVolumes fake;
    Stream* span = span_open_write(&fake);
    strm_write(span, data.data(), 150, 0);
    fake.take_requests();
    strm_close(span, 0);
    EXPECT_EQ(fake.take_requests(), (Requests{"2:1"}));
    EXPECT_EQ(fake.open_files, 0);
}

TEST_F(SpanTest, FinishingAnEmptyStreamCompletesAnEmptyFirstVolume) {
    FakeVolumes fake;
    span_finish(span_open_write(&fake));
    EXPECT_EQ(fake.requests, (Requests{"3:0", "7:0", "6:0"}));
    EXPECT_EQ(fake.volumes[0].bytes, std::vector<char>());
}

// Volume 1 takes only 30 data bytes: the write reports what was written and
// starts no further volume.
TEST_F(SpanTest, AShortVolumeWriteEndsTheWrite) {
    const std::vector<char> data = pattern(250);
    FakeVolumes fake;
    fake.write_limits[1] = 64 + 30;
    Stream* span = span_open_write(&fake);
    EXPECT_EQ(strm_write(span, data.data(), 250, STRM_TOLERATE), 130);
    EXPECT_EQ(tell(span), 130);
    EXPECT_EQ(span_volume_length(span, 1), 30u);
    EXPECT_EQ(fake.take_requests(), (Requests{"3:0", "7:0", "6:0", "3:1", "7:1"}));
    EXPECT_EQ(fake.volumes[1].bytes, volume_bytes(data, 100, 30, 64));
    strm_close(span, 0);
}

TEST_F(SpanDeathTest, WritingAnywhereButTheEndIsInternal) {
    const std::vector<char> data = pattern(20);
    EXPECT_EXIT(
        {
            FakeVolumes fake;
            Stream* span = span_open_write(&fake);
            strm_write(span, data.data(), 20, 0);
            strm_seek(span, 10, 0);
            strm_write(span, data.data(), 5, 0);
        },
        ::testing::ExitedWithCode(10), "volumes\\.cpp");
    EXPECT_EXIT(
        {
            FakeVolumes fake;
            const uint32_t lengths[] = {20};
            Stream* span = span_open_read(&fake, lengths, 1);
            strm_seek(span, 20, 0);
            strm_write(span, data.data(), 5, 0);
        },
        ::testing::ExitedWithCode(10), "volumes\\.cpp");
}

// 991 volumes of one byte each: the 992nd is refused before its owner is asked.
TEST_F(SpanTest, VolumeLimit) {
    const std::vector<char> data = pattern(992);
    FakeVolumes fake;
    fake.capacity = 1;
    Stream* span = span_open_write(&fake);
    EXPECT_EQ(strm_write(span, data.data(), 991, 0), 991);
    EXPECT_EQ(span_volume_count(span), kVolumeMaxNumber + 1);
    fake.take_requests();
    EXPECT_EQ(FRAME_GUARD([&] { strm_write(span, data.data() + 991, 1, 0); }), UNWIND_ERROR);
    EXPECT_EQ(error_pending_id(), 1062);
    EXPECT_STREQ(error_pending(false), "Volume limit (max 990) exceeded");
    EXPECT_EQ(fake.take_requests(), (Requests{"6:990"}));
    EXPECT_EQ(fake.volumes[990].bytes, volume_bytes(data, 990, 1, 64));
}

// The logical stream may reach 0x60000000 bytes but not pass it; the volume
// files only count their bytes.
TEST_F(SpanTest, ArchiveTooLarge) {
    FakeVolumes fake;
    fake.counting = true;
    fake.capacity = 0x70000000;
    Stream* span = span_open_write(&fake);
    const int32_t piece = 1 << 20;
    std::vector<char> buffer(piece);
    for (int64_t done = 0; done < kLogicalStreamMax; done += piece)
        ASSERT_EQ(strm_write(span, buffer.data(), piece, 0), piece);
    EXPECT_EQ(tell(span), kLogicalStreamMax);
    EXPECT_EQ(error_pending(false), nullptr);
    EXPECT_EQ(strm_write(span, buffer.data(), 1, STRM_TOLERATE), -1);
    EXPECT_EQ(error_pending_id(), 1063);
    EXPECT_EQ(error_pending_exit_code(), -1);
    EXPECT_EQ(fake.volumes[0].counted, 64 + kLogicalStreamMax + 1);
    strm_close(span, 0);
}

class VolumeCommandTest : public SpanTest {
  protected:
    void TearDown() override {
        options_reset();
        SpanTest::TearDown();
    }
    TempDir dir;
};

// The command runs before each volume, echoed with -vs only; it needs -v in
// force.
TEST_F(VolumeCommandTest, RunsTheCommandThroughTheShell) {
    struct Case {
        const char* prefix;  // the -v text before the command
        bool given;
        bool echoed;
    };
    const Case cases[] = {
        {"10000s", true, true},
        {"10000z", true, false},
        {"10000s", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string marker = dir.file("made" + std::to_string(n++));
        const std::string command = "touch '" + marker + "'";
        SCOPED_TRACE(c.prefix + command + (c.given ? "" : " (not given)"));
        VolumeOptions& volumes = switch_settings().volumes;
        ASSERT_EQ(parse_volume_options((c.prefix + command).c_str(), &volumes), 0);
        volumes.given = c.given;
        std::string out;
        {
            OutputCapture capture(OutputCapture::pipe_output);
            volume_command();
            out = capture.take();
        }
        EXPECT_EQ(std::filesystem::exists(marker), c.given);
        EXPECT_EQ(out, c.echoed ? "COMMAND> " + command + "\n" : "");
    }
}

// A whole run of a program that asks for volumes and runs the command, with
// its standard input from a pipe that ends after `input`.
RunResult volume_run(const TempDir& dir, const std::vector<std::string>& args,
                     const std::string& input) {
    dir.write("nux.cfg", "; volumes\n");
    RunOptions options;
    options.input = input;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    return run_program(test_program_path("volume_run"), args, options, dir.path());
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// "No" and the end of the input end the run; -y answers, -jyv skips the
// prompt, -vv beeps first.
TEST(VolumePrompt, AsksOnFixedDrivesUnlessSwitchesAnswer) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exit_code;
        std::string shown;      // expected in the output
        std::string not_shown;  // must not be in the output, "" for nothing to check
        std::string error;      // expected in the error output, "" for none at all
    };
    const Case cases[] = {
        {{"write0"}, "y\n", 0, "Ok to process volume (1)? => write0\n", "\a", ""},
        {{"read4"}, "yes\n", 0, "Ok to process volume (5)? => read4\n", "", ""},
        {{"write1"}, "n\n", 2, "Ok to process volume (2)? Program aborted\n", "=> write1", ""},
        {{"write0"},
         "",
         2,
         "Ok to process volume (1)? ",
         "=> write0",
         "Error reading standard input"},
        {{"y", "write0"}, "", 0, "=> write0", "Ok to process", ""},
        {{"jyv", "write0"}, "", 0, "=> write0", "Ok to process", ""},
        {{"jyv", "v10000v", "read0"}, "", 0, "=> read0", "\a", ""},
        {{"v10000v", "write2"}, "y\n", 0, "\aOk to process volume (3)? => write2", "", ""},
        {{"y", "v10000v", "write0"}, "", 0, "\a=> write0", "Ok to process", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.input));
        TempDir dir;
        const RunResult r = volume_run(dir, c.args, c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        if (!c.not_shown.empty()) {
            EXPECT_EQ(r.out.find(c.not_shown), std::string::npos) << r.out;
        }
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        }
    }
}

// An empty -vs or -vz command opens a prompt that runs lines until EXIT in
// any case; the end of the input ends the run instead.
TEST(VolumeCommand, InteractivePromptRunsLinesUntilExit) {
    {
        TempDir dir;
        const RunResult r = volume_run(dir, {"v10000s", "command"},
                                       "touch one\necho two > two\n\nExit\ntouch three\n");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Enter system command.  Type EXIT to end.\nCOMMAND> "),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(occurrences(r.out, "COMMAND> "), 4u) << r.out;
        EXPECT_NE(r.out.find("=> command"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::exists(dir.file("one")));
        EXPECT_EQ(dir.read("two"), "two\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("three")));
    }
    {
        TempDir dir;
        const RunResult r = volume_run(dir, {"v10000z", "command"}, "touch one\n");
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("Error reading standard input"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("=> command"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::exists(dir.file("one")));
    }
}

}  // namespace
