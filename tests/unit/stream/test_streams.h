// A stream kind for tests: bytes in a vector, every read and write logged with
// its position and size, and results that a test can override.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/lifecycle.h"
#include "started_modules.h"
#include "stream/stream.h"

// Count is the size asked for, which can be more than was moved.
struct Transfer {
    char kind;  // 'r' or 'w'
    int32_t position;
    int32_t count;
    bool operator==(const Transfer&) const = default;
};

// Reads and writes share one position, as in a file. The test may read or change all fields
// directly between calls.
struct LogStream : Stream {
    std::vector<char> bytes;
    std::vector<Transfer> log;
    int32_t position = 0;
    int32_t forced_result = 0;  // when nonzero: what read/write report instead
    bool* closed = nullptr;

    explicit LogStream(size_t size = 0, bool* closed_flag = nullptr)
        : bytes(size), closed(closed_flag) {}

    int32_t op_read(void* buffer, int32_t count) override {
        // Logged before anything else, so forced and short reads appear too.
        log.push_back({'r', position, count});
        if (forced_result != 0) return forced_result;
        // The outer max handles a position beyond the end: with 16 bytes, position 32 and count
        // 16, the inner result is -16 and becomes 0.
        const int32_t n =
            std::max(0, std::min<int32_t>(count, static_cast<int32_t>(bytes.size()) - position));
        if (n > 0) memcpy(buffer, bytes.data() + position, n);
        position += n;
        return n;
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        log.push_back({'w', position, count});
        if (forced_result != 0) return forced_result;
        // Writing past the end fills the gap with zeros: 4 bytes at position 10 of an empty stream
        // give size 14.
        if (bytes.size() < static_cast<size_t>(position + count)) bytes.resize(position + count);
        memcpy(bytes.data() + position, buffer, count);
        position += count;
        return count;
    }
    int32_t op_seek(int32_t to) override {
        // Not checked against the size; reads and writes deal with positions past the end.
        position = to;
        return 0;
    }
    int32_t op_tell(int32_t* at) override {
        *at = position;
        return 0;
    }
    int32_t op_get_size(int32_t* size) override {
        *size = static_cast<int32_t>(bytes.size());
        return 0;
    }
    int32_t op_close() override {
        if (closed) *closed = true;
        return 0;
    }

    std::vector<int32_t> sizes(char kind) const {
        std::vector<int32_t> out;
        for (const Transfer& t : log)
            if (t.kind == kind) out.push_back(t.count);
        return out;
    }
};

// The caller has to end it with strm_close.
inline LogStream* log_stream(size_t size = 0) {
    return strm_new<LogStream>(StreamHeap::general, size);
}

// Starts the program's modules once per test program.
class StreamTest : public ::testing::Test {
  protected:
    // Runs once for every suite built on this fixture, so the call is repeated within one program.
    static void SetUpTestSuite() { start_modules_once(); }
};
