/*
 * Checks a page cache by comparing what its callers read with the transfers that reach the stream
 * underneath. Each test opens the cache through the fixture, works through its read and write
 * helpers, and then looks at the backing stream's log and bytes. Most tests depend on the exact
 * order of page use, because that order decides which page leaves next and whether it is written
 * back. A long random run compares the cache with a plain string instead.
 */
#include "stream/page_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "stream/file_stream.h"
#include "stream/memory_stream.h"
#include "test_streams.h"

namespace {

// Positions in the tests are multiples of this where a whole page is meant: page 3 starts at byte
// 48.
constexpr int32_t kPage = 16;

// A page cache of `slots` 16-byte pages over a logged backing stream of 256
// bytes whose byte i is 'A' + i / 16, with a memory stream as the cache store.
class PageCacheTest : public StreamTest {
  protected:
    // Must run first in each test. A failed ASSERT leaves only this helper, with cache still null.
    void open(int32_t slots, bool fresh) {
        backing = log_stream();
        // A fresh backing stays empty, so its size is 0 until the first write-back.
        if (!fresh)
            for (int i = 0; i < 256; ++i) backing->bytes.push_back(static_cast<char>('A' + i / 16));
        ASSERT_EQ(mem_open(&store, slots * kPage, FILE_CREATE), 0);
        cache = strm_cache_open(backing, store, kPage, slots, fresh);
    }
    // The cache lies on top of the other two streams, so it is closed while both are still open.
    // The null checks cover an open() that stopped early.
    void TearDown() override {
        if (cache) strm_close(cache, 0);
        if (store) strm_close(store, 0);
        if (backing) strm_close(backing, 0);
    }
    void write(int32_t position, const std::string& text) {
        strm_seek(cache, position, 0);
        ASSERT_EQ(strm_write(cache, text.data(), static_cast<int32_t>(text.size()), 0),
                  static_cast<int32_t>(text.size()));
    }
    // Moves the shared position of the cache and makes its page the most recent, so even a read
    // whose result is ignored changes the later evictions.
    std::string read(int32_t position, int32_t count) {
        std::string text(count, '\0');
        strm_seek(cache, position, 0);
        EXPECT_EQ(strm_read(cache, text.data(), count, 0), count);
        return text;
    }
    std::string page_text(char c) const { return std::string(kPage, c); }
    // Looks at the vector directly and so adds nothing to the log. The range must lie within the
    // bytes the backing already has.
    std::string backing_text(int32_t position, int32_t count) const {
        return std::string(backing->bytes.data() + position, count);
    }

    LogStream* backing = nullptr;
    Stream* store = nullptr;
    Stream* cache = nullptr;
};

using Log = std::vector<Transfer>;

TEST_F(PageCacheTest, EvictsTheLeastRecentPageAndWritesBackOnlyDirtyOnes) {
    open(3, false);
    write(0, page_text('a'));
    write(16, page_text('b'));
    write(32, page_text('c'));
    EXPECT_EQ(read(0, 4), "aaaa");  // page 0 becomes the most recent
    // A page is loaded even when the write covers all of it, hence three reads for three full-page
    // writes.
    EXPECT_EQ(backing->log, Log({{'r', 0, 16}, {'r', 16, 16}, {'r', 32, 16}}));
    backing->log.clear();

    // Recency is now 0, 2, 1. Loading page 3 drops 1 and gives 3, 0, 2; page 4 then drops 2, page
    // 5 drops 0, and reading page 1 again drops 3.
    EXPECT_EQ(read(48, 2), "DD");             // evicts page 1
    write(64, "e");                           // evicts page 2
    EXPECT_EQ(read(80, 1), "F");              // evicts page 0
    EXPECT_EQ(read(16, 16), page_text('b'));  // evicts page 3, which is clean
    // Each dirty page is written before the new page is read, because the new page takes over its
    // slot. Page 3 was only read, so the last load has no write before it.
    EXPECT_EQ(backing->log, Log({{'w', 16, 16},
                                 {'r', 48, 16},
                                 {'w', 32, 16},
                                 {'r', 64, 16},
                                 {'w', 0, 16},
                                 {'r', 80, 16},
                                 {'r', 16, 16}}));
    EXPECT_EQ(backing_text(0, 48), page_text('a') + page_text('b') + page_text('c'));
    EXPECT_EQ(backing_text(64, 1), "E");  // page 4 is still only in the cache
}

TEST_F(PageCacheTest, LoweringTheLimitWritesBackLeastRecentDirtyPages) {
    open(4, false);
    write(0, page_text('a'));
    read(16, 1);  // clean
    write(32, page_text('c'));
    write(48, page_text('d'));
    read(0, 1);  // most recent first: 0, 3, 2, 1
    backing->log.clear();

    // Two slots must go: page 1 is clean and leaves no trace in the log, page 2 is dirty and is
    // written at 32.
    strm_cache_set_limit(cache, 2);
    EXPECT_EQ(strm_cache_slots_in_use(cache), 2);
    EXPECT_EQ(backing->log, Log({{'w', 32, 16}}));
    // Page 3 is older than page 0, so 48 is written before 0.
    strm_cache_set_limit(cache, 0);
    EXPECT_EQ(strm_cache_slots_in_use(cache), 0);
    EXPECT_EQ(backing->log, Log({{'w', 32, 16}, {'w', 48, 16}, {'w', 0, 16}}));
    EXPECT_EQ(backing_text(0, 64),
              page_text('a') + page_text('B') + page_text('c') + page_text('d'));

    // With no slots every transfer goes straight to the backing stream.
    backing->log.clear();
    // These 25 bytes cross from page 0 into page 1, yet make one transfer, not one for each page.
    // Byte 20 is character 15 of the text, which is '5'.
    write(5, "0123456789012345678901234");
    EXPECT_EQ(read(20, 4), "5678");
    EXPECT_EQ(backing->log, Log({{'w', 5, 25}, {'r', 20, 4}}));

    strm_cache_set_limit(cache, 4);  // raising changes nothing else
    EXPECT_EQ(strm_cache_slots_in_use(cache), 0);
}

TEST_F(PageCacheTest, DiscardDropsWholePagesWithoutWriteBack) {
    open(4, false);
    write(0, page_text('a') + page_text('b') + page_text('c') + page_text('d'));
    strm_seek(cache, 10, 0);
    strm_discard(cache, 44);  // [10, 54): pages 1 and 2 whole, 0 and 3 in part
    ASSERT_EQ(strm_cache_slots_in_use(cache), 2);
    // Which slot holds which page is not fixed here, so the page positions are sorted before they
    // are compared.
    std::vector<int32_t> pages = {strm_cache_slot_page(cache, 0), strm_cache_slot_page(cache, 1)};
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, std::vector<int32_t>({0, 48}));
    EXPECT_TRUE(strm_cache_slot_dirty(cache, 0));
    EXPECT_TRUE(strm_cache_slot_dirty(cache, 1));

    backing->log.clear();
    EXPECT_EQ(read(16, 16), page_text('B'));  // dropped: loaded again from the backing
    strm_cache_set_limit(cache, 0);
    // The order of the two write-backs is left open. Page 1 was loaded again but not changed, so a
    // write at 16 would be an error.
    for (const Transfer& t : backing->log) {
        if (t.kind == 'w') {
            EXPECT_TRUE(t.position == 0 || t.position == 48) << t.position;
        }
    }
    EXPECT_EQ(backing_text(0, 64),
              page_text('a') + page_text('B') + page_text('C') + page_text('d'));
}

TEST_F(PageCacheTest, FreshBackingIsNotReadBeforeTheFirstWriteBack) {
    open(2, true);
    write(0, page_text('a'));
    write(16, "b");
    read(20, 3);
    // Neither the partly written page 1 nor the read from it may touch the backing, which holds
    // nothing yet.
    EXPECT_TRUE(backing->log.empty());
    // The backing has only 16 bytes at this point, so the load at 32 gets none; the cache still
    // has to report the one byte asked for.
    read(32, 1);  // evicts page 0 with write-back; from now on pages are loaded
    read(0, 1);   // evicts page 1 with write-back, loads page 0
    EXPECT_EQ(backing->log, Log({{'w', 0, 16}, {'r', 32, 16}, {'w', 16, 16}, {'r', 0, 16}}));
    EXPECT_EQ(read(0, 16), page_text('a'));
}

TEST_F(PageCacheTest, RandomUseMatchesAPlainByteArray) {
    open(5, false);
    std::string model(backing->bytes.begin(), backing->bytes.end());
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(12345);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int step = 0; step < 20000; ++step) {
        // The highest end is 200 + 40 = 240, so no step reaches the end of the 256 bytes.
        const int32_t position = pick(0, 200);
        const int32_t count = pick(1, 40);
        switch (pick(0, 9)) {
            case 0: {  // discard: whole pages fall back to what the backing holds
                strm_seek(cache, position, 0);
                strm_discard(cache, count);
                // Rounds the start up to a page. For position 10 and count 44 the loop visits 16
                // and 32 and stops at 48, since 48 + 16 is beyond 54.
                for (int32_t page = (position + kPage - 1) / kPage * kPage;
                     page + kPage <= position + count; page += kPage) {
                    model.replace(page, kPage, backing_text(page, kPage));
                }
                break;
            }
            case 1:
                // Happens in about one step of a hundred. The limit can be 0, so the run also
                // covers direct transfers, and it can rise again later.
                if (pick(0, 9) == 0) strm_cache_set_limit(cache, pick(0, 5));
                break;
            case 2:
            case 3:
            case 4: {
                std::string text(count, static_cast<char>(pick('a', 'z')));
                write(position, text);
                model.replace(position, count, text);
                break;
            }
            default:
                // ASSERT ends the run at the first mismatch, as later ones could just follow from
                // it.
                ASSERT_EQ(read(position, count), model.substr(position, count)) << step;
        }
    }
    // Pushes out the remaining dirty pages; before this the backing may lag behind the model.
    strm_cache_set_limit(cache, 0);
    EXPECT_EQ(backing_text(0, 256), model);
}

// EXPECT_EXIT runs its statement in a child process, so the streams here survive all three exits.
// Five slots allow limits from 0 to 5, and a stream that is no cache is refused too.
TEST_F(PageCacheTest, LimitOutsideTheSlotCountIsAnInternalError) {
    open(5, false);
    EXPECT_EXIT(strm_cache_set_limit(cache, 6), testing::ExitedWithCode(10), "Wrong program flow");
    EXPECT_EXIT(strm_cache_set_limit(cache, -1), testing::ExitedWithCode(10), "Wrong program flow");
    EXPECT_EXIT(strm_cache_set_limit(backing, 1), testing::ExitedWithCode(10),
                "Wrong program flow");
}

}  // namespace
