// Chapters: the current chapter and its stamps, range texts, fitting entry
// ranges, the rule that carries unchanged files into a new chapter, and the
// values a hostile catalogue may hold.
#include "archive/chapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../ui/output_capture.h"
#include "catalogue_fixture.h"
#include "cli/config.h"
#include "fs/file_record.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "ui/format.h"

namespace {

using namespace archive_test;

// What a guarded call left behind, copied out so that later calls cannot change it while the test
// still compares.
struct Failure {
    int code = 0;  // unwinding code, 0 when the body ended normally
    int id = 0;
    int exit_code = 0;
    std::string text;
};

// Runs the body under a frame guard and collects the pending error. Clearing first ensures that
// id, exit code and text belong to this body, even when it ends normally.
template <class Body>
Failure failure_of(Body body) {
    error_pending_clear();
    Failure f;
    f.code = FRAME_GUARD(body);
    f.id = error_pending_id();
    f.exit_code = error_pending_exit_code();
    // No pending error gives a null pointer; the text then stays empty.
    if (const char* text = error_pending(false)) f.text = text;
    return f;
}

// A fixed past time, so that a record stamped with today() can be told from one left alone.
const TimeRecord kOld = time_at(2020, 6, 1, 12, 0, 0, 0);

class ChaptersTest : public CatalogueFixture {
  protected:
    // Makes the chapter node if it is absent, so a test may delete it and simply go on adding
    // chapters.
    dbnode chapters() { return catalogue_node_make(root_, kNodeChapters); }

    // Stores the record directly instead of calling the chapter functions, which lets a test set
    // up gaps, locks and extreme numbers.
    dbnode add_chapter(uint32_t number, uint32_t flags = 0) {
        dbnode node = child(chapters(), number);
        ChapterInfo info;
        info.created = kOld;
        info.modified = kOld;
        info.flags = flags;
        uint8_t bytes[kChapterInfoSize];
        chapter_info_pack(info, bytes);
        db_set_attr(node, FIELD_RECORD, bytes, sizeof bytes);
        return node;
    }
    // Decodes the stored record anew on each call, so it shows what was really written.
    ChapterInfo info_of(uint32_t number) {
        uint8_t bytes[kChapterInfoSize];
        EXPECT_TRUE(catalogue_record_get(db_find(chapters(), number, nullptr, 0), FIELD_RECORD,
                                         bytes, sizeof bytes));
        return chapter_info_unpack(bytes);
    }
    std::vector<uint32_t> numbers() {
        std::vector<uint32_t> out;
        for (dbnode c : children_of(chapters())) {
            uint32_t n = 0;
            db_info(c, &n, nullptr, nullptr, nullptr, nullptr);
            out.push_back(n);
        }
        // The children arrive in table order; sorting makes the comparison independent of it.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Each entry hangs under its own fresh node, so deleting the chapters does not touch it. Apart
    // from the range the record is zero, which means that no flag is set at the start.
    dbnode entry_with(uint32_t first, uint32_t last) {
        dbnode entry = child(fresh_node(), 0);
        uint8_t record[kFileRecordSize] = {};
        record_put32(record, FREC_FIRST_CHAPTER, first);
        record_put32(record, FREC_LAST_CHAPTER, last);
        db_set_attr(entry, FIELD_FILE_RECORD, record, sizeof record);
        return entry;
    }
    // Returns a copy; a test has to call it again to see a later change of the entry.
    static std::vector<uint8_t> record_of(dbnode entry) {
        std::vector<uint8_t> record(kFileRecordSize);
        EXPECT_TRUE(catalogue_record_get(entry, FIELD_FILE_RECORD, record.data(), kFileRecordSize));
        return record;
    }
};

// A plain TEST has no fixture, so it starts the modules itself.
TEST(ChapterRangeParse, TextsAndWhatTheyGiveOrRefuse) {
    start_modules_once();
    constexpr uint32_t kOpen = kChapterOpenEnd;
    struct Case {
        const char* text;
        bool ok;
        uint32_t first, last;
    };
    // A missing start means 1, a missing end means the open end, and a single number is both:
    // "-10" is 1 to 10, not a negative number. Spelling out 16777217 as the end equals leaving it
    // open, while 16777218 is refused. Only digits and one dash are accepted, though leading zeros
    // are allowed. 4294967297 is one above 2 to the 32nd, so a parser that let it wrap would take
    // it for chapter 1.
    const Case cases[] = {
        {"10", true, 10, 10},
        {"1-20", true, 1, 20},
        {"20-", true, 20, kOpen},
        {"-10", true, 1, 10},
        {"1-", true, 1, kOpen},
        {"-", true, 1, kOpen},
        {"7-7", true, 7, 7},
        {"16777216", true, kChapterMax, kChapterMax},
        {"1-16777217", true, 1, kOpen},
        {"00012", true, 12, 12},
        {"0", false, 0, 0},
        {"3-1", false, 0, 0},
        {"", false, 0, 0},
        {"x", false, 0, 0},
        {"4294967297", false, 0, 0},  // does not fit in 32 bits
        {"99999999999999999999999", false, 0, 0},
        {"16777218", false, 0, 0},  // above the open end
        {"1-16777218", false, 0, 0},
        {"0-5", false, 0, 0},
        {"-0", false, 0, 0},
        {"1--2", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"2x", false, 0, 0},
        {" 2", false, 0, 0},
        {"+2", false, 0, 0},
    };
    for (const Case& c : cases) {
        ChapterRange range;
        // The range is filled through the reference capture and is compared only when parsing is
        // expected to succeed.
        const Failure f = failure_of([&] { range = chapter_range_parse(c.text); });
        if (c.ok) {
            EXPECT_EQ(f.code, 0) << c.text << ": " << f.text;
            EXPECT_EQ(range, (ChapterRange{c.first, c.last})) << c.text;
        } else {
            EXPECT_EQ(f.code, UNWIND_ERROR) << c.text;
            EXPECT_EQ(f.id, 1046) << c.text;
            EXPECT_EQ(f.exit_code, 7) << c.text;
            // The message quotes the whole text as given, not just the part that was wrong.
            EXPECT_EQ(f.text, "Wrong parameter \"" + std::string(c.text) + "\"");
        }
    }
}

TEST_F(ChaptersTest, CurrentChapterIsCreatedWhenNeeded) {
    // No "CIN" at all: it is made, with chapter 1 stamped now.
    bool created = false;
    EXPECT_EQ(chapter_current(root_, false, false, &created), 1u);
    EXPECT_TRUE(created);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1}));
    const ChapterInfo first = info_of(1);
    // Compares with a later today(), so this relies on both calls giving the same time.
    EXPECT_EQ(first.created, today());
    EXPECT_EQ(first.modified, today());
    EXPECT_EQ(first.flags, 0u);

    // The highest number is current, gaps or not; ac makes the next one.
    add_chapter(3);
    EXPECT_EQ(chapter_current(root_, false, false, &created), 3u);
    EXPECT_FALSE(created);
    // Without touching, merely asking for the current chapter leaves its stamp alone.
    EXPECT_EQ(info_of(3).modified, kOld);
    // The new number is the highest plus one, 3 + 1 = 4; the gap at 2 is not filled.
    EXPECT_EQ(chapter_current(root_, true, false, &created), 4u);
    EXPECT_TRUE(created);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1, 3, 4}));
}

TEST_F(ChaptersTest, TouchingStampsTheCurrentChapterUnlessLocked) {
    add_chapter(1);
    add_chapter(2);
    // The last argument may be omitted when the caller does not need to know whether a chapter was
    // made.
    EXPECT_EQ(chapter_current(root_, false, true), 2u);
    EXPECT_EQ(info_of(2).modified, today());
    EXPECT_EQ(info_of(1).modified, kOld);

    add_chapter(3, CHAPTER_LOCKED);
    // The highest chapter is now 3 and locked, so touching it is an error; the call does not fall
    // back to the unlocked chapter 2.
    Failure f = failure_of([&] { chapter_current(root_, false, true); });
    EXPECT_EQ(f.id, 1058);
    EXPECT_EQ(f.text, "Can't update locked CHAPTER 3");
    // Reading commands do not touch, and a new chapter is not blocked by the lock.
    EXPECT_EQ(failure_of([&] { EXPECT_EQ(chapter_current(root_, false, false), 3u); }).code, 0);
    // The stamp goes to the new chapter 4, so the lock on 3 does not matter although touching is
    // requested.
    EXPECT_EQ(failure_of([&] { EXPECT_EQ(chapter_current(root_, true, true), 4u); }).code, 0);

    // chapter_touch: missing is ignored, locked is left alone unless failing is asked.
    EXPECT_EQ(failure_of([&] { chapter_touch(root_, 9, true); }).code, 0);
    EXPECT_EQ(failure_of([&] { chapter_touch(root_, 3, false); }).code, 0);
    // The refused touch raised no error, and the old stamp shows that it did not write either.
    EXPECT_EQ(info_of(3).modified, kOld);
    EXPECT_EQ(failure_of([&] { chapter_touch(root_, 3, true); }).id, 1058);
}

// The range is checked as a whole before anything is stamped, so a failure never leaves it half
// updated.
TEST_F(ChaptersTest, TouchingARangeRefusesItsFirstLockedChapter) {
    add_chapter(1);
    add_chapter(2);
    add_chapter(5, CHAPTER_LOCKED);
    add_chapter(7, CHAPTER_LOCKED);
    // 5 and 7 are locked: the range that reaches 5 names 5 and touches nothing.
    Failure f = failure_of([&] { chapter_touch_range(root_, 2, 0x1000000, true); });
    EXPECT_EQ(f.text, "Can't update locked CHAPTER 5");
    // Chapter 2 lies before the locked one and is itself unlocked, yet it keeps its old stamp
    // because the check comes first.
    EXPECT_EQ(info_of(2).modified, kOld);
    // Ends below the locked chapter 5. Numbers 3 and 4 do not exist and are passed over without an
    // error.
    EXPECT_EQ(failure_of([&] { chapter_touch_range(root_, 1, 4, true); }).code, 0);
    EXPECT_EQ(info_of(1).modified, today());
    EXPECT_EQ(info_of(2).modified, today());
    // Only the check: nothing is touched.
    add_chapter(3);
    EXPECT_EQ(failure_of([&] { chapter_touch_range(root_, 3, 4, false); }).code, 0);
    EXPECT_EQ(info_of(3).modified, kOld);
}

// From kChapterNewLimit one more chapter can be made, which is kChapterMax itself; from there the
// next request fails.
TEST_F(ChaptersTest, NewChaptersStopAtTheLimit) {
    add_chapter(kChapterNewLimit);
    EXPECT_EQ(chapter_current(root_, true, false), kChapterMax);
    const Failure f = failure_of([&] { chapter_current(root_, true, false); });
    EXPECT_EQ(f.id, 1059);
    EXPECT_EQ(f.code, UNWIND_ERROR);
    // The failed request added no node.
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{kChapterNewLimit, kChapterMax}));
}

TEST_F(ChaptersTest, FittingRangesToTheChaptersThatExist) {
    struct Case {
        std::vector<uint32_t> chapters;
        uint32_t first, last;
        // When set, the end must also lie below the highest chapter. With 1, 2 and 3, the range
        // 1..3 shrinks to 1..2 and 3..3 has nothing left. With 1 and 3, the range 2..3 would
        // become 3..1 and is dropped.
        bool end_before_current;
        bool kept;
        uint32_t new_first, new_last;  // the original range when dropped
    };
    const Case cases[] = {
        // Chapter 2 of 1..3 deleted.
        {{1, 3}, 2, 2, false, false, 2, 2},
        {{1, 3}, 2, 3, false, true, 3, 3},
        {{1, 3}, 1, 2, false, true, 1, 1},
        {{1, 3}, 1, 3, false, true, 1, 3},
        {{1, 3}, 3, 3, false, true, 3, 3},
        // Ended before the current chapter (a file replaced or deleted in it).
        {{1, 2, 3}, 1, 3, true, true, 1, 2},
        {{1, 2, 3}, 3, 3, true, false, 3, 3},
        {{1, 3}, 2, 3, true, false, 2, 3},
        // Gaps on both sides; a range past the highest chapter.
        {{1, 4, 7}, 2, 6, false, true, 4, 4},
        {{1, 4, 7}, 5, 6, false, false, 5, 6},
        {{1, 4, 7}, 2, 0x1000000, false, true, 4, 7},
        {{}, 1, 1, false, false, 1, 1},
    };
    for (const Case& c : cases) {
        // Each case starts without the previous chapters. For the empty list nothing makes the
        // node again, so that case runs with no chapter node at all.
        db_delete(chapters());
        for (uint32_t n : c.chapters) add_chapter(n);
        const dbnode entry = entry_with(c.first, c.last);
        bool kept = false;
        const Failure f =
            failure_of([&] { kept = chapter_fit_range(root_, entry, c.end_before_current); });
        const std::string what = std::to_string(c.first) + ".." + std::to_string(c.last);
        // An unwinding error would leave kept at its initial value, so the comparisons below would
        // say nothing.
        ASSERT_EQ(f.code, 0) << what << ": " << f.text;
        EXPECT_EQ(kept, c.kept) << what;
        const std::vector<uint8_t> record = record_of(entry);
        // A dropped entry keeps its original range; only the flag marks it, so code that reads the
        // range has to look at the flag as well.
        EXPECT_EQ(record_get32(record.data(), FREC_FIRST_CHAPTER), c.new_first) << what;
        EXPECT_EQ(record_get32(record.data(), FREC_LAST_CHAPTER), c.new_last) << what;
        EXPECT_EQ(record[FREC_FLAGS], c.kept ? 0 : ENTRY_DROPPED) << what;
    }
}

TEST_F(ChaptersTest, HostileChapterNumbersAndRangesAreDamage) {
    // Entry ranges: 0 < first <= last <= 0x1000000.
    add_chapter(1);
    // In turn: a start of 0, a reversed range, an end of 0, an end just above the maximum, and
    // both values at the top of 32 bits.
    const std::pair<uint32_t, uint32_t> bad_ranges[] = {
        {0, 1}, {3, 2}, {1, 0}, {1, kChapterMax + 1}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& [first, last] : bad_ranges) {
        const dbnode entry = entry_with(first, last);
        Failure f = failure_of([&] { chapter_fit_range(root_, entry, false); });
        EXPECT_EQ(f.code, UNWIND_DAMAGED) << first << ".." << last;
        EXPECT_EQ(f.id, 1032);
        const std::vector<uint8_t> record = record_of(entry);
        // The same record is passed as old and new, so nothing differs between them and only the
        // bad range can cause the error.
        f = failure_of([&] { chapter_unchanged(record.data(), record.data(), 2); });
        EXPECT_EQ(f.id, 1032) << first << ".." << last;
    }
    // A file entry without its record.
    const dbnode bare = child(fresh_node(), 0);
    // An entry without its record is reported as damage and is not treated as an empty range.
    EXPECT_EQ(failure_of([&] { chapter_fit_range(root_, bare, false); }).id, 1032);

    // Chapter nodes: numbers 1..0x1000000 without key bytes, each with its record.
    const std::vector<std::function<void(dbnode)>> bad_chapters = {
        [](dbnode cin) { child(cin, 0); },
        [](dbnode cin) { child(cin, kChapterMax + 1); },
        [](dbnode cin) { child(cin, 0x7FFFFFFF); },
        [](dbnode cin) { db_add(cin, 2, "X", -1, nullptr); },
    };
    // Chapter 1 is valid in each round, so the node added after it is the only cause. The numbers
    // tried are 0, one above the maximum and a very large one; the last node has a good number but
    // also key bytes.
    for (size_t i = 0; i < bad_chapters.size(); ++i) {
        db_delete(chapters());
        add_chapter(1);
        bad_chapters[i](chapters());
        EXPECT_EQ(failure_of([&] { chapter_current(root_, false, false); }).id, 1032) << i;
        // The node is still in place after the first call. Both functions have to notice it, as
        // each goes through the chapters on its own.
        EXPECT_EQ(failure_of([&] { chapter_lock_all(root_); }).id, 1032) << i;
    }
    db_delete(chapters());
    child(chapters(), 4);  // no record
    // A chapter that does not exist is ignored, as with 9 in the touching test, but one that
    // exists without a record is damage.
    EXPECT_EQ(failure_of([&] { chapter_touch(root_, 4, true); }).id, 1032);
    // Damage is reported even when the range is only checked and not stamped.
    EXPECT_EQ(failure_of([&] { chapter_touch_range(root_, 1, 9, false); }).id, 1032);
}

// Two chapters with a gap of over sixteen million numbers between them: fitting must give the
// right result across it.
TEST_F(ChaptersTest, ChaptersFarApart) {
    add_chapter(1);
    add_chapter(kChapterMax);
    const dbnode entry = entry_with(2, kChapterMax);
    EXPECT_TRUE(chapter_fit_range(root_, entry, false));
    // No chapter exists from 2 up to the maximum, so the start moves all the way to the end of the
    // range.
    EXPECT_EQ(record_get32(record_of(entry).data(), FREC_FIRST_CHAPTER), kChapterMax);
    // A second entry is needed because fitting has already rewritten the range of the first.
    const dbnode ended = entry_with(2, kChapterMax);
    // The end has to fall below the highest chapter, which leaves 1, while the start rises to
    // kChapterMax; they cross and the entry is dropped.
    EXPECT_FALSE(chapter_fit_range(root_, ended, true));
}

TEST_F(ChaptersTest, LockingAllChaptersKeepsTheirOtherFields) {
    add_chapter(2);
    add_chapter(6, CHAPTER_LOCKED);
    chapter_lock_all(root_);
    EXPECT_EQ(info_of(2).flags, CHAPTER_LOCKED);
    // Locking changes the flags but does not count as an update, so the stamp stays.
    EXPECT_EQ(info_of(2).modified, kOld);
    // A chapter that is already locked is accepted and stays as it is.
    EXPECT_EQ(info_of(6).flags, CHAPTER_LOCKED);
}

// The -js rule: an old entry in chapters 1..2 against a new file of chapter 3.
class UnchangedFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    // Builds a pair of records that count as unchanged. Each case then alters one aspect, so this
    // starting point must itself pass in both modes.
    void SetUp() override {
        memset(old_, 0, sizeof old_);
        time_pack(time_at(2021, 1, 2, 3, 4, 5, 600), old_ + FREC_CREATED);
        time_pack(time_at(2022, 7, 8, 9, 10, 11, 1200), old_ + FREC_MODIFIED);
        time_pack(time_at(2023, 1, 1, 0, 0, 0, 0), old_ + FREC_ACCESSED);
        record_put32(old_, FREC_ATTRIBUTES, FATTR_ARCHIVE);
        record_put32(old_, FREC_SIZE_LOW, 5000);
        record_put32(old_, FREC_CHECK, 0x12345678);
        record_put32(old_, FREC_PERMISSIONS, kPermissionsPresent | 0644);
        record_put32(old_, FREC_FIRST_CHAPTER, 1);
        // The old entry ends at 2 and the new file starts at 3, and carrying requires these to be
        // adjacent.
        record_put32(old_, FREC_LAST_CHAPTER, 2);
        // Copying first makes the records equal in every byte. The lines after it then change only
        // the check value, the access time and the chapters.
        memcpy(new_, old_, sizeof new_);
        record_put32(new_, FREC_CHECK, 0);
        time_pack(time_at(2024, 1, 1, 0, 0, 0, 0), new_ + FREC_ACCESSED);
        record_put32(new_, FREC_FIRST_CHAPTER, 3);
        record_put32(new_, FREC_LAST_CHAPTER, 3);
    }
    uint8_t old_[kFileRecordSize];
    uint8_t new_[kFileRecordSize];
};

TEST_F(UnchangedFileTest, WhatCountsAsAChange) {
    struct Case {
        const char* what;
        std::function<void(uint8_t* old_record, uint8_t* new_record)> change;
        bool js0, js1;  // carried under -js0, -js1
    };
    // By the layout in time_bytes, offset 7 is the lowest tick byte, offset 10 the highest and
    // offset 0 the low byte of the year. A creation time counts only under -js0; the other file
    // differences listed here count in both modes. The spare bytes are compared too, on either
    // side.
    const Case cases[] = {
        {"nothing but the access time and check", [](uint8_t*, uint8_t*) {}, true, true},
        {"creation time", [](uint8_t*, uint8_t* n) { n[FREC_CREATED + 7] ^= 1; }, false, true},
        {"modification ticks", [](uint8_t*, uint8_t* n) { n[FREC_MODIFIED + 10] ^= 1; }, false,
         false},
        {"modification year", [](uint8_t*, uint8_t* n) { n[FREC_MODIFIED] ^= 1; }, false, false},
        {"size", [](uint8_t*, uint8_t* n) { record_put32(n, FREC_SIZE_LOW, 5001); }, false, false},
        {"size above 32 bits", [](uint8_t*, uint8_t* n) { record_put32(n, FREC_SIZE_HIGH, 1); },
         false, false},
        {"spare byte 65", [](uint8_t*, uint8_t* n) { n[65] = 1; }, false, false},
        {"spare byte 68", [](uint8_t* o, uint8_t*) { o[68] = 9; }, false, false},
        {"permissions (chmod)",
         [](uint8_t*, uint8_t* n) {
             record_put32(n, FREC_PERMISSIONS, kPermissionsPresent | 0600);
         },
         false, false},
        {"permissions recorded on one side only",
         [](uint8_t* o, uint8_t*) { record_put32(o, FREC_PERMISSIONS, 0); }, false, false},
        {"directory became a file",
         [](uint8_t* o, uint8_t*) { record_put32(o, FREC_ATTRIBUTES, FATTR_DIRECTORY); }, false,
         false},
        {"old entry ends before the chapter just before",
         [](uint8_t* o, uint8_t*) { record_put32(o, FREC_LAST_CHAPTER, 1); }, false, false},
        {"new file not in the next chapter",
         [](uint8_t*, uint8_t* n) { record_put32(n, FREC_FIRST_CHAPTER, 4); }, false, false},
        {"directories with other times",
         [](uint8_t* o, uint8_t* n) {
             // For directories the times and the hidden attribute do not count, so this pair is
             // carried although several bytes differ.
             record_put32(o, FREC_ATTRIBUTES, FATTR_DIRECTORY);
             record_put32(n, FREC_ATTRIBUTES, FATTR_DIRECTORY | FATTR_HIDDEN);
             record_put32(o, FREC_SIZE_LOW, 0);
             record_put32(n, FREC_SIZE_LOW, 0);
             n[FREC_CREATED] ^= 1;
             n[FREC_MODIFIED] ^= 1;
         },
         true, true},
        {"directory with other permissions",
         [](uint8_t* o, uint8_t* n) {
             record_put32(o, FREC_ATTRIBUTES, FATTR_DIRECTORY);
             record_put32(n, FREC_ATTRIBUTES, FATTR_DIRECTORY);
             // Permissions still count for directories, unlike their times.
             record_put32(n, FREC_PERMISSIONS, kPermissionsPresent | 0700);
         },
         false, false},
    };
    for (const Case& c : cases) {
        // The previous case changed the records in place, so they are rebuilt before each change.
        SetUp();
        c.change(old_, new_);
        // The modes are 1 for -js0, 2 for -js1 and 0 for -js-. None of the calls may alter the
        // records, as all three use the same pair.
        EXPECT_EQ(chapter_unchanged(old_, new_, 1), c.js0) << c.what;
        EXPECT_EQ(chapter_unchanged(old_, new_, 2), c.js1) << c.what;
        EXPECT_FALSE(chapter_unchanged(old_, new_, 0)) << c.what;  // -js- stores everything
    }
}

TEST_F(ChaptersTest, CarryingExtendsTheEntryAndAnnouncesIt) {
    const dbnode entry = entry_with(1, 2);
    std::string out;
    {
        // The capture lives only inside this block, and its text is taken out before it ends; the
        // comparison follows afterwards.
        OutputCapture capture(OutputCapture::pipe_output);
        chapter_carry(entry, "src/main.c");
        out = capture.take();
    }
    EXPECT_EQ(out, "Marking  src/main.c\n");
    // Carrying moves only the end of the range, from 2 to 3; the first chapter stays.
    EXPECT_EQ(record_get32(record_of(entry).data(), FREC_FIRST_CHAPTER), 1u);
    EXPECT_EQ(record_get32(record_of(entry).data(), FREC_LAST_CHAPTER), 3u);

    // The settings are shared by the whole program, so the change has to be undone before the test
    // ends.
    config_settings().hide_marked_files = true;
    {
        OutputCapture capture(OutputCapture::pipe_output);
        chapter_carry(entry, "src/main.c");
        out = capture.take();
    }
    // Reset before the comparisons, so that the setting is back in place whatever they find.
    config_settings().hide_marked_files = false;
    EXPECT_EQ(out, "");
    // Hiding the message does not stop the carrying: the end moves on from 3 to 4.
    EXPECT_EQ(record_get32(record_of(entry).data(), FREC_LAST_CHAPTER), 4u);
}

}  // namespace
