/*
 * Drives one growable stream through writes, reads, seeks and a size cut. The steps depend on each
 * other, since each starts from the position and size the last one left.
 */
#include "stream/growable_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/frame.h"
#include "test_streams.h"

namespace {

using GrowableStreamTest = StreamTest;

int32_t size_of(Stream* s) {
    int32_t size = -1;
    strm_get_size(s, &size, 0);
    return size;
}

TEST_F(GrowableStreamTest, GrowsOnWriteAndReadsUpToTheEnd) {
    Stream* s = vstrm_open();
    EXPECT_EQ(size_of(s), 0);
    std::string text;
    // The digits and commas come to 13,890 bytes, so the loop below makes 13 writes of 1000 and a
    // last one of 890.
    for (int i = 0; i < 3000; ++i) text += std::to_string(i) + ",";
    for (size_t at = 0; at < text.size(); at += 1000) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(1000, text.size() - at));
        EXPECT_EQ(strm_write(s, text.data() + at, n, 0), n);
    }
    const int32_t size = static_cast<int32_t>(text.size());
    EXPECT_EQ(size_of(s), size);

    std::string back(size + 50, '\0');
    strm_seek(s, 0, 0);
    EXPECT_EQ(strm_read(s, back.data(), size + 50, 0), size);  // stops at the end
    EXPECT_EQ(back.substr(0, size), text);
    EXPECT_EQ(strm_read(s, back.data(), 10, 0), 0);
    EXPECT_EQ(FRAME_GUARD([&] { strm_read(s, back.data(), 10, STRM_EXACT); }), UNWIND_FILE);
    strm_seek(s, size + 100, 0);  // not checked
    // A read beyond the end moves nothing, so the next write still starts at size + 100 and ends
    // at size + 103.
    EXPECT_EQ(strm_read(s, back.data(), 10, 0), 0);

    EXPECT_EQ(strm_write(s, "end", 3, 0), 3);  // past the end: the gap is part of the stream
    EXPECT_EQ(size_of(s), size + 103);
    int32_t position = 0;
    strm_tell(s, &position, 0);
    EXPECT_EQ(position, size + 103);

    strm_set_size(s, 5, 0);
    EXPECT_EQ(size_of(s), 5);
    strm_seek(s, 0, 0);
    EXPECT_EQ(strm_read(s, back.data(), 100, 0), 5);
    EXPECT_EQ(back.substr(0, 5), text.substr(0, 5));
    // The position is 5, the new end; the -1 comes back without raising.
    EXPECT_EQ(strm_discard(s, 5), -1);
    EXPECT_EQ(strm_close(s, 0), 0);
}

}  // namespace
