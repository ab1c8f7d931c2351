// Shared helpers of the block tests: real files in a temporary directory
// turned into file entries, an archive kept in memory (its logical stream
// in growable memory and its catalogue under a temporary node) that updates
// generation by generation as the update commands do, sinks that collect
// what readers deliver, and the event check computed apart from the
// program's.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "archive/blocks.h"
#include "archive/catalogue.h"
#include "catalogue_fixture.h"
#include "cli/options.h"
#include "engine/engine.h"
#include "fs/directory.h"
#include "fs/file_record.h"
#include "memory/budget.h"
#include "memory/darray.h"
#include "memory/record_db_ext.h"
#include "platform/fs_info.h"
#include "run_program.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/lifecycle.h"
#include "runtime/scope.h"
#include "stream/growable_stream.h"
#include "stream/stream.h"
#include "ui/notify.h"

namespace blocks_test {

using namespace archive_test;

// Pseudo-random bytes, the same for the same seed.
inline std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

// Text that compresses, the same for the same seed.
inline std::string prose(size_t size, uint32_t seed) {
    static const char* const words[] = {"archive", "block ",  "version", "the ",   "of ",
                                        "file\n",  "chapter", "stream ", "check ", "data "};
    std::string out;
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        out += words[(state >> 16) % 10];
    }
    out.resize(size);
    return out;
}

// The information record of an entry, built here from its file record.
inline std::string info_record(const uint8_t* record, const std::string& stored) {
    std::string info(reinterpret_cast<const char*>(record + FREC_MODIFIED), 4);
    info.push_back((record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) ? 1 : 0);
    info += stored;
    info.push_back('\0');
    return info;
}

// The event check of an entry: CRC32 over DATA, its bytes, INFO and the
// information record.
inline uint32_t event_check(const std::string& bytes, const std::string& info) {
    std::string counted;
    put16(&counted, EVENT_DATA);
    counted += bytes;
    put16(&counted, EVENT_INFO);
    counted += info;
    return crc32_bitwise(0xFFFFFFFFu, counted.data(), counted.size());
}

inline std::vector<uint8_t> record_of(dbnode entry) {
    std::vector<uint8_t> record(kFileRecordSize);
    dbex_get_info(entry, record.data());
    return record;
}

inline void set_record(dbnode entry, const std::vector<uint8_t>& record) {
    dbex_set_info(entry, record.data());
}

inline std::string stored_path(dbnode entry) {
    ScopeGuard scope;
    const char* path = dbex_attr_string(entry, FIELD_PATH);
    return path != nullptr ? path : "";
}

inline BlockInfo block_info(dbnode block) {
    uint8_t bytes[kBlockInfoSize];
    EXPECT_TRUE(catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes,
                                     kBlockInfoSize));
    return block_info_unpack(bytes);
}

// The blocks of "ABL" in number order.
inline std::vector<dbnode> blocks_of(dbnode catalogue) {
    std::vector<dbnode> out;
    const dbnode abl = catalogue_node(catalogue, kNodeBlocks);
    if (abl == 0) return out;
    for (uint32_t k = 0;; ++k) {
        const dbnode block = db_find(abl, k, nullptr, 0);
        if (block == 0) break;
        out.push_back(block);
    }
    return out;
}

inline std::vector<dbnode> entries_of(dbnode block) {
    std::vector<dbnode> out;
    const uint32_t count = block_info(block).count;
    for (uint32_t i = 0; i < count; ++i) out.push_back(db_find(block, i, nullptr, 0));
    return out;
}

inline void set_flags(dbnode entry, uint8_t flags) {
    std::vector<uint8_t> record = record_of(entry);
    record[FREC_FLAGS] = flags;
    set_record(entry, record);
}

// What readers deliver, per entry: the bytes between DATA and INFO, the
// information record, and how the sink was closed.
struct Delivered {
    std::string bytes;
    std::string info;
    int opened = 0;
    int closed = 0;
    int damaged_open = 0;    // closed as damaged after open
    int damaged_unread = 0;  // closed as damaged, never opened
};

// Collects entries under a key the test chooses (the stored path, or the
// first chapter for the versions of one file).
class CollectSinks : public EntrySinks {
  public:
    enum class Key { path, first_chapter };
    explicit CollectSinks(Key key = Key::path) : key_(key), sink_(this) {}

    ContentSink* sink_for(dbnode entry) override {
        if (key_ == Key::path) {
            sink_.key = stored_path(entry);
        } else {
            sink_.key = std::to_string(record_get32(record_of(entry).data(), FREC_FIRST_CHAPTER));
        }
        sink_.phase = 0;
        return &sink_;
    }
    std::map<std::string, Delivered> got;

  private:
    struct Sink : ContentSink {
        explicit Sink(CollectSinks* owner) : owner(owner) {}
        void open() override { ++owner->got[key].opened; }
        void event(uint16_t code) override {
            if (code == EVENT_DATA) phase = 1;
            if (code == EVENT_INFO) phase = 2;
            if (code == EVENT_CHECK) phase = 3;
        }
        void data(const uint8_t* bytes, uint32_t count) override {
            std::string& to = phase == 1 ? owner->got[key].bytes : owner->got[key].info;
            if (phase == 1 || phase == 2) to.append(reinterpret_cast<const char*>(bytes), count);
        }
        void close() override { ++owner->got[key].closed; }
        void close_damaged(bool opened) override {
            ++(opened ? owner->got[key].damaged_open : owner->got[key].damaged_unread);
        }
        CollectSinks* owner;
        std::string key;
        int phase = 0;
    };
    Key key_;
    Sink sink_;
};

// Base of the block tests: modules started, a temporary directory, the
// progress line in update mode, switches reset afterwards.
class BlocksTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        error_pending_clear();
        options_reset();
        // The default 32MemoryLimit, as a run with the default configuration has it.
        saved_ceiling_ = budget_ceiling_kb();
        saved_check_ = budget_check_memory();
        budget_configure(kDefaultBudgetKb, 0);
        note_mode_updating(true, 0);
        blocks_deleted_reset();
        exit_warning_set(0);
    }
    void TearDown() override {
        note_close();
        note_mode_updating(false, 0);
        options_reset();
        exit_warning_set(0);
        budget_configure(saved_ceiling_, saved_check_ ? 1 : 0);
        for (dbnode node : temps_) db_delete(node);
    }

    dbnode temp_node() {
        temps_.push_back(dbex_new_temp(0));
        return temps_.back();
    }

    // Writes `content` to `name` in the temporary directory (making its
    // parent directories).
    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        for (size_t at = path.find('/', dir_.path().size() + 1); at != std::string::npos;
             at = path.find('/', at + 1)) {
            mkdir(path.substr(0, at).c_str(), 0700);
        }
        dir_.write(name, content);
        return path;
    }

    // A file entry for `name` in the temporary directory as a scan makes it:
    // file record from the file system, stored path (native separators
    // become "\"), source path; chapter range `chapter`..`chapter`.
    dbnode file_entry(dbnode parent, uint32_t key, const std::string& name, uint32_t chapter = 1) {
        const std::string path = dir_.file(name);
        FsInfo info;
        EXPECT_EQ(plat_fs_info(path.c_str(), &info), 0) << path;
        uint8_t record[kFileRecordSize];
        dir_fill_record(name.c_str(), info, record);
        record_put32(record, FREC_FIRST_CHAPTER, chapter);
        record_put32(record, FREC_LAST_CHAPTER, chapter);
        dbnode entry = 0;
        db_add(parent, key, nullptr, 0, &entry);
        db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
        std::string stored = name;
        for (char& c : stored)
            if (c == '/') c = '\\';
        db_set_attr(entry, FIELD_PATH, stored.c_str(), -1);
        db_set_attr(entry, FIELD_SOURCE_PATH, path.c_str(), -1);
        return entry;
    }

    // Entries for the names, in a dynamic array as the grouping hands them over.
    darray new_files(const std::vector<std::string>& names, uint32_t chapter = 1) {
        const dbnode list = temp_node();
        const darray array = darray_create(sizeof(dbnode), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            const dbnode entry = file_entry(list, static_cast<uint32_t>(i), names[i], chapter);
            darray_write(array, &entry, static_cast<int32_t>(i), 1);
        }
        return array;
    }

    static constexpr long kDefaultBudgetKb = 6400;
    TempDir dir_;
    std::vector<dbnode> temps_;
    int32_t saved_ceiling_ = 0;
    bool saved_check_ = true;
};

// An archive kept in memory: its logical stream and its catalogue. Each
// update reads the current stream and writes a new one, as the update
// commands do with the archive's volumes.
class MemoryArchive {
  public:
    MemoryArchive() : catalogue_(dbex_new_temp(0)), data_(vstrm_open()) {
        catalogue_node_make(catalogue_, kNodeBlocks);
    }
    ~MemoryArchive() {
        if (update_.output != nullptr) strm_close(update_.output, 0);
        strm_close(data_, 0);
        db_delete(catalogue_);
    }
    MemoryArchive(const MemoryArchive&) = delete;
    MemoryArchive& operator=(const MemoryArchive&) = delete;

    dbnode catalogue() const { return catalogue_; }
    Stream* data() const { return data_; }
    std::vector<dbnode> blocks() const { return blocks_of(catalogue_); }

    // Starts an update: the Archive handle the block functions take.
    Archive* begin() {
        update_ = Archive{};
        update_.catalogue = catalogue_;
        update_.input = data_;
        update_.output = vstrm_open();
        blocks_begin(&update_);
        target_ = 0;
        return &update_;
    }
    // Every old block through blocks_rewrite.
    void rewrite_all() {
        const dbnode abl = catalogue_node(catalogue_, kNodeBlocks);
        for (uint32_t k = 0;; ++k) {
            const dbnode block = db_find(abl, k, nullptr, 0);
            if (block == 0) break;
            target_ += blocks_rewrite(&update_, block, target_);
        }
    }
    void write_new(darray entries, int32_t first, int32_t count) {
        target_ += block_write_new(&update_, entries, first, count, target_);
    }
    // The new blocks become the archive's.
    void finish() {
        blocks_finish(&update_);
        strm_close(data_, 0);
        data_ = update_.output;
        update_.output = nullptr;
    }
    // Forgets a failed update: the old stream and blocks stay.
    void abandon() {
        if (const dbnode nbl = catalogue_node(catalogue_, kNodeNewBlocks)) db_delete(nbl);
        strm_close(update_.output, 0);
        update_.output = nullptr;
    }

    // Reads every block with every entry selected.
    std::vector<BlockReadResult> read_all(CollectSinks* sinks) {
        std::vector<BlockReadResult> results;
        for (dbnode block : blocks()) {
            for (dbnode entry : entries_of(block)) set_flags(entry, ENTRY_MARK);
            results.push_back(blocks_read(data_, block, false, sinks));
            for (dbnode entry : entries_of(block)) set_flags(entry, 0);
        }
        return results;
    }

    std::string bytes_at(uint32_t offset, uint32_t length) const {
        std::string out(length, '\0');
        if (length > 0) {
            strm_seek(data_, static_cast<int32_t>(offset), 0);
            strm_read(data_, out.data(), static_cast<int32_t>(length), STRM_EXACT);
        }
        return out;
    }
    void poke(uint32_t position, uint8_t byte) {
        strm_seek(data_, static_cast<int32_t>(position), 0);
        strm_write(data_, &byte, 1, STRM_EXACT);
    }

  private:
    dbnode catalogue_;
    Stream* data_;
    Archive update_;
    uint32_t target_ = 0;
};

// Runs `body`; returns the unwinding code that ended it (0: none).
template <class Body>
int unwinds(Body&& body) {
    return FRAME_GUARD(body);
}

}  // namespace blocks_test
