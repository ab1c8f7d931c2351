/*
 * Checks the growable array against exact capacities, counts and contents, with each test running
 * on the VirtTest fixture. Small tests pin the rounding and growth rules, the count rules and the
 * chunk layout, and a long random run compares arrays with byte vectors. Calls that must be
 * refused run in EXPECT_EXIT child processes, so an array stays usable in the test itself after
 * such a check. Element indexes and counts are in elements, while capacities are in bytes.
 */
#include "memory/darray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "stream/page_cache.h"
#include "virt_fixture.h"

namespace {

using Darray = VirtTest;

TEST_F(Darray, CapacityOnCreationIsRoundedTo128Bytes) {
    struct Case {
        int32_t element_size;
        int32_t count;
        int32_t capacity;
    };
    // Capacity is in bytes: 3 x 100 needs 300 and gets 3 * 128 = 384, and 7 x 1000 needs 7000 and
    // gets 55 * 128 = 7040. A count of 0 still reserves room for one element, so size 200 gives
    // 256.
    const Case cases[] = {{1, 0, 128}, {200, 0, 256}, {3, 100, 384}, {4, 32, 128}, {7, 1000, 7040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.element_size << " x " << c.count);
        const darray a = darray_create(c.element_size, c.count);
        EXPECT_EQ(darray_count(a), c.count);
        EXPECT_EQ(darray_capacity(a), c.capacity);
        EXPECT_EQ(darray_element_size(a), c.element_size);
        darray_free(a);
    }
}

TEST_F(Darray, GrowthIsHalfAgainRoundedTo128AndAbove16KTo16K) {
    struct Case {
        int32_t needed;
        int32_t capacity;
    };
    // Half is added first, then the sum is rounded: 100 becomes 150 and then 256. The 16K edge
    // lies between 10923 and 10924: 10923 gives 16384.5, cut to 16384, which still fits, while
    // 10924 gives 16386 and moves on to 32768.
    const Case cases[] = {{100, 256},     {129, 256},     {10922, 16384}, {10923, 16384},
                          {10924, 32768}, {11000, 32768}, {40000, 65536}};
    for (const Case& c : cases) EXPECT_EQ(darray_grown_capacity(c.needed), c.capacity) << c.needed;

    // A write that needs 11,000 bytes grows a 128-byte array straight to 32,768.
    const darray a = darray_create(1, 0);
    ASSERT_EQ(darray_capacity(a), 128);
    const uint8_t byte = 0x5A;
    // Index 10999 of one-byte elements needs 11000 bytes; with half added that is 16500, which is
    // above 16K and so rounds to 32768.
    darray_put(a, &byte, 10999);
    EXPECT_EQ(darray_capacity(a), 32768);
    EXPECT_EQ(darray_count(a), 11000);

    // Without `exact` a count that fits keeps the storage; with it, storage shrinks.
    darray_set_count(a, 20000, false);
    EXPECT_EQ(darray_capacity(a), 32768);
    darray_set_count(a, 11000, true);
    // An exact count uses only the 128-byte rounding, with no spare half: 86 * 128 = 11008.
    EXPECT_EQ(darray_capacity(a), 11008);
    uint8_t back = 0;
    darray_get(a, &back, 10999);
    EXPECT_EQ(back, byte);
    // 40000 no longer fits in 11008, so the growth rule applies even through darray_set_count:
    // 60000 rounds to 65536.
    darray_set_count(a, 40000, false);
    EXPECT_EQ(darray_capacity(a), 65536);
}

TEST_F(Darray, WritesSetTheCountAndReadsStopAtIt) {
    const darray a = darray_create(8, 0);
    const uint64_t value = 0x1122334455667788;
    darray_put(a, &value, 10);
    EXPECT_EQ(darray_count(a), 11);
    darray_put(a, &value, 11);
    EXPECT_EQ(darray_count(a), 12);
    // A write below the count must not lower it: the count is the highest written index plus one,
    // unless it is set directly.
    darray_put(a, &value, 3);
    EXPECT_EQ(darray_count(a), 12);
    uint64_t back = 0;
    darray_get(a, &back, 11);
    EXPECT_EQ(back, value);

    // Index 12 equals the count, so it is the first one a read must refuse, although the 128-byte
    // minimum capacity has room for it.
    EXPECT_EXIT(darray_get(a, &back, 12), ::testing::ExitedWithCode(10), "Wrong program flow");
    EXPECT_EXIT(darray_put(a, &value, -1), ::testing::ExitedWithCode(10), "Wrong program flow");
    EXPECT_EXIT(darray_create(0, 1), ::testing::ExitedWithCode(10), "Wrong program flow");
    darray_free(a);
    // A dead handle is refused while its descriptor block is not reused.
    EXPECT_EXIT(darray_count(a), ::testing::ExitedWithCode(10), "Wrong program flow");
}

TEST_F(Darray, ChunkedArrayShrinksChunkByChunk) {
    // 40064 bytes split into two full chunks of 16384 and a rest of 7296, which is already a
    // multiple of 128.
    const darray a = darray_create_chunked(1, 40064);
    ASSERT_EQ(darray_chunk_count(a), 3);
    EXPECT_EQ(darray_chunk_capacity(a, 0), 16384);
    EXPECT_EQ(darray_chunk_capacity(a, 1), 16384);
    EXPECT_EQ(darray_chunk_capacity(a, 2), 7296);

    std::vector<uint8_t> data(40064);
    // 16384 * 13 is a multiple of 256, so without the added chunk number every chunk would hold
    // the same bytes and a mixed-up chunk would go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 16384);
    darray_write(a, data.data(), 0, 40064);

    darray_set_count(a, 10000, true);
    EXPECT_EQ(darray_count(a), 10000);
    // 10000 rounds up to 79 * 128 = 10112. Chunks 1 and 2 are dropped and chunk 0 itself is cut
    // down.
    EXPECT_EQ(darray_capacity(a), 10112);
    ASSERT_EQ(darray_chunk_count(a), 1);
    EXPECT_EQ(darray_chunk_capacity(a, 0), 10112);
    std::vector<uint8_t> back(10000);
    darray_read(a, back.data(), 0, 10000);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 10000));

    // Growing again adds whole chunks and keeps the content.
    const uint8_t byte = 0xEE;
    // Index 20000 needs 20001 bytes, which grows to 32768. Chunk 0 therefore has to return from
    // 10112 to its full 16384 before a second chunk can follow it.
    darray_put(a, &byte, 20000);
    EXPECT_EQ(darray_capacity(a), 32768);
    ASSERT_EQ(darray_chunk_count(a), 2);
    EXPECT_EQ(darray_chunk_capacity(a, 0), 16384);
    EXPECT_EQ(darray_chunk_capacity(a, 1), 16384);
    // Only the first 10000 bytes are compared, since the elements skipped between them and index
    // 20000 have undefined content.
    darray_read(a, back.data(), 0, 10000);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 10000));
    darray_free(a);
}

// Many arrays (more than the descriptor cache holds), contiguous and chunked,
// with random transfers of every shape, against plain vectors, while the page
// cache keeps only a few pages resident.
TEST_F(Darray, RandomTransfersMatchAPlainModel) {
    strm_cache_set_limit(virt_stream(), 6);
    struct Model {
        darray handle;
        int32_t element_size;
        std::vector<uint8_t> bytes;  // count x element size
    };
    // The fixed seed repeats the same sequence on each run, so the step number in a failure
    // message is enough to find it again.
    std::mt19937 random(12345);
    std::vector<Model> models;
    const int32_t sizes[] = {1, 3, 4, 20, 93, 200};
    for (int i = 0; i < 14; ++i) {
        const int32_t size = sizes[i % 6];
        const bool chunked = i % 3 == 0;
        const darray h = chunked ? darray_create_chunked(size, 0) : darray_create(size, 0);
        models.push_back({h, size, {}});
    }
    std::vector<uint8_t> buffer;
    for (int step = 0; step < 4000; ++step) {
        Model& m = models[random() % models.size()];
        const int32_t count = static_cast<int32_t>(m.bytes.size()) / m.element_size;
        const int shape = random() % 10;
        // Shapes 0 to 4 write, 5 to 8 read and 9 changes the count. Shape 0 makes long writes and
        // shape 5 long reads. On an empty array only the writes do anything.
        if (shape < 5) {
            // Write n elements somewhere up to a little past the end.
            const int32_t n = 1 + random() % (shape == 0 ? 400 : 6);
            const int32_t index = random() % (count + 8);
            buffer.resize(static_cast<size_t>(n) * m.element_size);
            for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
            darray_write(m.handle, buffer.data(), index, n);
            const size_t end = static_cast<size_t>(index + n) * m.element_size;
            if (m.bytes.size() < end) m.bytes.resize(end, 0);
            std::memcpy(m.bytes.data() + static_cast<size_t>(index) * m.element_size, buffer.data(),
                        buffer.size());
            // Elements skipped over have undefined content: define them.
            for (int32_t k = count; k < index; ++k) {
                // The resize above put zeros in the model's gap, and this copies them to the
                // array. With a count of 5 and a write at index 8, elements 5, 6 and 7 are filled.
                darray_write(m.handle, m.bytes.data() + static_cast<size_t>(k) * m.element_size, k,
                             1);
            }
        } else if (shape < 9 && count > 0) {
            const int32_t index = random() % count;
            // The index is below the count, so the divisor is at least 1 and the read ends at the
            // last element at the latest.
            const int32_t n = 1 + random() % std::min(count - index, shape == 5 ? 500 : 5);
            buffer.resize(static_cast<size_t>(n) * m.element_size);
            darray_read(m.handle, buffer.data(), index, n);
            ASSERT_EQ(0, std::memcmp(buffer.data(),
                                     m.bytes.data() + static_cast<size_t>(index) * m.element_size,
                                     buffer.size()))
                << "step " << step << " array " << (&m - models.data()) << " index " << index
                << " n " << n << " count " << count;
        } else if (count > 0) {
            // The new count lies between 0 and the old one, so this step never exposes undefined
            // elements that the model could not predict.
            const int32_t keep = random() % (count + 1);
            darray_set_count(m.handle, keep, random() % 2 == 0);
            m.bytes.resize(static_cast<size_t>(keep) * m.element_size);
        }
        ASSERT_EQ(darray_count(m.handle) * m.element_size, static_cast<int32_t>(m.bytes.size()));
    }
    for (Model& m : models) {
        if (!m.bytes.empty()) {
            buffer.resize(m.bytes.size());
            darray_read(m.handle, buffer.data(), 0,
                        static_cast<int32_t>(m.bytes.size()) / m.element_size);
            EXPECT_EQ(buffer, m.bytes);
        }
        darray_free(m.handle);
    }
}

}  // namespace
