// The extraction sink: takes one selected entry's events from a block reader
// and writes the entry below its output place. A file goes to a temporary
// file in its final directory that replaces the target only when the entry
// ended with its event check passed and exactly its stored size; a damaged
// or interrupted entry leaves nothing behind. Directories are made when they
// are opened and get their permissions and times at the end of the run,
// deepest first, so that a read-only directory still receives its files.
//
// In a test nothing is written: the sink only checks the size.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/solid_block.h"
#include "commands/extract_place.h"
#include "fs/file_record.h"
#include "platform/fs_info.h"

class ExtractSinks : public EntrySinks {
  public:
    // `writing` false: a test.
    ExtractSinks(const PlaceSettings& settings, bool writing);
    ~ExtractSinks() override;
    ExtractSinks(const ExtractSinks&) = delete;
    ExtractSinks& operator=(const ExtractSinks&) = delete;

    ContentSink* sink_for(dbnode entry) override;

    // Gives the directories made or met in this run their permission bits
    // and times, deepest first.
    void finish_directories();
    // Entries written (files and directories).
    unsigned long extracted() const { return extracted_; }

  private:
    class Sink : public ContentSink {
      public:
        explicit Sink(ExtractSinks* owner) : owner_(owner) {}
        ~Sink() override;
        void prepare(dbnode entry);
        void open() override;
        void event(uint16_t code) override;
        void data(const uint8_t* bytes, uint32_t count) override;
        void close() override;
        void close_damaged(bool opened) override;

      private:
        void open_file();
        void open_directory();
        bool new_name();
        void skip();
        void discard();
        void close_file();
        void close_directory();
        void archive_bit();

        ExtractSinks* owner_;
        uint8_t record_[kFileRecordSize] = {};
        std::string stored_;  // the stored path in native form, as shown
        OutputPlace place_;
        bool directory_ = false;
        uint64_t size_ = 0;
        uint64_t written_ = 0;
        int phase_ = 0;  // 0 before DATA, 1 the entry's bytes, 2 after INFO
        bool skipped_ = false;
        bool existed_ = false;  // a directory that was there before
        bool replace_ = false;  // the user agreed to overwrite the target
        XFd dir_;
        XFd file_;
        char temp_[kTempNameSize] = {};
    };

    // A directory whose permissions and times are set at the end.
    struct Directory {
        OutputPlace place;
        bool set_mode = false;
        uint32_t mode = 0;
        SysTime accessed;
        SysTime modified;
    };

    PlaceSettings settings_;
    bool writing_;
    unsigned long extracted_ = 0;
    std::vector<Directory> directories_;
    std::set<std::string> made_;  // directories this run made
    Sink sink_;
};
