/*
 * Exercises file and memory streams through open, read, write, seek and close, and checks the
 * three ways a failure can show: a result code with a pending message, unwinding to a frame guard,
 * or the end of the process with code 10. Flags such as FILE_FATAL, STRM_EXACT and STRM_TOLERATE
 * choose between the first two. The fixture compares the count of open files before and after each
 * test, so every stream opened in the test process must be closed there. Checks that end a process
 * run in a child, which leaves the parent's streams as they were.
 */
#include "stream/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "memory/heap.h"
#include "run_program.h"
#include "runtime/errors.h"
#include "stream/memory_stream.h"
#include "stream/temp_file.h"
#include "test_streams.h"

namespace {

// Matched against the error output of the children that are expected to end with exit code 10.
const char kInternal[] = "Wrong program flow detected";

class FileStreamTest : public StreamTest {
  protected:
    void SetUp() override {
        error_pending_clear();
        file_set_ignore_readonly(false);
        // The count is taken at the start and not assumed to be zero, so the test answers only for
        // the files it opens itself.
        open_before = file_open_count();
    }
    void TearDown() override {
        file_set_ignore_readonly(false);
        EXPECT_EQ(file_open_count(), open_before) << "a test left a file open";
    }
    std::string pending() const {
        const char* text = error_pending(false);
        // A null pointer means that nothing is pending. It is turned into an empty text because a
        // std::string can't be built from null.
        return text ? text : "";
    }
    TempDir dir;
    int open_before = 0;
};

TEST_F(FileStreamTest, ReadWriteSeekAndSizeRoundTrip) {
    const std::string name = dir.file("data.bin");
    Stream* s = nullptr;
    ASSERT_EQ(file_open(&s, name.c_str(), FILE_CREATE), 0);
    EXPECT_STREQ(file_stream_name(s), name.c_str());
    EXPECT_EQ(strm_write(s, "hello world", 11, 0), 11);
    // Overwrites the "w" at offset 6, so the position is 7 afterwards. Cutting the size to 9 then
    // leaves "hello Wor" of "hello World".
    strm_seek(s, 6, 0);
    EXPECT_EQ(strm_write(s, "W", 1, 0), 1);
    int32_t value = 0;
    strm_tell(s, &value, 0);
    EXPECT_EQ(value, 7);
    strm_set_size(s, 9, 0);
    strm_get_size(s, &value, 0);
    EXPECT_EQ(value, 9);
    strm_close(s, 0);
    EXPECT_EQ(dir.read("data.bin"), "hello Wor");

    ASSERT_EQ(file_open(&s, name.c_str(), FILE_MODIFY), 0);  // keeps the contents
    char buffer[9];
    EXPECT_EQ(strm_read(s, buffer, 9, STRM_EXACT), 9);
    EXPECT_EQ(std::string(buffer, 9), "hello Wor");
    strm_close(s, 0);
    ASSERT_EQ(file_open(&s, name.c_str(), FILE_CREATE), 0);  // truncates
    strm_get_size(s, &value, 0);
    EXPECT_EQ(value, 0);
    strm_close(s, 0);
}

TEST_F(FileStreamTest, OpenFailuresGiveResultCodesAndMessages) {
    dir.write("exists", "x");
    mkdir(dir.file("subdir").c_str(), 0755);
    // The result tells the kinds of failure apart: -1 for something missing, -2 for a file that
    // already exists, -3 for other reasons such as a directory. The message number follows the
    // mode, and only failures to open for reading carry exit code 6.
    const struct {
        std::string name;
        int flags;
        int result, id, exit_code;
        std::string text;
    } cases[] = {
        {dir.file("missing"), FILE_READ, -1, 1000, 6,
         "Can't open file \"" + dir.file("missing") +
             "\" for reading\n\t\tNo such file or directory"},
        {dir.file("no/such"), FILE_CREATE, -1, 1001, -1,
         "Can't create file \"" + dir.file("no/such") + "\"\n\t\tNo such file or directory"},
        {dir.file("exists"), FILE_CREATE_NEW, -2, 1001, -1,
         "Can't create file \"" + dir.file("exists") + "\"\n\t\tFile exists"},
        {dir.file("missing"), FILE_MODIFY, -1, 1089, -1,
         "Can't modify file \"" + dir.file("missing") + "\"\n\t\tNo such file or directory"},
        {dir.file("subdir"), FILE_MODIFY, -3, 1089, -1,
         "Can't modify file \"" + dir.file("subdir")},
        {dir.file("subdir"), FILE_READ, -3, 1000, 6, "Can't open file \"" + dir.file("subdir")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " flags " + std::to_string(c.flags));
        error_pending_clear();
        // Starts as a non-null value that is never used as a stream, so the null check proves that
        // file_open cleared it on failure.
        Stream* s = reinterpret_cast<Stream*>(1);
        EXPECT_EQ(file_open(&s, c.name.c_str(), c.flags), c.result);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(error_pending_id(), c.id);
        EXPECT_EQ(error_pending_exit_code(), c.exit_code);
        // Only the beginning is compared, because the directory cases leave the system's reason
        // out of the expected text.
        EXPECT_EQ(pending().substr(0, c.text.size()), c.text);

        // The same failure with FILE_FATAL unwinds instead of returning, but leaves the same
        // message pending.
        error_pending_clear();
        EXPECT_EQ(FRAME_GUARD([&] { file_open(&s, c.name.c_str(), c.flags | FILE_FATAL); }),
                  UNWIND_FILE);
        EXPECT_EQ(error_pending_id(), c.id);
    }
    // The refused FILE_CREATE_NEW must not have emptied the file that was in its way.
    EXPECT_EQ(dir.read("exists"), "x");
}

// Runs `body` in a child process without root's right to write to read-only
// files; the child's exit status is the result (0 when every check held).
template <class Body>
void run_unprivileged(Body body) {
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) exit(99);
            exit(body());
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FileStreamTest, ReadOnlyFileIsReplacedOnlyWithIgnoreReadonly) {
    // Replacing a file takes write permission on its directory, which the child would lack after
    // changing its user.
    chmod(dir.path().c_str(), 0777);
    dir.write("ro.txt", "old");
    const std::string name = dir.file("ro.txt");
    chmod(name.c_str(), 0444);
    // Failed expectations in a child would not reach the parent, so each check returns its own
    // number as the exit status. The setting changed inside stays in the child too.
    run_unprivileged([&] {
        Stream* s = nullptr;
        if (file_open(&s, name.c_str(), FILE_CREATE) != -3) return 1;
        if (error_pending_id() != 1001) return 2;
        if (pending() != "Can't create file \"" + name + "\"\n\t\tPermission denied") return 3;
        file_set_ignore_readonly(true);
        if (file_open(&s, name.c_str(), FILE_CREATE) != 0) return 4;
        strm_write(s, "new", 3, 0);
        strm_close(s, 0);
        return dir.read("ro.txt") == "new" ? 0 : 5;
    });
}

TEST_F(FileStreamTest, ShortReadLeavesEndOfFilePendingAndStopsWithExact) {
    dir.write("fifty", std::string(50, 'z'));
    const std::string name = dir.file("fifty");
    Stream* s = nullptr;
    ASSERT_EQ(file_open(&s, name.c_str(), FILE_READ), 0);
    char buffer[100];
    strm_seek(s, 40, 0);
    // 50 bytes less the offset 40 leaves 10. The short count is returned and the message only
    // stays pending.
    EXPECT_EQ(strm_read(s, buffer, 100, 0), 10);
    EXPECT_EQ(error_pending_id(), 1018);
    EXPECT_EQ(pending(), "Unexpected end of file while reading \"" + name + "\"");

    error_pending_clear();
    // The first read moved the position to the end, so it is set back for an equal second attempt.
    strm_seek(s, 40, 0);
    EXPECT_EQ(FRAME_GUARD([&] { strm_read(s, buffer, 100, STRM_EXACT); }), UNWIND_FILE);
    EXPECT_EQ(error_pending_id(), 1018);

    // Writing to a file opened for reading fails, but not for lack of space.
    error_pending_clear();
    // STRM_TOLERATE turns the failure into a return value. The exit code stays -1 here, while a
    // full disk gives 5 with the same message number.
    EXPECT_EQ(strm_write(s, buffer, 5, STRM_TOLERATE), -1);
    EXPECT_EQ(error_pending_id(), 1016);
    EXPECT_EQ(error_pending_exit_code(), -1);
    strm_close(s, 0);
}

TEST_F(FileStreamTest, FullDiskIsExitCodeFive) {
    // The full device fails every write with "No space left on device".
    Stream* s = nullptr;
    ASSERT_EQ(file_open(&s, "/dev/full", FILE_MODIFY), 0);
    char buffer[64] = {};
    EXPECT_EQ(strm_write(s, buffer, 64, STRM_TOLERATE), -1);
    EXPECT_EQ(error_pending_id(), 1016);
    EXPECT_EQ(error_pending_exit_code(), 5);
    EXPECT_EQ(pending(), "Can't write file \"/dev/full\"\n\t\tNo space left on device");
    error_pending_clear();
    // Without STRM_TOLERATE the same write unwinds, and the exit code 5 is still set.
    EXPECT_EQ(FRAME_GUARD([&] { strm_write(s, buffer, 64, 0); }), UNWIND_FILE);
    EXPECT_EQ(error_pending_exit_code(), 5);
    strm_close(s, 0);
}

TEST_F(FileStreamTest, ElevenOpenFilesIsAnInternalError) {
    dir.write("f", "");
    const std::string name = dir.file("f");
    // The child fills the table with kOpenFileMax files, and one more ends it. Its open files go
    // with the process, so the parent's count is unchanged.
    EXPECT_EXIT(
        {
            Stream* s = nullptr;
            for (int i = 0; i < kOpenFileMax; ++i)
                if (file_open(&s, name.c_str(), FILE_READ) != 0) exit(1);
            file_open(&s, name.c_str(), FILE_READ);
        },
        testing::ExitedWithCode(10), kInternal);
    // Wrong use of the call ends the process as well: no place for the stream, reading combined
    // with FILE_TEMPORARY, or FILE_FATAL without an open mode.
    EXPECT_EXIT(file_open(nullptr, name.c_str(), FILE_READ), testing::ExitedWithCode(10),
                kInternal);
    Stream* s = nullptr;
    EXPECT_EXIT(file_open(&s, name.c_str(), FILE_READ | FILE_TEMPORARY),
                testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(file_open(&s, name.c_str(), FILE_FATAL), testing::ExitedWithCode(10), kInternal);
}

TEST_F(FileStreamTest, TemporaryNamesAreNumberedThenTickBased) {
    dir.write("nuxtemp.$00", "");
    dir.write("nuxtemp.$01", "");
    const std::string prefix = dir.path() + "/";
    Stream* s = nullptr;
    error_pending_clear();
    // The numbers 00 and 01 are taken, so the search goes on to 02. The returned name belongs to
    // the caller and is released separately from the stream.
    char* name = file_create_temp(&s, prefix.c_str(), FILE_NUMBERED);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), prefix + "nuxtemp.$02");
    // The names found taken leave no error behind.
    EXPECT_EQ(error_pending(false), nullptr);
    strm_close(s, 0);
    bmem_table_free(name);

    Stream* t = nullptr;
    name = file_create_temp(&t, prefix.c_str(), 0);
    ASSERT_NE(name, nullptr);
    const std::string tail = std::string(name).substr(prefix.size());
    EXPECT_EQ(tail.size(), 12u) << tail;
    // The first character that is no hexadecimal digit is the dot at index 8, so the name is eight
    // digits plus the four characters of ".tmp", 12 in all.
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), 8u) << tail;
    EXPECT_EQ(tail.substr(8), ".tmp");
    strm_close(t, 0);
    bmem_table_free(name);

    // A missing directory: null, or 1001 and unwinding with the fatal flag.
    const std::string missing = dir.file("none") + "/";
    EXPECT_EQ(file_create_temp(&s, missing.c_str(), FILE_NUMBERED), nullptr);
    EXPECT_EQ(FRAME_GUARD([&] { file_create_temp(&s, missing.c_str(), FILE_FATAL); }), UNWIND_FILE);
    EXPECT_EQ(error_pending_id(), 1001);
}

TEST_F(FileStreamTest, WritableDirectoryTestLeavesNothingBehind) {
    // The directory comes back with its closing slash added, in memory the caller must free; null
    // means it can't be written to.
    char* completed = dir_test_writable(dir.path().c_str());
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(std::string(completed), dir.path() + "/");
    bmem_table_free(completed);
    int entries = 0;
    // Counts what is left in the directory, so a trial file that was not removed would show up
    // here.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(dir_test_writable(dir.file("missing").c_str()), nullptr);
}

TEST_F(FileStreamTest, TemporaryFilesStillOpenAreDeletedAtExit) {
    // normal: shut-down; error: the emergency exit after a fatal error;
    // internal: the emergency exit after an internal error.
    const struct {
        const char* mode;
        int exit_code;
    } cases[] = {{"normal", 0}, {"error", 7}, {"internal", 10}};
    for (const auto& c : cases) {
        TempDir work;
        // Deletion at exit can be seen only from outside, so a separate program does the work and
        // its directory is examined once it has ended.
        RunResult r = run_program(test_program_path("strm_temp_exit"), {c.mode, work.path()});
        SCOPED_TRACE(c.mode + std::string("\n") + r.out + r.err);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // The three files separate the conditions: a temporary file closed by its owner stays, one
        // still open is deleted, and an ordinary file left open stays.
        EXPECT_EQ(work.read("nuxtemp.$00"), "closed by its owner");
        EXPECT_FALSE(std::filesystem::exists(work.file("nuxtemp.$01")));
        EXPECT_EQ(work.read("plain.txt"), "left open");
    }
}

TEST_F(FileStreamTest, MemoryStreamsHaveAFixedSize) {
    Stream* s = nullptr;
    // A size of zero is refused with -1, whereas the negative size further down ends the process.
    EXPECT_EQ(mem_open(&s, 0, FILE_CREATE), -1);
    ASSERT_EQ(mem_open(&s, 10, FILE_READ), 0);
    // A memory stream opened with FILE_READ can still be written to, up to its fixed size.
    EXPECT_EQ(strm_write(s, "0123456789", 10, 0), 10);
    strm_seek(s, 2, 0);
    char buffer[4];
    // Four bytes from offset 2 are "2345", which leaves the position at 6.
    EXPECT_EQ(strm_read(s, buffer, 4, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    int32_t value = 0;
    strm_tell(s, &value, 0);
    EXPECT_EQ(value, 6);
    strm_get_size(s, &value, 0);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(strm_set_size(s, 20, STRM_TOLERATE), -1);
    strm_seek(s, 10, 0);  // the end is a valid position
    // Unlike a file, a memory stream has no short read: one byte past the end is an internal
    // error. This happens in a child, so `s` can still be used here.
    EXPECT_EXIT(strm_read(s, buffer, 1, 0), testing::ExitedWithCode(10), kInternal);
    strm_seek(s, 8, 0);
    // From offset 8 only two bytes fit, and three would reach 11 in a stream of 10. The seek to 11
    // fails for the same bound.
    EXPECT_EXIT(strm_write(s, buffer, 3, 0), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(strm_seek(s, 11, 0), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(mem_open(&s, 10, FILE_CREATE | FILE_CREATE_NEW), testing::ExitedWithCode(10),
                kInternal);
    EXPECT_EXIT(mem_open(&s, 10, FILE_MODIFY), testing::ExitedWithCode(10), kInternal);
    EXPECT_EXIT(mem_open(&s, -1, FILE_CREATE), testing::ExitedWithCode(10), kInternal);
    strm_close(s, 0);
}

}  // namespace
