// The catalogue: its fixed records, new catalogues, volume lengths, working
// entries, the check of a catalogue read from an archive, and stored paths.
#include "archive/catalogue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue_fixture.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/path.h"
#include "runtime/scope.h"

namespace {

using namespace archive_test;

// Spells out the 11 stored bytes of a time: two for the year, one each for month to second, four
// for the ticks. It is written apart from the program's packing, so a mistake there cannot cancel
// out.
std::string time_bytes(const TimeRecord& t) {
    std::string s;
    put16(&s, t.year);
    s += static_cast<char>(t.month);
    s += static_cast<char>(t.day);
    s += static_cast<char>(t.hour);
    s += static_cast<char>(t.minute);
    s += static_cast<char>(t.second);
    put32(&s, t.ticks);
    return s;
}

// c_str() guarantees a zero after the text, and size() + 1 includes it: "p" becomes two bytes.
std::string text_field(const std::string& text) {
    return std::string(text.c_str(), text.size() + 1);
}

using CatalogueTest = CatalogueFixture;

// Each record is packed, compared with bytes spelled out by hand, then unpacked. A round trip
// alone would miss a layout error made the same way in both directions.
TEST_F(CatalogueTest, RecordsHaveTheirStoredLayout) {
    const TimeRecord created = time_at(1999, 12, 31, 23, 59, 59, 9999999);
    const TimeRecord modified = time_at(2030, 1, 2, 3, 4, 5, 6);

    ArchiveInfo archive;
    archive.created = created;
    archive.modified = modified;
    // The three versions differ from each other, so two of them stored in swapped places would
    // show.
    archive.version_list = 0x0101;
    archive.version_extract = 0x0050;
    archive.version_update = 0x0103;
    archive.flags = ARCHIVE_LOCKED | ARCHIVE_HIDDEN;
    uint8_t a[kArchiveInfoSize];
    // The filler exposes bytes the packing leaves unwritten, because the expected record is padded
    // with zeros, not with 0xCC.
    memset(a, 0xCC, sizeof a);
    archive_info_pack(archive, a);
    std::string expected = time_bytes(created) + time_bytes(modified);
    put16(&expected, 0x0101);
    put16(&expected, 0x0050);
    put16(&expected, 0x0103);
    // The test never sets version_used, yet 0x0102 must be stored as the fourth version.
    put16(&expected, 0x0102);
    // Written as a number instead of the flag names, so that renumbering a flag fails here.
    put32(&expected, 0x11);
    // The content takes 11 + 11 + 8 + 4 = 34 bytes; everything after it up to the record size must
    // be zero.
    expected.resize(kArchiveInfoSize, '\0');
    EXPECT_EQ(bytes_of(a, sizeof a), expected);
    const ArchiveInfo archive_back = archive_info_unpack(a);
    EXPECT_EQ(archive_back.created, created);
    EXPECT_EQ(archive_back.modified, modified);
    EXPECT_EQ(archive_back.version_update, 0x0103);
    EXPECT_EQ(archive_back.version_used, kVersionUsed);
    EXPECT_EQ(archive_back.flags, 0x11u);

    ChapterInfo chapter;
    // The two times trade places compared with the archive record, so a packing that confuses them
    // is noticed here too.
    chapter.created = modified;
    chapter.modified = created;
    chapter.flags = CHAPTER_LOCKED;
    chapter.selected = 1;
    uint8_t c[kChapterInfoSize];
    memset(c, 0xCC, sizeof c);
    chapter_info_pack(chapter, c);
    expected = time_bytes(modified) + time_bytes(created);
    put32(&expected, 1);
    // The selected mark is a single byte, directly after the four flag bytes.
    expected += '\x01';
    expected.resize(kChapterInfoSize, '\0');
    EXPECT_EQ(bytes_of(c, sizeof c), expected);
    const ChapterInfo chapter_back = chapter_info_unpack(c);
    EXPECT_EQ(chapter_back.created, modified);
    EXPECT_EQ(chapter_back.flags, 1u);
    EXPECT_EQ(chapter_back.selected, 1);

    BlockInfo block;
    block.type = BLOCK_VERSION;
    // Every byte of the offset is different, so a wrong byte order cannot go unseen. The length
    // has its top bit set, which would reveal a signed conversion.
    block.offset = 0x01020304;
    block.length = 0xA0B0C0D0;
    block.count = 77;
    uint8_t b[kBlockInfoSize];
    memset(b, 0xCC, sizeof b);
    block_info_pack(block, b);
    expected.clear();
    // The type comes first as 16 bits, and 0x0102 follows it, a value the test does not set in the
    // block.
    put16(&expected, 2);
    put16(&expected, 0x0102);
    put32(&expected, 0x01020304);
    // Four zero bytes separate the offset from the length.
    put32(&expected, 0);
    put32(&expected, 0xA0B0C0D0);
    put32(&expected, 77);
    expected.resize(kBlockInfoSize, '\0');
    EXPECT_EQ(bytes_of(b, sizeof b), expected);
    const BlockInfo block_back = block_info_unpack(b);
    EXPECT_EQ(block_back.type, BLOCK_VERSION);
    EXPECT_EQ(block_back.offset, 0x01020304u);
    EXPECT_EQ(block_back.length, 0xA0B0C0D0u);
    EXPECT_EQ(block_back.count, 77u);
}

TEST_F(CatalogueTest, NewCatalogue) {
    const TimeRecord now = time_at(2024, 5, 6, 7, 8, 9, 1234567);
    catalogue_create(root_, now);
    std::vector<std::string> order;
    // children_of keeps the table order, so this checks the order in which the nodes are
    // delivered, which a Snapshot would hide.
    for (dbnode c : children_of(root_)) order.push_back(key_name(c));
    EXPECT_EQ(order, (std::vector<std::string>{"ABL", "AIN"}));
    // The block node exists from the start but is empty; later code can look it up without making
    // it.
    EXPECT_EQ(dbex_node_count(catalogue_node(root_, kNodeBlocks)), 0);

    ArchiveInfo info = catalogue_archive_info(root_);
    EXPECT_EQ(info.created, now);
    EXPECT_EQ(info.modified, now);
    EXPECT_EQ(info.version_list, 0x0050);
    EXPECT_EQ(info.version_extract, 0x0050);
    EXPECT_EQ(info.version_update, 0x0050);
    EXPECT_EQ(info.version_used, 0x0102);
    EXPECT_EQ(info.flags, 0u);

    // Changing the record means reading it whole, editing the copy and storing it back. The
    // creation time is not edited and must survive the round trip.
    info.flags = ARCHIVE_RECOVERY;
    info.modified = time_at(2025, 1, 1, 0, 0, 0, 0);
    catalogue_set_archive_info(root_, info);
    EXPECT_EQ(catalogue_archive_info(root_).flags, ARCHIVE_RECOVERY);
    EXPECT_EQ(catalogue_archive_info(root_).modified, info.modified);
    EXPECT_EQ(catalogue_archive_info(root_).created, now);

    // One byte larger than the record, so that the oversized request below still has room for what
    // it asks.
    uint8_t record[kArchiveInfoSize + 1];
    EXPECT_TRUE(catalogue_record_get(catalogue_node(root_, kNodeArchiveInfo), FIELD_RECORD, record,
                                     kArchiveInfoSize));
    // A request has to match the stored length exactly: one byte too many is refused, not partly
    // filled. A field that is absent is refused as well.
    EXPECT_FALSE(catalogue_record_get(catalogue_node(root_, kNodeArchiveInfo), FIELD_RECORD, record,
                                      kArchiveInfoSize + 1));
    EXPECT_FALSE(
        catalogue_record_get(catalogue_node(root_, kNodeArchiveInfo), FIELD_COMMENT, record, 1));
}

TEST_F(CatalogueTest, VolumeLengths) {
    uint32_t lengths[4] = {};
    int count = -1;
    // Without a volume node the call reports failure instead of a count of zero.
    EXPECT_FALSE(catalogue_volume_lengths(root_, lengths, 4, &count));

    // The last length uses all 32 bits, so a signed or narrowed value would not compare equal.
    const uint32_t three[] = {100, 200, 0xFFFFFFFF};
    catalogue_set_volume_lengths(root_, three, 3);
    ASSERT_TRUE(catalogue_volume_lengths(root_, lengths, 4, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint32_t>(lengths, lengths + 3), std::vector<uint32_t>(three, three + 3));

    // With room for two of three lengths the call still succeeds and reports 3. A caller has to
    // compare the count with its own capacity before it uses the array.
    uint32_t two[2] = {};
    ASSERT_TRUE(catalogue_volume_lengths(root_, two, 2, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(two[1], 200u);

    // Replacing keeps nothing of the old children.
    const uint32_t one[] = {42};
    catalogue_set_volume_lengths(root_, one, 1);
    ASSERT_TRUE(catalogue_volume_lengths(root_, lengths, 4, &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lengths[0], 42u);
    // The lengths alone could hide leftovers, so the children are counted as well.
    EXPECT_EQ(dbex_node_count(catalogue_node(root_, kNodeVolumes)), 1);

    // A gap, a record of another length, a named child.
    const dbnode vin = catalogue_node(root_, kNodeVolumes);
    // Children are numbered from 0 without holes. Only 0 exists here, so adding 2 leaves 1
    // missing.
    set_field(child(vin, 2), FIELD_RECORD, std::string(kVolumeInfoSize, '\0'));
    EXPECT_FALSE(catalogue_volume_lengths(root_, lengths, 4, &count));
    // Number 1 now closes the gap, but its record is one byte short, which is refused too.
    set_field(child(vin, 1), FIELD_RECORD, std::string(kVolumeInfoSize - 1, '\0'));
    EXPECT_FALSE(catalogue_volume_lengths(root_, lengths, 4, &count));
    // With 0, 1 and 2 present and of the right length the list is accepted again, which proves
    // that the two refusals came from the gap and the length.
    set_field(child(vin, 1), FIELD_RECORD, std::string(kVolumeInfoSize, '\0'));
    EXPECT_TRUE(catalogue_volume_lengths(root_, lengths, 4, &count));
    // Number 3 would continue the sequence, so the key bytes alone cause the refusal.
    db_add(vin, 3, "x", -1, nullptr);
    EXPECT_FALSE(catalogue_volume_lengths(root_, lengths, 4, &count));
}

// Takes a snapshot of a finished catalogue, adds working data at several levels, and expects the
// removal to restore exactly the snapshot.
TEST_F(CatalogueTest, RemoveWorkingEntries) {
    catalogue_create(root_, TimeRecord{});
    const dbnode block = child(catalogue_node(root_, kNodeBlocks), 0);
    set_field(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD,
              std::string(kBlockInfoSize, '\0'));
    for (uint32_t e = 0; e < 5; ++e) {
        const dbnode entry = child(block, e);
        set_field(entry, FIELD_FILE_RECORD, std::string(kFileRecordSize, 'r'));
        set_field(entry, FIELD_PATH, text_field("p"));
        set_field(entry, FIELD_SHORT_NAME, text_field("P"));
        set_field(entry, FIELD_COMMENT, text_field("c"));
    }
    // Has to be taken before the first working entry is added, as it is what the cleaned tree is
    // measured against.
    const Snapshot finished = snapshot(root_);
    // Working data directly below the root: a whole subtree that must vanish together with its own
    // node.
    set_field(child(catalogue_node_make(root_, kNodeNewBlocks), 0), 0, "x");
    // children_of returns a finished list, so adding nodes in the loop does not disturb an
    // iteration. The block's BIN child is skipped because it is not an entry.
    for (dbnode entry : children_of(block)) {
        if (key_name(entry) == "BIN") continue;
        // These fields sit beside the four that a finished entry keeps, so the removal has to
        // choose by field number.
        for (int field : {261, 512, 513, 515}) set_field(entry, field, "w");
        set_field(child(entry, kNodeReplacement), FIELD_PATH, text_field("r"));
    }
    catalogue_remove_working(root_);
    // An emptied node left behind would also make the trees differ, since a snapshot records nodes
    // even when they hold no fields.
    EXPECT_EQ(snapshot(root_), finished) << describe(snapshot(root_));
}

// A catalogue that passes the check: two chapters, two blocks of two entries
// covering the logical stream's 150 bytes, one volume.
class CatalogueCheckTest : public CatalogueFixture {
  protected:
    // Block 1 ends at 100 + 50 = 150, which is allowed, while 100 + 51 = 151 is refused. An offset
    // of 0xFFFFFFFF with length 2 would come to 1 in 32 bits, so the sum has to be formed in 64
    // bits for the wrapping case to fail.
    static constexpr uint64_t kLogicalSize = 150;

    // catalogue_create comes first because it makes the block node that is looked up further down.
    // Chapters are numbered from 1, blocks and entries from 0.
    void build(dbnode root) {
        catalogue_create(root, time_at(2020, 1, 1, 0, 0, 0, 0));
        const dbnode cin = catalogue_node_make(root, kNodeChapters);
        for (uint32_t c = 1; c <= 2; ++c)
            set_field(child(cin, c), FIELD_RECORD, std::string(kChapterInfoSize, '\0'));
        const dbnode abl = catalogue_node(root, kNodeBlocks);
        // Pairs of offset and length: block 0 covers bytes 0 to 99 and block 1 bytes 100 to 149.
        const uint32_t ranges[2][2] = {{0, 100}, {100, 50}};
        for (uint32_t b = 0; b < 2; ++b) {
            const dbnode block = child(abl, b);
            // The count of 2 has to agree with the two entries added below.
            set_bin(block, ranges[b][0], ranges[b][1], 2);
            for (uint32_t e = 0; e < 2; ++e) {
                const dbnode entry = child(block, e);
                set_field(entry, FIELD_FILE_RECORD, std::string(kFileRecordSize, '\0'));
                set_field(entry, FIELD_PATH, text_field("d\\f" + std::to_string(e)));
            }
        }
        const uint32_t lengths[] = {150};
        catalogue_set_volume_lengths(root, lengths, 1);
    }
    // Writes the block record whether or not the BIN node exists, so it serves both build() and
    // the cases that overwrite a good record. The type keeps its default.
    static void set_bin(dbnode block, uint32_t offset, uint32_t length, uint32_t count) {
        BlockInfo info;
        info.offset = offset;
        info.length = length;
        info.count = count;
        uint8_t bytes[kBlockInfoSize];
        block_info_pack(info, bytes);
        set_field(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD,
                  bytes_of(bytes, sizeof bytes));
    }
    // Follows numeric keys down from the block node: {1} is the second block, {1, 1} its second
    // entry.
    static dbnode node_at(dbnode root, std::initializer_list<uint32_t> path) {
        dbnode node = catalogue_node(root, kNodeBlocks);
        for (uint32_t key : path) node = db_find(node, key, nullptr, 0);
        return node;
    }
};

// Each case builds a good catalogue, makes one change and runs the check. A refusal can therefore
// be traced to that change.
TEST_F(CatalogueCheckTest, DamagedCatalogues) {
    struct Case {
        const char* what;
        std::function<void(dbnode)> change;
        bool passes;
    };
    // Returns a change that deletes one node directly below the root.
    auto drop = [](const char* name) {
        return [name](dbnode root) { db_delete(catalogue_node(root, name)); };
    };
    // The bytes are captured by value because the returned function outlives this call. For paths,
    // 383 characters plus the zero byte pass and 384 do not, and the only zero byte must be the
    // last one.
    auto entry_field = [](int field, std::string bytes) {
        return [field, bytes](dbnode root) { set_field(node_at(root, {1, 1}), field, bytes); };
    };
    // The first five cases must pass, the others must be refused. In the third, block 1 is set to
    // bytes 0 to 149, over block 0, so overlapping ranges are accepted as long as they end within
    // the logical size.
    const Case cases[] = {
        {"as built", [](dbnode) {}, true},
        {"no chapters", drop(kNodeChapters), true},
        {"block ending at the logical end", [](dbnode r) { set_bin(node_at(r, {1}), 0, 150, 2); },
         true},
        {"path of 383 characters", entry_field(FIELD_PATH, text_field(std::string(383, 'p'))),
         true},
        {"entry with a working field", entry_field(FIELD_SOURCE_PATH, "x"), true},

        {"no AIN", drop(kNodeArchiveInfo), false},
        {"no ABL", drop(kNodeBlocks), false},
        {"no VIN", drop(kNodeVolumes), false},
        {"short archive record",
         [](dbnode r) {
             set_field(catalogue_node(r, kNodeArchiveInfo), FIELD_RECORD, std::string(65, '\0'));
         },
         false},
        {"long chapter record",
         [](dbnode r) {
             // build() stores zero-filled chapter records that pass, so here only the length can
             // be the cause.
             set_field(db_find(catalogue_node(r, kNodeChapters), 2, nullptr, 0), FIELD_RECORD,
                       std::string(45, '\0'));
         },
         false},
        {"chapter without record", [](dbnode r) { child(catalogue_node(r, kNodeChapters), 3); },
         false},
        {"volume gap",
         [](dbnode r) {
             // Only volume 0 exists, so adding 2 leaves 1 missing.
             set_field(child(catalogue_node(r, kNodeVolumes), 2), FIELD_RECORD,
                       std::string(kVolumeInfoSize, '\0'));
         },
         false},
        {"block gap", [](dbnode r) { db_delete(node_at(r, {0})); }, false},
        {"named child in ABL",
         [](dbnode r) { catalogue_node_make(catalogue_node(r, kNodeBlocks), "XYZ"); }, false},
        {"block without BIN",
         [](dbnode r) { db_delete(catalogue_node(node_at(r, {1}), kNodeBlockInfo)); }, false},
        {"short block record",
         [](dbnode r) {
             set_field(catalogue_node(node_at(r, {1}), kNodeBlockInfo), FIELD_RECORD,
                       std::string(35, '\0'));
         },
         false},
        {"count above the entries", [](dbnode r) { set_bin(node_at(r, {1}), 100, 50, 3); }, false},
        {"count below the entries", [](dbnode r) { set_bin(node_at(r, {1}), 100, 50, 1); }, false},
        {"entry gap",
         [](dbnode r) {
             // Entry 5 is complete and the count is raised to 3 to match, which leaves the missing
             // numbers 2 to 4 as the only fault.
             const dbnode entry = child(node_at(r, {1}), 5);
             set_field(entry, FIELD_FILE_RECORD, std::string(kFileRecordSize, '\0'));
             set_field(entry, FIELD_PATH, text_field("x"));
             set_bin(node_at(r, {1}), 100, 50, 3);
         },
         false},
        {"block beyond the logical end", [](dbnode r) { set_bin(node_at(r, {1}), 100, 51, 2); },
         false},
        {"block range wrapping 32 bits",
         [](dbnode r) { set_bin(node_at(r, {1}), 0xFFFFFFFF, 2, 2); }, false},
        {"no file record",
         [](dbnode r) {
             db_set_attr(node_at(r, {1, 1}), FIELD_FILE_RECORD, nullptr, 0);
         },
         false},
        {"short file record", entry_field(FIELD_FILE_RECORD, std::string(92, '\0')), false},
        {"no path",
         [](dbnode r) {
             db_set_attr(node_at(r, {1, 1}), FIELD_PATH, nullptr, 0);
         },
         false},
        {"path without its zero byte", entry_field(FIELD_PATH, "abc"), false},
        {"path with a zero byte inside", entry_field(FIELD_PATH, std::string("a\0b\0", 4)), false},
        {"empty path", entry_field(FIELD_PATH, std::string(1, '\0')), false},
        {"path of 384 characters", entry_field(FIELD_PATH, text_field(std::string(384, 'p'))),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the id and exit code of the previous case could be taken for the current
        // one.
        error_pending_clear();
        // A new root for each case keeps its damage away from the next; the fixture removes them
        // all at the end.
        const dbnode root = fresh_node();
        build(root);
        c.change(root);
        // The check reports damage by unwinding. The guard turns that into a code, which is 0 when
        // the body ends normally.
        const int code = FRAME_GUARD([&] { catalogue_check(root, kLogicalSize); });
        if (c.passes) {
            EXPECT_EQ(code, 0) << error_pending(true);
        } else {
            EXPECT_EQ(code, UNWIND_DAMAGED);
            // Each kind of damage gives the same error, so only the trace text tells which case
            // failed.
            EXPECT_EQ(error_pending_id(), 1032);
            EXPECT_EQ(error_pending_exit_code(), -1);
        }
    }
}

TEST_F(CatalogueTest, StoredPaths) {
    ScopeGuard scope;
    EXPECT_STREQ(stored_path_from_native("dir/sub/file.txt"), "dir\\sub\\file.txt");
    EXPECT_STREQ(stored_path_from_native("file"), "file");
    EXPECT_STREQ(stored_path_to_native("dir\\sub\\file.txt"), "dir/sub/file.txt");
    // Only separators are translated; characters such as the colon, quotes, bar and question mark
    // pass unchanged.
    EXPECT_STREQ(stored_path_to_native("log 12:00 \"x\" a|b?.txt"), "log 12:00 \"x\" a|b?.txt");

    // 383 characters in components of 95 and a separator.
    std::string longest;
    // The length grows through 95, 191, 287 and 383, that is 4 * 95 characters and 3 separators.
    // The separator is added before the remainder is computed, so the last component still gets
    // 383 - 288 = 95.
    while (longest.size() < 383) {
        if (!longest.empty()) longest += '\\';
        longest += std::string(std::min<size_t>(95, 383 - longest.size()), 'a');
    }
    ASSERT_EQ(longest.size(), 383u);
    const char* native = stored_path_to_native(longest.c_str());
    // Stops the test here, since the next line would build a string from a null pointer.
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(std::string(native).find('\\'), std::string::npos);
    EXPECT_STREQ(stored_path_from_native(native), longest.c_str());
    // One more character makes 384, beyond the same limit that the catalogue check applies to
    // paths.
    EXPECT_EQ(stored_path_to_native((longest + "b").c_str()), nullptr);

    // Refused are empty, absolute and dotted paths, empty components, a trailing separator, a
    // native separator inside, a component of spaces and control characters. The literal with \x01
    // is split because the following b would be read as another hex digit.
    for (const char* bad : {"", "\\etc\\passwd", "..\\x", "a\\..\\b", "a\\.\\b", "a\\\\b", "a\\",
                            ".", "a/b", "dir\\a/b",
                            "a\x01"
                            "b",
                            "  \\x", "x\\\x1b[31m"}) {
        // A refusal is a null result, not an unwinding error, so callers have to test the pointer.
        EXPECT_EQ(stored_path_to_native(bad), nullptr) << bad;
    }
}

}  // namespace
