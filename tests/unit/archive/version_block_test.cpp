// Version blocks, chapter after chapter of one changing file: the 64-entry
// limit, contents changed back, the size limits, the primer that the
// engine's window must reach, deleting versions anywhere in the chain, and
// damaged blocks.
#include "archive/version_block.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../ui/output_capture.h"
#include "blocks_fixture.h"
#include "cli/command_line.h"

namespace {

using namespace blocks_test;

// 2020-06-01 12:00 UTC: versions made within the same day share the date
// of their information records, so equal bytes mean equal events.
constexpr time_t kBaseTime = 1591012800;

class VersionBlockTest : public BlocksTest {
  protected:
    void set_file(const std::string& name, const std::string& content, uint32_t chapter) {
        const std::string path = write_file(name, content);
        const time_t when = kBaseTime + 60 * static_cast<time_t>(chapter);
        utimbuf times{when, when};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }

    // Chapter 1: the file arrives as a new file.
    void first(MemoryArchive* arc, const std::string& name, const std::string& content) {
        set_file(name, content, 1);
        arc->begin();
        arc->write_new(new_files({name}, 1), 0, 1);
        arc->finish();
    }

    // Chapter `chapter`: the file changed; its newest entry is marked
    // replaced and gets the new file as its replacement, as the update
    // commands do. The block layer decides whether it becomes a version.
    void next(MemoryArchive* arc, const std::string& name, const std::string& content,
              uint32_t chapter) {
        set_file(name, content, chapter);
        arc->begin();
        dbnode newest = 0;
        for (dbnode block : arc->blocks())
            for (dbnode entry : entries_of(block))
                if (record_get32(record_of(entry).data(), FREC_LAST_CHAPTER) == chapter - 1)
                    newest = entry;
        ASSERT_NE(newest, 0);
        set_flags(newest, ENTRY_MARK);
        file_entry(newest, kNodeReplacement, name, chapter);
        arc->rewrite_all();
        arc->finish();
    }

    // The contents of every version, by chapter.
    std::map<std::string, Delivered> versions(MemoryArchive* arc) {
        CollectSinks sinks(CollectSinks::Key::first_chapter);
        arc->read_all(&sinks);
        return sinks.got;
    }
};

std::vector<uint32_t> part_lengths(dbnode block) {
    std::vector<uint32_t> out;
    for (dbnode entry : entries_of(block))
        out.push_back(record_get32(record_of(entry).data(), FREC_PACKED));
    return out;
}

std::vector<uint32_t> chapters(dbnode block) {
    std::vector<uint32_t> out;
    for (dbnode entry : entries_of(block))
        out.push_back(record_get32(record_of(entry).data(), FREC_FIRST_CHAPTER));
    return out;
}

// The stored layout a reader relies on: the parts fill the block, entry 0
// has one, and each part is a framed stream of frame type 24 (the newest)
// or 8 (against the next newer one).
void expect_version_layout(MemoryArchive* arc, dbnode block) {
    const BlockInfo info = block_info(block);
    EXPECT_EQ(info.type, BLOCK_VERSION);
    const std::vector<uint32_t> lengths = part_lengths(block);
    ASSERT_FALSE(lengths.empty());
    EXPECT_GT(lengths[0], 0u);
    uint64_t total = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] == 0) continue;
        const std::string head = arc->bytes_at(info.offset + static_cast<uint32_t>(total), 9);
        EXPECT_EQ(head.substr(0, 6), std::string("\x19\x96\x05\x30\x16\x30", 6)) << i;
        EXPECT_EQ(static_cast<uint8_t>(head[8]) & 0x1C, i == 0 ? 24 : 8) << i;
        total += lengths[i];
    }
    EXPECT_EQ(total, info.length);
}

std::string version_text(uint32_t chapter) {
    return prose(100, 1000 + chapter);
}

TEST_F(VersionBlockTest, SeventyChaptersMakeABlockOf64AndANewOne) {
    MemoryArchive arc;
    first(&arc, "v.txt", version_text(1));
    for (uint32_t chapter = 2; chapter <= 70; ++chapter)
        next(&arc, "v.txt", version_text(chapter), chapter);

    const std::vector<dbnode> blocks = arc.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    std::vector<uint32_t> expected_chapters;
    for (uint32_t c = 64; c >= 1; --c) expected_chapters.push_back(c);
    EXPECT_EQ(chapters(blocks[0]), expected_chapters);
    EXPECT_EQ(chapters(blocks[1]), (std::vector<uint32_t>{70, 69, 68, 67, 66, 65}));
    for (dbnode block : blocks) expect_version_layout(&arc, block);

    const std::map<std::string, Delivered> got = versions(&arc);
    ASSERT_EQ(got.size(), 70u);
    for (uint32_t c = 1; c <= 70; ++c)
        EXPECT_EQ(got.at(std::to_string(c)).bytes, version_text(c)) << c;
    EXPECT_EQ(blocks_read(arc.data(), blocks[0], true, nullptr).checked, 64u);
    EXPECT_EQ(blocks_read(arc.data(), blocks[1], true, nullptr).checked, 6u);
}

// A newer version with the same events as the one before makes the older
// entry's part length 0; the new entry still gets its event check, and -ht1
// reads it a second time to verify it.
TEST_F(VersionBlockTest, ContentsChangedBackGiveLengthZero) {
    const std::string x = prose(2000, 1);
    const std::string y = prose(2000, 2);
    for (int test : {0, 2}) {
        SCOPED_TRACE("ht " + std::to_string(test));
        switch_settings().test_new = test;
        MemoryArchive arc;
        std::string out;
        {
            OutputCapture capture(OutputCapture::pipe_output);
            note_mode_updating(true, 0);
            first(&arc, "v.txt", x);
            next(&arc, "v.txt", x, 2);  // the same bytes: starts the block with length 0
            next(&arc, "v.txt", y, 3);
            next(&arc, "v.txt", y, 4);  // changed back: the newest part moves on
            note_close();
            out = capture.take();
        }
        note_mode_updating(true, 0);
        const char* announced = test == 2 ? "Adding and verifying  v.txt" : "Adding  v.txt";
        size_t times = 0;
        for (size_t at = out.find(announced); at != std::string::npos;
             at = out.find(announced, at + 1))
            ++times;
        EXPECT_EQ(times, test == 2 ? 8u : 4u) << out;

        const std::vector<dbnode> blocks = arc.blocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(chapters(blocks[0]), (std::vector<uint32_t>{4, 3, 2, 1}));
        const std::vector<uint32_t> lengths = part_lengths(blocks[0]);
        EXPECT_GT(lengths[0], 0u);
        EXPECT_EQ(lengths[1], 0u);
        EXPECT_GT(lengths[2], 0u);
        EXPECT_EQ(lengths[3], 0u);
        expect_version_layout(&arc, blocks[0]);
        const std::string contents[] = {y, y, x, x};
        const std::vector<dbnode> entries = entries_of(blocks[0]);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::vector<uint8_t> record = record_of(entries[i]);
            EXPECT_EQ(record_get32(record.data(), FREC_CHECK),
                      event_check(contents[i], info_record(record.data(), "v.txt")))
                << i;
        }
        const std::map<std::string, Delivered> got = versions(&arc);
        for (uint32_t c = 1; c <= 4; ++c)
            EXPECT_EQ(got.at(std::to_string(c)).bytes, contents[4 - c]);
    }
}

// A file is kept as a version only while its size plus its extra stream
// bytes stays within 0x80000; otherwise the old entry stays in its solid
// block and the new one gets a solid block of its own.
TEST_F(VersionBlockTest, OnlySmallFilesBecomeVersions) {
    struct Case {
        uint32_t size;
        bool versioned;
    };
    const Case cases[] = {{0x80000 - 1024, true}, {0x80000 - 1023, false}, {600000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string older = noise(c.size, 5);
        std::string newer = older;
        newer.replace(1000, 100, prose(100, 7));
        MemoryArchive arc;
        first(&arc, "big.bin", older);
        next(&arc, "big.bin", newer, 2);
        const std::vector<dbnode> blocks = arc.blocks();
        if (c.versioned) {
            ASSERT_EQ(blocks.size(), 1u);
            expect_version_layout(&arc, blocks[0]);
            EXPECT_EQ(chapters(blocks[0]), (std::vector<uint32_t>{2, 1}));
            EXPECT_LT(part_lengths(blocks[0])[1], 2000u);
        } else {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(block_info(blocks[0]).type, BLOCK_SOLID);
            EXPECT_EQ(block_info(blocks[1]).type, BLOCK_SOLID);
            EXPECT_EQ(chapters(blocks[0]), std::vector<uint32_t>{1});
            EXPECT_EQ(chapters(blocks[1]), std::vector<uint32_t>{2});
        }
        const std::map<std::string, Delivered> got = versions(&arc);
        EXPECT_TRUE(got.at("1").bytes == older);
        EXPECT_TRUE(got.at("2").bytes == newer);
    }
}

// An older version much smaller than the newer one matches bytes a whole
// newer file back: the engine's window is sized from both.
TEST_F(VersionBlockTest, OlderVersionReachesBackOverItsPrimer) {
    const std::string newer = noise(500000, 9);
    MemoryArchive arc;
    first(&arc, "grows.bin", newer.substr(0, 50000));
    next(&arc, "grows.bin", newer, 2);
    const std::vector<dbnode> blocks = arc.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    expect_version_layout(&arc, blocks[0]);
    EXPECT_LT(part_lengths(blocks[0])[1], 5000u);
    EXPECT_TRUE(versions(&arc).at("1").bytes == newer.substr(0, 50000));
}

// Deleting versions anywhere in the chain keeps every other version exact.
// Chain (newest first): 5 D, 4 C, 3 B, 2 B (length 0), 1 A.
TEST_F(VersionBlockTest, DeletingVersionsKeepsTheOthersExact) {
    const std::string contents[] = {
        "", prose(3000, 1), prose(3000, 2), prose(3000, 2), prose(3000, 3), prose(3000, 4)};
    struct Case {
        const char* what;
        std::vector<uint32_t> dropped;
        std::vector<uint32_t> left;
        bool parts_copied;  // no part needed compressing again
    };
    const Case cases[] = {
        {"the newest", {5}, {4, 3, 2, 1}, false},
        {"a middle one", {4}, {5, 3, 2, 1}, false},
        {"the oldest", {1}, {5, 4, 3, 2}, true},
        {"the first of a group", {3}, {5, 4, 2, 1}, true},
        {"a whole group", {3, 2}, {5, 4, 1}, false},
        {"both ends", {5, 1}, {4, 3, 2}, false},
        {"all", {5, 4, 3, 2, 1}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryArchive arc;
        first(&arc, "v.txt", contents[1]);
        for (uint32_t chapter = 2; chapter <= 5; ++chapter)
            next(&arc, "v.txt", contents[chapter], chapter);
        ASSERT_EQ(arc.blocks().size(), 1u);
        ASSERT_EQ(part_lengths(arc.blocks()[0])[3], 0u);
        const BlockInfo before = block_info(arc.blocks()[0]);
        const std::string old_bytes = arc.bytes_at(before.offset, before.length);
        uint32_t dropped_length = 0;
        for (dbnode entry : entries_of(arc.blocks()[0])) {
            const std::vector<uint8_t> record = record_of(entry);
            const uint32_t chapter = record_get32(record.data(), FREC_FIRST_CHAPTER);
            if (std::count(c.dropped.begin(), c.dropped.end(), chapter) == 0) continue;
            set_flags(entry, ENTRY_DROPPED | ENTRY_MARK);
            if (chapter != 3) dropped_length += record_get32(record.data(), FREC_PACKED);
        }

        arc.begin();
        arc.rewrite_all();
        arc.finish();
        if (c.left.empty()) {
            EXPECT_TRUE(arc.blocks().empty());
            continue;
        }
        ASSERT_EQ(arc.blocks().size(), 1u);
        const dbnode block = arc.blocks()[0];
        EXPECT_EQ(chapters(block), c.left);
        expect_version_layout(&arc, block);
        if (c.parts_copied) {
            const BlockInfo after = block_info(block);
            EXPECT_EQ(after.length, before.length - dropped_length);
            EXPECT_TRUE(arc.bytes_at(after.offset, after.length) ==
                        old_bytes.substr(0, after.length));
        }
        const std::map<std::string, Delivered> got = versions(&arc);
        EXPECT_EQ(got.size(), c.left.size());
        for (uint32_t chapter : c.left)
            EXPECT_EQ(got.at(std::to_string(chapter)).bytes, contents[chapter]);
    }
}

// Values read from the archive that contradict each other are 1032, damaged
// parts 1020 or 1027; never an internal error, whether the block is read or
// rewritten.
TEST_F(VersionBlockTest, DamagedBlocksAreRefused) {
    struct Case {
        const char* what;
        std::function<void(MemoryArchive*, dbnode block)> damage;
        std::vector<int> ids;
        uint32_t drop;  // the version whose dropping makes the damage be decoded
    };
    auto set_length = [](uint32_t index, auto change) {
        return [index, change](MemoryArchive*, dbnode block) {
            std::vector<dbnode> entries = entries_of(block);
            std::vector<uint8_t> record = record_of(entries[index]);
            uint32_t length = record_get32(record.data(), FREC_PACKED);
            change(&length, entries);
            record_put32(record.data(), FREC_PACKED, length);
            set_record(entries[index], record);
        };
    };
    const Case cases[] = {
        {"parts longer than the block", set_length(1, [](uint32_t* l, auto&) { ++*l; }), {1032}, 0},
        {"newest version without a part",
         set_length(0,
                    [](uint32_t* l, std::vector<dbnode>& entries) {
                        std::vector<uint8_t> record = record_of(entries[1]);
                        record_put32(record.data(), FREC_PACKED,
                                     record_get32(record.data(), FREC_PACKED) + *l);
                        set_record(entries[1], record);
                        *l = 0;
                    }),
         {1032},
         0},
        {"older part damaged",
         [](MemoryArchive* arc, dbnode block) {
             const BlockInfo info = block_info(block);
             const uint32_t newest = part_lengths(block)[0];
             const uint32_t at = info.offset + newest + part_lengths(block)[1] / 2;
             arc->poke(at, static_cast<uint8_t>(arc->bytes_at(at, 1)[0] ^ 0x55));
         },
         {1020, 1027},
         0},
        {"stored check of the oldest",
         [](MemoryArchive*, dbnode block) {
             const dbnode entry = entries_of(block)[2];
             std::vector<uint8_t> record = record_of(entry);
             record[FREC_CHECK] ^= 1;
             set_record(entry, record);
         },
         {1027},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryArchive arc;
        first(&arc, "v.txt", noise(3000, 1));
        next(&arc, "v.txt", noise(3000, 2), 2);
        next(&arc, "v.txt", noise(3000, 3), 3);
        const dbnode block = arc.blocks()[0];
        c.damage(&arc, block);

        error_pending_clear();
        EXPECT_EQ(unwinds([&] { blocks_read(arc.data(), block, true, nullptr); }), UNWIND_DAMAGED);
        const int id = error_pending_id();
        EXPECT_NE(std::find(c.ids.begin(), c.ids.end(), id), c.ids.end()) << id;
        EXPECT_EQ(error_pending_exit_code() == 3, id == 1027);

        // Dropping a version makes the older ones after it be decoded again.
        set_flags(entries_of(block)[c.drop], ENTRY_DROPPED);
        error_pending_clear();
        arc.begin();
        EXPECT_EQ(unwinds([&] { arc.rewrite_all(); }), UNWIND_DAMAGED);
        EXPECT_EQ(error_pending_id(), id);
        arc.abandon();
    }
}

// A reading command with -jr skips a damaged version block: the versions
// before the damage are delivered, the rest closed as damaged.
void read_damaged_versions(std::vector<std::string> args) {
    TempDir dir;
    args.insert(args.begin(), "nux32");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    if (FRAME_GUARD([&] { cmdline_read(static_cast<int>(argv.size()), argv.data()); }) != 0)
        error_report();
    note_mode_updating(true, 0);
    MemoryArchive arc;
    const dbnode list = dbex_new_temp(0);
    auto entry_for = [&](uint32_t chapter, const std::string& content, dbnode parent,
                         uint32_t key) {
        dir.write("v.txt", content);
        FsInfo info;
        plat_fs_info(dir.file("v.txt").c_str(), &info);
        uint8_t record[kFileRecordSize];
        dir_fill_record("v.txt", info, record);
        record_put32(record, FREC_FIRST_CHAPTER, chapter);
        record_put32(record, FREC_LAST_CHAPTER, chapter);
        dbnode entry = 0;
        db_add(parent, key, nullptr, 0, &entry);
        db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
        db_set_attr(entry, FIELD_PATH, "v.txt", -1);
        db_set_attr(entry, FIELD_SOURCE_PATH, dir.file("v.txt").c_str(), -1);
        return entry;
    };
    arc.begin();
    const darray files = darray_create(sizeof(dbnode), 1);
    const dbnode one = entry_for(1, noise(3000, 1), list, 0);
    darray_put(files, &one, 0);
    arc.write_new(files, 0, 1);
    arc.finish();
    for (uint32_t chapter = 2; chapter <= 3; ++chapter) {
        arc.begin();
        const dbnode newest = entries_of(arc.blocks()[0])[0];
        entry_for(chapter, noise(3000, chapter), newest, kNodeReplacement);
        arc.rewrite_all();
        arc.finish();
    }
    const dbnode block = arc.blocks()[0];
    const BlockInfo info = block_info(block);
    arc.poke(info.offset + part_lengths(block)[0], 0);  // the signature of the middle part
    note_mode_updating(false, 0);

    CollectSinks sinks(CollectSinks::Key::first_chapter);
    std::string results;
    for (dbnode entry : entries_of(block)) set_flags(entry, ENTRY_MARK);
    BlockReadResult r;
    if (FRAME_GUARD([&] { r = blocks_read(arc.data(), block, false, &sinks); }) != 0)
        error_report();
    results += std::to_string(r.checked) + (r.skipped ? "s " : " ");
    for (const auto& [chapter, d] : sinks.got) {
        results += chapter + ":" + std::to_string(d.closed) + std::to_string(d.damaged_open) +
                   std::to_string(d.damaged_unread) + " ";
    }
    fprintf(stderr, "[%s]\n", results.c_str());
    exit(exit_warning_code());
}

class VersionBlockDeathTest : public VersionBlockTest {};

TEST_F(VersionBlockDeathTest, ReadingCommandsSkipDamagedVersionsWithJr) {
    EXPECT_EXIT(read_damaged_versions({"e", "-jr", "arc"}), ::testing::ExitedWithCode(3),
                "\\[1s 1:001 2:001 3:100 \\]");
    EXPECT_EXIT(read_damaged_versions({"e", "arc"}), ::testing::ExitedWithCode(2),
                "Bad data to decompress");
}

}  // namespace
