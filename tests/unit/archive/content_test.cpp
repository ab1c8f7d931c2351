// Content sources and sinks: recordings compare by their events however the
// data was cut, the compare sink finds every kind of difference, and the
// file source delivers a file's events with its event check and refuses a
// file that changes while it is read.
#include "archive/content.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../ui/output_capture.h"
#include "blocks_fixture.h"
#include "stream/file_stream.h"

namespace {

using namespace blocks_test;

// A code, or data when the code is 0.
struct Step {
    uint16_t code;
    std::string data;
};
using Script = std::vector<Step>;

// Plays its steps in order, one sink call for each step, so a test decides exactly where the data
// is cut. A data step with an empty string still reaches the sink, as a data call with count 0.
class ScriptSource : public ContentSource {
  public:
    // Only a reference is kept, so the script must outlive the source; a temporary passed here
    // would dangle before play runs.
    explicit ScriptSource(const Script& script) : script_(script) {}
    uint32_t play(ContentSink* sink) override {
        for (const Step& step : script_) {
            if (step.code != 0) {
                sink->event(step.code);
            } else {
                sink->data(reinterpret_cast<const uint8_t*>(step.data.data()),
                           static_cast<uint32_t>(step.data.size()));
            }
        }
        // No check is computed for a script; where a script has check bytes, they are ordinary
        // data steps such as "abcd".
        return 0;
    }

  private:
    const Script& script_;
};

// Writes what it receives as text: "E0e02" for an event, "D<bytes>" for a
// run of data (consecutive pieces joined), and keeps the largest piece.
class LogSink : public ContentSink {
  public:
    void event(uint16_t code) override {
        // The longest text is "Effff" with its zero byte, six bytes, so eight are enough for any
        // 16-bit code.
        char text[8];
        snprintf(text, sizeof text, "E%04x", code);
        log.push_back(text);
    }
    void data(const uint8_t* bytes, uint32_t count) override {
        // An entry starts with 'D' or 'E' and is never empty, so its first character tells whether
        // the last call was data. An empty piece right after an event still opens a bare "D",
        // which a comparison of logs would notice.
        if (log.empty() || log.back()[0] != 'D') log.push_back("D");
        log.back().append(reinterpret_cast<const char*>(bytes), count);
        // Measures single calls rather than the joined run; the joined log alone could not show
        // how the data was cut.
        largest = std::max(largest, count);
    }
    std::vector<std::string> log;
    uint32_t largest = 0;
};

// The non-empty lines of an output.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Two newlines in a row give end == start, which adds nothing: "a\n\nb" becomes "a" and "b".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.push_back(text.substr(start, end - start));
    // Text after the last newline is a line too; without this an unterminated last line would be
    // lost.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The source lives only for this call. The returned take number is what the tests pass on to
// replay, same and data_size.
int32_t record_script(Recording* recording, const Script& script) {
    ScriptSource source(script);
    return recording->record(&source, nullptr);
}

// The reference entry most cases are variations of. Its check bytes "abcd" are arbitrary, not
// computed from the events before them.
const Script kEntry = {{EVENT_DATA, ""}, {0, "hello world"}, {EVENT_INFO, ""},
                       {0, "rec"},       {EVENT_CHECK, ""},  {0, "abcd"}};

using ContentTest = BlocksTest;

TEST_F(ContentTest, RecordingsCompareByEventsHoweverTheDataWasCut) {
    struct Case {
        const char* what;
        Script script;
        bool same;
    };
    // In the cases with a moved byte, a missing event and another code, the data joined together
    // is still "hello worldrecabcd". Only the place or code of an event differs, so comparing the
    // bytes alone would wrongly call them the same.
    const Case cases[] = {
        {"cut into other pieces",
         {{EVENT_DATA, ""},
          {0, "hel"},
          {0, "lo wo"},
          {0, ""},
          {0, "rld"},
          {EVENT_INFO, ""},
          {0, "r"},
          {0, "ec"},
          {EVENT_CHECK, ""},
          {0, "ab"},
          {0, "cd"}},
         true},
        {"one byte differs",
         {{EVENT_DATA, ""},
          {0, "hello world"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abce"}},
         false},
        {"a byte moved past an event",
         {{EVENT_DATA, ""},
          {0, "hello worl"},
          {EVENT_INFO, ""},
          {0, "drec"},
          {EVENT_CHECK, ""},
          {0, "abcd"}},
         false},
        {"an event missing",
         {{EVENT_DATA, ""}, {0, "hello world"}, {0, "rec"}, {EVENT_CHECK, ""}, {0, "abcd"}},
         false},
        {"another code",
         {{EVENT_DATA, ""},
          {0, "hello world"},
          {EVENT_NEXT, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcd"}},
         false},
        {"one byte more",
         {{EVENT_DATA, ""},
          {0, "hello world"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcd!"}},
         false},
    };
    Recording reference;
    const int32_t base = record_script(&reference, kEntry);
    LogSink expected;
    reference.replay(base, &expected);
    EXPECT_EQ(expected.log, (std::vector<std::string>{"E0e02", "Dhello world", "E0e01", "Drec",
                                                      "E0e03", "Dabcd"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording other;
        const int32_t take = record_script(&other, c.script);
        // Asked in both directions, because in a case such as "one byte more" one recording is a
        // prefix of the other, and a comparison that stops at the end of the shorter one would
        // depend on which side asks.
        EXPECT_EQ(reference.same(base, other, take), c.same);
        EXPECT_EQ(other.same(take, reference, base), c.same);
        LogSink replayed;
        other.replay(take, &replayed);
        // Ties same() to what replay delivers: the log joins consecutive pieces, so two logs are
        // equal exactly when the events and the data between them are.
        EXPECT_EQ(replayed.log == expected.log, c.same);
    }
}

// Takes follow each other in one recording; each replays on its own, any
// number of times, and long data comes back in pieces of at most 4096 bytes.
TEST_F(ContentTest, TakesReplayOnTheirOwnInPiecesOfAtMost4096) {
    const std::string big = noise(10000, 7);
    // Recorded as two pieces of 5000 bytes, each above the replay limit, so replay cannot simply
    // hand back the pieces as they came in.
    const Script long_entry = {
        {EVENT_DATA, ""}, {0, big.substr(0, 5000)}, {0, big.substr(5000)}, {EVENT_INFO, ""}};
    Recording recording;
    const int32_t first = record_script(&recording, kEntry);
    const int32_t second = record_script(&recording, long_entry);
    const int32_t third = record_script(&recording, kEntry);
    EXPECT_EQ(recording.takes(), 3);
    EXPECT_EQ(recording.data_size(second), 10000u);
    EXPECT_TRUE(recording.same(first, recording, third));
    // The second pass shows that replaying does not use up or alter the take.
    for (int pass = 0; pass < 2; ++pass) {
        LogSink log;
        recording.replay(second, &log);
        EXPECT_EQ(log.log, (std::vector<std::string>{"E0e02", "D" + big, "E0e01"}));
        // Equality rather than an upper bound: at least one of the pieces of the 10000 bytes has
        // to be a full one.
        EXPECT_EQ(log.largest, kContentPiece);
    }
    // A dropped take leaves no trace.
    recording.take_begin();
    recording.take_data(reinterpret_cast<const uint8_t*>("zz"), 2);
    recording.take_drop();
    const int32_t fourth = record_script(&recording, kEntry);
    // Numbers count from 0 and the dropped take did not use one up, so after takes 0, 1 and 2 the
    // next is 3.
    EXPECT_EQ(fourth, 3);
    EXPECT_TRUE(recording.same(fourth, recording, first));
    recording.clear();
    EXPECT_EQ(recording.takes(), 0);
}

// The sink checks a stream against a recorded take while it is being played, so a difference may
// surface during play or only at close. Both calls therefore run inside the guarded lambda, and
// either may unwind.
TEST_F(ContentTest, CompareSinkFindsEveryDifference) {
    struct Case {
        const char* what;
        Script script;
    };
    // When the last event is missing, the script just stops after "rec" and the sink gets no
    // further call. Only close can notice that the recording still has events left.
    const Case differing[] = {
        {"a byte differs",
         {{EVENT_DATA, ""},
          {0, "hello World"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcd"}}},
        {"data ends early",
         {{EVENT_DATA, ""},
          {0, "hello worl"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcd"}}},
        {"more data at the end",
         {{EVENT_DATA, ""},
          {0, "hello world"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcde"}}},
        {"the last event missing",
         {{EVENT_DATA, ""}, {0, "hello world"}, {EVENT_INFO, ""}, {0, "rec"}}},
        {"an event more",
         {{EVENT_DATA, ""},
          {0, "hello world"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcd"},
          {EVENT_NEXT, ""}}},
        {"another code",
         {{EVENT_INFO, ""},
          {0, "hello world"},
          {EVENT_INFO, ""},
          {0, "rec"},
          {EVENT_CHECK, ""},
          {0, "abcd"}}},
    };
    Recording reference;
    const int32_t take = record_script(&reference, kEntry);
    {
        // The same entry with its data cut at other places than in the recording; it must pass
        // both play and close without unwinding.
        const Script cut = {{EVENT_DATA, ""}, {0, "hello"},      {0, " world"}, {EVENT_INFO, ""},
                            {0, "rec"},       {EVENT_CHECK, ""}, {0, "ab"},     {0, "cd"}};
        CompareSink sink(&reference, take);
        ScriptSource source(cut);
        EXPECT_EQ(unwinds([&] {
                      source.play(&sink);
                      sink.close();
                  }),
                  0);
    }
    for (const Case& c : differing) {
        SCOPED_TRACE(c.what);
        // Each case expects the same id, so an error left over from the case before would hide one
        // that raised nothing.
        error_pending_clear();
        CompareSink sink(&reference, take);
        ScriptSource source(c.script);
        EXPECT_EQ(unwinds([&] {
                      source.play(&sink);
                      sink.close();
                  }),
                  UNWIND_ERROR);
        EXPECT_EQ(error_pending_id(), 1026);
    }
}

TEST_F(ContentTest, FileSourceDeliversTheEventsOfFilesAndDirectories) {
    struct Case {
        std::string name;
        std::string content;
        bool directory;
    };
    const Case cases[] = {
        {"docs/a.txt", "hello", false},
        {"empty.bin", "", false},
        {"big.bin", noise(10000, 3), false},
        {"docs/sub", "", true},
    };
    const int open_before = file_open_count();
    const dbnode list = temp_node();
    uint32_t key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.directory) {
            // A file inside the directory brings the directory itself into being; the entry is
            // then made for the directory, not for the file.
            write_file(c.name + "/x", "");
        } else {
            write_file(c.name, c.content);
        }
        const dbnode entry = file_entry(list, key++, c.name);
        const std::vector<uint8_t> record = record_of(entry);
        const std::string info = info_record(record.data(), stored_path(entry));
        // The expected check is worked out from the content and the info record, apart from the
        // source. It must come back as the result of play and again as the data after the last
        // event.
        const uint32_t check = event_check(c.content, info);
        std::string check_bytes;
        put32(&check_bytes, check);

        FileSource source(entry, false);
        LogSink log;
        EXPECT_EQ(source.play(&log), check);
        std::vector<std::string> expected = {"E0e02"};
        // An empty file or a directory must bring no data call at all between the first two
        // events; even a call with count 0 would leave a bare "D" in the log.
        if (!c.content.empty()) expected.push_back("D" + c.content);
        expected.insert(expected.end(), {"E0e01", "D" + info, "E0e03", "D" + check_bytes});
        EXPECT_EQ(log.log, expected);
        EXPECT_LE(log.largest, kContentPiece);
        EXPECT_EQ(info[4], c.directory ? 1 : 0);
    }
    EXPECT_EQ(file_open_count(), open_before);
}

// The first pass announces "Adding", the compare pass "Verifying"; a name
// never reaches the terminal with its control bytes.
TEST_F(ContentTest, FileSourceAnnouncesItselfEachTime) {
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // "\x01b" in one piece would be the single byte 0x1B.
    write_file(
        "dir/a\x01"
        "b.txt",
        "x");
    const dbnode entry = file_entry(temp_node(), 0,
                                    "dir/a\x01"
                                    "b.txt");
    OutputCapture capture(OutputCapture::pipe_output);
    note_mode_updating(true, 0);
    NullSink sink;
    FileSource(entry, false).play(&sink);
    FileSource(entry, true).play(&sink);
    note_close();
    // The control byte 0x01 of the name is shown as '?', in both announcements.
    EXPECT_EQ(lines_of(capture.take()),
              (std::vector<std::string>{"Adding  dir/a?b.txt", "Verifying  dir/a?b.txt"}));
}

// The file is read for exactly the size in its file record: any change
// between the scan and the end of reading is 1025 with the file unwinding
// code, and the file is closed again.
TEST_F(ContentTest, FileThatChangesIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> before;  // after the scan
        std::function<void(const std::string& path)> while_read;
    };
    // Makes a function that replaces the file's content with `size` bytes of noise; opening with
    // "wb" empties the file first. Given 10000 it leaves the size as it was, so a size comparison
    // alone could not see that change.
    auto rewrite = [](size_t size) {
        return [size](const std::string& path) {
            FILE* f = fopen(path.c_str(), "wb");
            const std::string bytes = noise(size, 99);
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        };
    };
    const Case cases[] = {
        {"shorter before it is opened", rewrite(9000), nullptr},
        {"longer before it is opened", rewrite(11000), nullptr},
        {"grows while it is read", nullptr,
         [](const std::string& path) {
             FILE* f = fopen(path.c_str(), "ab");
             fputc('+', f);
             fclose(f);
         }},
        {"shrinks while it is read", nullptr,
         [](const std::string& path) { EXPECT_EQ(truncate(path.c_str(), 100), 0); }},
        {"rewritten at its size while it is read", nullptr, rewrite(10000)},
    };
    const int open_before = file_open_count();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "changing" + std::to_string(n) + ".bin";
        const std::string path = write_file(name, noise(10000, n));
        // An old modification time, so that any write changes it.
        utimbuf old{1000000000, 1000000000};
        ASSERT_EQ(utime(path.c_str(), &old), 0);
        // The entry is made after the time was set back, so its file record holds the old time and
        // the original size of 10000 bytes.
        const dbnode entry = file_entry(temp_node(), 0, name);
        ++n;
        if (c.before) c.before(path);

        struct Meddling : ContentSink {
            std::function<void()> act;
            void event(uint16_t) override {}
            void data(const uint8_t*, uint32_t) override {
                // The action is taken out before it runs, so the file changes once, during the
                // first piece. With pieces of at most 4096 bytes, most of the 10000 are still to
                // be delivered then.
                if (act) std::exchange(act, nullptr)();
            }
        } sink;
        if (c.while_read) sink.act = [&] { c.while_read(path); };
        error_pending_clear();
        FileSource source(entry, false);
        EXPECT_EQ(unwinds([&] { source.play(&sink); }), UNWIND_FILE);
        EXPECT_EQ(error_pending_id(), 1025);
        const char* text = error_pending(false);
        // The message must name the file. A null text is replaced first, since building a
        // std::string from null is undefined; the expectation then fails in the ordinary way.
        EXPECT_NE(std::string(text != nullptr ? text : "").find(path), std::string::npos);
        // Counted after the unwinding, so a file left open on the error path would show up here.
        EXPECT_EQ(file_open_count(), open_before);
    }
}

}  // namespace
