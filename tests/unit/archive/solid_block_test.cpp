// Solid blocks: new files written and read back byte for byte with their
// event checks, verification, rewrites that leave entries out, unchanged
// blocks copied byte for byte through real archives, a file that changes
// while an update reads it, and damaged block data, which reading commands
// may skip with -jr and writing commands never do.
#include "archive/solid_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../ui/output_capture.h"
#include "blocks_fixture.h"
#include "cli/command_line.h"
#include "stream/file_stream.h"

namespace {

using namespace blocks_test;

// The name is relative to the fixture's directory and uses forward slashes; stored() turns it into
// the form that entries and sinks use.
struct File {
    std::string name;
    std::string content;
};

// Files of every kind a solid block meets.
std::vector<File> mixed_files() {
    // The empty file checks that an entry without any bytes still gets a check and a delivery, and
    // big.bin joins noise to prose so that one file holds both kinds of data.
    std::vector<File> files = {{"empty.txt", ""}, {"big.bin", noise(50000, 1) + prose(50000, 2)}};
    // The length argument runs from 300 for f0 to 1003 for f19 (300 + 37 * 19), and the seed
    // differs too, so bytes delivered to the wrong small file cannot pass unnoticed.
    for (int i = 0; i < 20; ++i)
        files.push_back({"many/f" + std::to_string(i) + ".txt", prose(300 + 37 * i, i)});
    return files;
}

class SolidBlockTest : public BlocksTest {
  protected:
    // Writes the files and returns their entries' names in order.
    std::vector<std::string> put(const std::vector<File>& files) {
        // The names keep the order of the files, and the entries of a block are expected in that
        // order too. This is why the tests can use one index for the file, its name and its entry.
        std::vector<std::string> names;
        for (const File& f : files) {
            write_file(f.name, f.content);
            names.push_back(f.name);
        }
        return names;
    }
    // The stored path of a name.
    static std::string stored(std::string name) {
        // The copy passed by value is changed in place: many/f0.txt becomes many\f0.txt. A name
        // without a slash stays as it is, so tests with flat names use them directly as keys of
        // sinks.got.
        std::replace(name.begin(), name.end(), '/', '\\');
        return name;
    }
};

TEST_F(SolidBlockTest, NewFilesComeBackByteForByteWithTheirChecks) {
    std::vector<File> files = mixed_files();
    std::vector<std::string> names = put(files);
    // The directory is made by writing a file into it, but only "dir" itself is handed to the
    // writer. The block must therefore hold 23 entries, 2 + 20 + 1, and none for inside.txt.
    write_file("dir/inside.txt", "x");
    names.push_back("dir");
    files.push_back({"dir", ""});
    // Taken after the sources are written, so an equal count at the end of each pass shows that
    // writing, verifying and reading closed as many files as they opened.
    const int open_before = file_open_count();
    for (int test : {0, 1, 2}) {  // -ht- -ht0 -ht1
        SCOPED_TRACE("ht " + std::to_string(test));
        switch_settings().test_new = test;
        MemoryArchive arc;
        arc.begin();
        // The two numbers are the first index in the list and how many entries to take from there;
        // here they cover the whole list.
        arc.write_new(new_files(names), 0, static_cast<int32_t>(names.size()));
        arc.finish();

        const std::vector<dbnode> blocks = arc.blocks();
        ASSERT_EQ(blocks.size(), 1u);
        const BlockInfo info = block_info(blocks[0]);
        int32_t size = 0;
        strm_get_size(arc.data(), &size, 0);
        EXPECT_EQ(info.type, BLOCK_SOLID);
        EXPECT_EQ(info.count, files.size());
        EXPECT_EQ(info.offset, 0u);
        // Together with offset 0 this means the single block fills the stream, with no bytes
        // before or after it.
        EXPECT_EQ(info.length, static_cast<uint32_t>(size));
        const std::vector<dbnode> entries = entries_of(blocks[0]);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::vector<uint8_t> record = record_of(entries[i]);
            EXPECT_EQ(stored_path(entries[i]), stored(files[i].name));
            // The expected check is computed from the original content and from the information in
            // the stored record itself. It proves that the check fits both, but not that the
            // record's own values are right.
            EXPECT_EQ(
                record_get32(record.data(), FREC_CHECK),
                event_check(files[i].content, info_record(record.data(), stored(files[i].name))))
                << files[i].name;
            // The path of the source on disk is needed only while the block is written and must
            // not remain in the finished catalogue.
            EXPECT_FALSE(dbex_has_attr(entries[i], FIELD_SOURCE_PATH));
        }

        CollectSinks sinks;
        const std::vector<BlockReadResult> results = arc.read_all(&sinks);
        // The empty file and the directory count as checked entries as well.
        EXPECT_EQ(results[0].checked, files.size());
        for (const File& f : files) {
            // Indexing the map creates an element for a missing name. For empty.txt and dir the
            // comparison of bytes alone could then pass without a delivery, so the opened and
            // closed counts must be tested too.
            const Delivered& d = sinks.got[stored(f.name)];
            EXPECT_EQ(d.bytes, f.content) << f.name;
            EXPECT_EQ(d.opened, 1);
            EXPECT_EQ(d.closed, 1);
        }
        // With true the block is read whatever the entries' marks are, and without sinks the
        // content is checked but delivered nowhere.
        EXPECT_EQ(blocks_read(arc.data(), blocks[0], true, nullptr).checked, files.size());
        EXPECT_EQ(file_open_count(), open_before);
    }
}

// Only selected entries reach the caller's sinks, and a block without a
// selected entry is not read at all.
TEST_F(SolidBlockTest, ReadersDecodeOnlyForSelectedEntries) {
    const std::vector<std::string> names =
        put({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}});
    MemoryArchive arc;
    arc.begin();
    arc.write_new(new_files(names), 0, 3);
    arc.finish();
    const dbnode block = arc.blocks()[0];
    // The middle entry is chosen so that there is an unselected one on either side of it.
    set_flags(entries_of(block)[1], ENTRY_MARK);
    CollectSinks sinks;
    // All three entries are checked though one is selected: the reader goes on to the end of the
    // block, past the last selected entry, and false limits only what is delivered.
    EXPECT_EQ(blocks_read(arc.data(), block, false, &sinks).checked, 3u);
    ASSERT_EQ(sinks.got.size(), 1u);
    EXPECT_EQ(sinks.got["b.txt"].bytes, "beta");

    // Without this mark no entry of the block is selected, so the reader must return before it
    // touches the stream. The result 0 and the missing unwind below show that, since the
    // overwritten first byte belongs to the signature.
    set_flags(entries_of(block)[1], 0);
    arc.poke(0, 0);  // a damaged stream, never decoded
    EXPECT_EQ(
        unwinds([&] { EXPECT_EQ(blocks_read(arc.data(), block, false, &sinks).checked, 0u); }), 0);
}

// Dropped entries leave; flag-1 entries are announced, counted and cleared;
// the rest keep their order, contents and checks. A block without changes
// is left to the caller; one whose entries all went disappears.
TEST_F(SolidBlockTest, RewriteLeavesOutDroppedEntries) {
    const std::vector<std::string> names = put({{"f0.txt", prose(500, 0)},
                                                {"f1.txt", prose(500, 1)},
                                                {"f2.txt", ""},
                                                {"f3.txt", prose(500, 3)},
                                                {"f4.txt", noise(700, 4)}});
    MemoryArchive arc;
    arc.begin();
    arc.write_new(new_files(names), 0, 5);
    arc.finish();
    // The checks are saved under the old positions, because the rewrite renumbers the entries.
    std::vector<uint32_t> checks;
    for (dbnode entry : entries_of(arc.blocks()[0]))
        checks.push_back(record_get32(record_of(entry).data(), FREC_CHECK));

    // No entry carries a flag yet, so there is nothing to rewrite. The update that was begun for
    // this call is then given up, and the next begin starts from the same archive.
    EXPECT_EQ(block_rewrite_solid(arc.begin(), arc.blocks()[0], 0), kBlockUnchanged);
    arc.abandon();

    std::vector<dbnode> entries = entries_of(arc.blocks()[0]);
    // The two flags work separately. f1 is dropped without a mark and leaves unannounced, f3 has
    // both and leaves with a message, and f4 has only the mark, so it is announced but stays in
    // the block.
    set_flags(entries[1], ENTRY_DROPPED);
    set_flags(entries[3], ENTRY_DROPPED | ENTRY_MARK);
    set_flags(entries[4], ENTRY_MARK);
    std::string out;
    {
        OutputCapture capture(OutputCapture::pipe_output);
        note_mode_updating(true, 0);
        arc.begin();
        arc.rewrite_all();
        arc.finish();
        note_close();
        out = capture.take();
    }
    note_mode_updating(true, 0);
    EXPECT_NE(out.find("Deleting previous copy of  f3.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("Deleting previous copy of  f4.txt"), std::string::npos) << out;
    // The count follows the mark, not the dropping: f3 and f4 make 2, while f1 is gone but not
    // counted.
    EXPECT_EQ(blocks_deleted_files(), 2u);

    ASSERT_EQ(arc.blocks().size(), 1u);
    entries = entries_of(arc.blocks()[0]);
    ASSERT_EQ(entries.size(), 3u);
    // Maps the new position to the old one: entries 0, 1 and 2 of the rewritten block are f0, f2
    // and f4.
    const int kept[] = {0, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored_path(entries[i]), names[kept[i]]);
        const std::vector<uint8_t> record = record_of(entries[i]);
        EXPECT_EQ(record_get32(record.data(), FREC_CHECK), checks[kept[i]]);
        // For f4 this shows that the mark set before the rewrite is gone from the new record.
        EXPECT_EQ(record[FREC_FLAGS], 0);
    }
    CollectSinks sinks;
    arc.read_all(&sinks);
    EXPECT_EQ(sinks.got.size(), 3u);
    for (int i : kept) EXPECT_EQ(sinks.got[names[i]].bytes, dir_.read(names[i]));

    // These are the entries of the rewritten block, so dropping them leaves it with nothing to
    // keep.
    for (dbnode entry : entries) set_flags(entry, ENTRY_DROPPED);
    arc.begin();
    arc.rewrite_all();
    arc.finish();
    EXPECT_TRUE(arc.blocks().empty());
    // Starts at -1 so that the 0 expected below can only come from the call.
    int32_t size = -1;
    strm_get_size(arc.data(), &size, 0);
    EXPECT_EQ(size, 0);
}

// Real archives on disk, written and read through the archive layer.
class ArchiveBlocksTest : public SolidBlockTest {
  protected:
    std::string archive_name() const { return dir_.file("test.nux"); }

    // The stored bytes and information of every block.
    struct Stored {
        // Holds copies rather than nodes, because the archive is closed before the caller looks at
        // the results.
        BlockInfo info;
        std::string bytes;
    };
    // Opens the archive without ARCHIVE_WRITE and collects the blocks in catalogue order. With
    // sinks it also decodes every block into them; with null it only copies the raw bytes.
    std::vector<Stored> stored_blocks(CollectSinks* sinks = nullptr) {
        Archive a;
        archive_open(archive_name().c_str(), nullptr, ARCHIVE_MUST_EXIST, &a);
        std::vector<Stored> out;
        for (dbnode block : blocks_of(a.catalogue)) {
            Stored s{block_info(block), std::string(block_info(block).length, '\0')};
            // The seek is needed for every block, since decoding the previous one may leave the
            // stream at any position.
            strm_seek(a.input, static_cast<int32_t>(s.info.offset), 0);
            if (!s.bytes.empty())
                strm_read(a.input, s.bytes.data(), static_cast<int32_t>(s.bytes.size()),
                          STRM_EXACT);
            if (sinks != nullptr) {
                // blocks_read is called with false below and delivers marked entries only, so each
                // entry has to be marked first.
                for (dbnode entry : entries_of(block)) set_flags(entry, ENTRY_MARK);
                blocks_read(a.input, block, false, sinks);
            }
            out.push_back(s);
        }
        archive_close(&a);
        return out;
    }
    std::string archive_bytes() const { return dir_.read("test.nux"); }
};

TEST_F(ArchiveBlocksTest, UnchangedBlockIsCopiedByteForByte) {
    const std::vector<std::string> names = put({{"a.txt", prose(4000, 1)},
                                                {"b.txt", prose(3000, 2)},
                                                {"c.txt", prose(5000, 3)},
                                                {"d.bin", noise(2000, 4)}});
    {
        Archive a;
        archive_open(archive_name().c_str(), nullptr, ARCHIVE_WRITE, &a);
        blocks_begin(&a);
        const darray files = new_files(names);
        // The last argument is the block's place in the archive: a.txt and b.txt go into block 0,
        // c.txt and d.bin into block 1.
        block_write_new(&a, files, 0, 2, 0);
        block_write_new(&a, files, 2, 2, 1);
        blocks_finish(&a);
        archive_close(&a);
    }
    const std::vector<Stored> before = stored_blocks();
    ASSERT_EQ(before.size(), 2u);
    {
        Archive a;
        archive_open(archive_name().c_str(), nullptr, ARCHIVE_WRITE | ARCHIVE_MUST_EXIST, &a);
        blocks_begin(&a);
        const std::vector<dbnode> blocks = blocks_of(a.catalogue);
        // Block 0 loses all its entries and disappears, which forces the untouched block 1 to move
        // to the front.
        for (dbnode entry : entries_of(blocks[0])) set_flags(entry, ENTRY_DROPPED);
        uint32_t target = 0;
        // Each call returns how many blocks it wrote, and the sum is the place of the next one.
        // The emptied block adds 0, so the second block is written at place 0 and brings target to
        // 1.
        for (dbnode block : blocks) target += blocks_rewrite(&a, block, target);
        EXPECT_EQ(target, 1u);
        blocks_finish(&a);
        archive_close(&a);
    }
    CollectSinks sinks;
    const std::vector<Stored> after = stored_blocks(&sinks);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].info.offset, 0u);
    // The offset must differ from the old one; otherwise equal bytes could simply mean that the
    // block was left where it was.
    EXPECT_NE(after[0].info.offset, before[1].info.offset);
    EXPECT_EQ(after[0].info.length, before[1].info.length);
    EXPECT_EQ(after[0].info.count, 2u);
    EXPECT_TRUE(after[0].bytes == before[1].bytes);
    EXPECT_EQ(sinks.got.size(), 2u);
    // Decoding the moved block shows that the catalogue points to its new place and that the data
    // does not depend on the old offset.
    EXPECT_EQ(sinks.got["c.txt"].bytes, dir_.read("c.txt"));
    EXPECT_EQ(sinks.got["d.bin"].bytes, dir_.read("d.bin"));
}

// A source that changes after the scan stops the update with 1025; the old
// archive stays as it was and no temporary file is left.
TEST_F(ArchiveBlocksTest, FileChangedWhileReadLeavesTheArchiveAlone) {
    put({{"a.txt", prose(3000, 1)}, {"b.txt", prose(3000, 2)}});
    {
        Archive a;
        archive_open(archive_name().c_str(), nullptr, ARCHIVE_WRITE, &a);
        blocks_begin(&a);
        block_write_new(&a, new_files({"a.txt"}), 0, 1, 0);
        blocks_finish(&a);
        archive_close(&a);
    }
    const std::string original = archive_bytes();
    struct Case {
        const char* what;
        bool replaces;  // a newer version of a.txt, else the new file b.txt
    };
    // Both cases start from the same archive, because each of them abandons its update. The first
    // leaves a changed a.txt on disk, which does not disturb the second: that one gives the stored
    // entry no replacement.
    for (const Case c : {Case{"new version", true}, Case{"new file", false}}) {
        SCOPED_TRACE(c.what);
        Archive a;
        archive_open(archive_name().c_str(), nullptr, ARCHIVE_WRITE | ARCHIVE_MUST_EXIST, &a);
        blocks_begin(&a);
        darray files = 0;
        if (c.replaces) {
            const dbnode old_entry = entries_of(blocks_of(a.catalogue)[0])[0];
            write_file("a.txt", prose(3100, 5));
            // The replacement hangs below the old entry, so it is blocks_rewrite that has to read
            // the new file. It is made after the file is written and so describes the version of
            // length 3100.
            file_entry(old_entry, kNodeReplacement, "a.txt", 2);
        } else {
            files = new_files({"b.txt"});
        }
        // The entry now describes a file that is no longer there: length 3100 against 2900 for
        // a.txt, 3000 against 2900 for b.txt.
        write_file(c.replaces ? "a.txt" : "b.txt", prose(2900, 6));  // after the scan
        error_pending_clear();
        const int code = unwinds([&] {
            uint32_t target = 0;
            // With a replacement the failure has to come from this loop, as files is 0. With the
            // new file the loop copies the old block, target becomes 1, and block_write_new fails
            // after part of the new archive is already written.
            for (dbnode block : blocks_of(a.catalogue)) target += blocks_rewrite(&a, block, target);
            if (files != 0) block_write_new(&a, files, 0, 1, target);
        });
        EXPECT_EQ(code, UNWIND_FILE);
        EXPECT_EQ(error_pending_id(), 1025);
        // Takes the place of blocks_finish and archive_close, which would complete the update.
        archive_abandon(&a);
        EXPECT_TRUE(archive_bytes() == original);
        std::vector<std::string> left;
        for (const auto& item : std::filesystem::directory_iterator(dir_.path()))
            left.push_back(item.path().filename().string());
        // Directory iteration has no fixed order. A temporary file left behind would show up as a
        // fourth name.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt", "test.nux"}));
    }
}

// A damaged block, however it is damaged, is 1020 or 1027 (exit code 3) with
// the unwinding code for damaged data, when read and when rewritten.
TEST_F(SolidBlockTest, DamagedDataStopsReadersAndRewrites) {
    struct Case {
        const char* what;
        std::function<void(MemoryArchive*, dbnode block)> damage;
        // More than one id is allowed where the changed byte may either break the decoding, 1020,
        // or decode to wrong content that only the check finds, 1027.
        std::vector<int> ids;
    };
    // A byte of the block, counted from its end when negative.
    auto flip = [](int32_t position) {
        // Returns a function because the offset and length are known only once the block of the
        // case has been written.
        return [position](MemoryArchive* arc, dbnode block) {
            const BlockInfo info = block_info(block);
            // A negative position is added to the unsigned length and wraps to the right place:
            // with a length of 3000, -10 gives 2990.
            const uint32_t at = info.offset + static_cast<uint32_t>(
                                                  position < 0 ? info.length + position : position);
            const uint8_t byte = static_cast<uint8_t>(arc->bytes_at(at, 1)[0]);
            // The exclusive or with a nonzero value changes the byte whatever it was, so every
            // case really damages the block.
            arc->poke(at, static_cast<uint8_t>(byte ^ 0x55));
        };
    };
    // Changes only what the catalogue says about the block; the stored bytes stay intact.
    auto set_info = [](auto change) {
        return [change](MemoryArchive*, dbnode block) {
            BlockInfo info = block_info(block);
            change(&info);
            uint8_t bytes[kBlockInfoSize];
            block_info_pack(info, bytes);
            db_set_attr(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes, kBlockInfoSize);
        };
    };
    const Case cases[] = {
        {"signature", flip(0), {1020}},
        {"first frame length", flip(6), {1020}},
        {"compressed data", flip(700), {1020, 1027}},
        {"last bytes", flip(-10), {1020, 1027}},
        {"stored length one short", set_info([](BlockInfo* i) { --i->length; }), {1020}},
        {"stored length starts late",
         set_info([](BlockInfo* i) {
             // Moving the start forward by one and shortening the length by one keeps the end of
             // the block in place, so only the start is wrong and the reader meets the second
             // signature byte first.
             ++i->offset;
             --i->length;
         }),
         {1020}},
        {"event check in the catalogue",
         [](MemoryArchive*, dbnode block) {
             // The data still decodes without fault here, so only the comparison with the changed
             // check can fail, and 1027 is the single id allowed.
             const dbnode entry = entries_of(block)[1];
             std::vector<uint8_t> record = record_of(entry);
             record[FREC_CHECK] ^= 1;
             set_record(entry, record);
         },
         {1027}},
    };
    const std::vector<std::string> names =
        put({{"a.txt", prose(3000, 1)}, {"b.bin", noise(1000, 2)}, {"c.txt", prose(2000, 3)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryArchive arc;
        arc.begin();
        arc.write_new(new_files(names), 0, 3);
        arc.finish();
        const dbnode block = arc.blocks()[0];
        // Makes sure that position 700 lies inside the block and well before the last ten bytes,
        // which have a case of their own.
        ASSERT_GT(block_info(block).length, 1000u);
        c.damage(&arc, block);

        error_pending_clear();
        EXPECT_EQ(unwinds([&] { blocks_read(arc.data(), block, true, nullptr); }), UNWIND_DAMAGED);
        const int id = error_pending_id();
        EXPECT_NE(std::find(c.ids.begin(), c.ids.end(), id), c.ids.end()) << id;
        EXPECT_EQ(error_pending_exit_code() == 3, id == 1027);

        // A block without flags would be copied without being decoded, and the damage would pass
        // unnoticed. Dropping the first entry forces the rewrite to decode the rest.
        set_flags(entries_of(block)[0], ENTRY_DROPPED);
        error_pending_clear();
        arc.begin();
        EXPECT_EQ(unwinds([&] { arc.rewrite_all(); }), UNWIND_DAMAGED);
        // The rewrite must report the same id as the reader did for the same damage.
        EXPECT_EQ(error_pending_id(), id);
        arc.abandon();
    }
}

// What a reading run reports on the damaged-data line and in its sinks, in
// a child process that reads its own command line.
void read_damaged(std::vector<std::string> args) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        dir.write(names.back(), prose(2500, i));
    }
    // The program name goes in before the pointers are taken below; inserting it later could move
    // the strings and leave argv pointing at nothing.
    args.insert(args.begin(), "nux32");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    if (FRAME_GUARD([&] { cmdline_read(static_cast<int>(argv.size()), argv.data()); }) != 0)
        error_report();
    note_mode_updating(true, 0);
    MemoryArchive arc;
    arc.begin();
    {
        const dbnode list = dbex_new_temp(0);
        const darray files = darray_create(sizeof(dbnode), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            FsInfo info;
            plat_fs_info(dir.file(names[i]).c_str(), &info);
            uint8_t record[kFileRecordSize];
            dir_fill_record(names[i].c_str(), info, record);
            dbnode entry = 0;
            db_add(list, static_cast<uint32_t>(i), nullptr, 0, &entry);
            // The writer gets its input from three attributes: the file record, the path to store
            // and the path to open on disk.
            db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
            db_set_attr(entry, FIELD_PATH, names[i].c_str(), -1);
            db_set_attr(entry, FIELD_SOURCE_PATH, dir.file(names[i]).c_str(), -1);
            darray_write(files, &entry, static_cast<int32_t>(i), 1);
        }
        // The blocks take files 0 and 1, 2 and 3, 4 and 5. Damage to the middle one therefore has
        // a good block before it and another after it.
        for (int32_t k = 0; k < 3; ++k) arc.write_new(files, 2 * k, 2);
    }
    arc.finish();
    const std::vector<dbnode> blocks = arc.blocks();
    arc.poke(block_info(blocks[1]).offset, 0);  // the signature of block 1
    note_mode_updating(false, 0);

    std::string out;
    CollectSinks sinks;
    std::string results;
    {
        OutputCapture capture(OutputCapture::pipe_output);
        // The guard surrounds the whole loop, so damage that is not skipped also ends the reading
        // of the later blocks. A skipped block returns normally with r.skipped set, and the loop
        // goes on.
        const int code = FRAME_GUARD([&] {
            for (dbnode block : blocks) {
                for (dbnode entry : entries_of(block)) set_flags(entry, ENTRY_MARK);
                const BlockReadResult r = blocks_read(arc.data(), block, false, &sinks);
                // Two good blocks around a skipped one give "2 0s 2 ".
                results += std::to_string(r.checked) + (r.skipped ? "s " : " ");
            }
        });
        out = capture.take();
        if (code != 0) error_report();
    }
    for (const auto& [name, d] : sinks.got) {
        // The three digits count normal closes, closes as damaged after opening and closes as
        // damaged without opening: 100 is a file delivered whole, 001 one that was never opened.
        results += name + ":" + std::to_string(d.closed) + std::to_string(d.damaged_open) +
                   std::to_string(d.damaged_unread) + " ";
    }
    if (out.find("Damaged archive data encountered. Trying to skip damaged file(s)") !=
        std::string::npos)
        results += "noted";
    // Written to stderr because EXPECT_EXIT matches its pattern against that stream.
    fprintf(stderr, "[%s]\n", results.c_str());
    exit(exit_warning_code());
}

// The suffix DeathTest makes GoogleTest run this suite before the ordinary ones.
class SolidBlockDeathTest : public SolidBlockTest {};

TEST_F(SolidBlockDeathTest, ReadingCommandsSkipDamagedBlocksWithJr) {
    // Blocks 0 and 2 are read whole; both entries of block 1 are closed as
    // damaged without having been opened; the run ends with exit code 3.
    EXPECT_EXIT(read_damaged({"t", "-jr", "arc"}), ::testing::ExitedWithCode(3),
                "\\[2 0s 2 f0.txt:100 f1.txt:100 f2.txt:001 f3.txt:001 f4.txt:100 "
                "f5.txt:100 noted\\]");
    EXPECT_EXIT(read_damaged({"x", "-jr", "arc"}), ::testing::ExitedWithCode(3), "noted\\]");
    // Without -jr, and in a command that writes, the damage ends the run.
    EXPECT_EXIT(read_damaged({"t", "arc"}), ::testing::ExitedWithCode(2), "Bad data to decompress");
    // The child does the same reading as with t; only the command letter differs, so it is the
    // parsed command that decides whether -jr may skip the damage.
    EXPECT_EXIT(read_damaged({"a", "-jr", "arc"}), ::testing::ExitedWithCode(2),
                "Bad data to decompress");
}

}  // namespace
