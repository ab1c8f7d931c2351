// The contents of archive entries as events. Inside block data every entry
// is DATA, the file's bytes, INFO, the information record, CHECK and the four
// bytes of its event check. Sources deliver an entry's events (a file on
// disk, a recording); sinks take them (a recording, nothing, a comparison
// with a recording, and the extraction command's sink, which derives from
// ContentSink).
#pragma once

#include <cstdint>

#include "memory/darray.h"
#include "memory/record_db.h"

struct Stream;

inline constexpr uint32_t kContentPiece = 4096;  // largest data piece a source delivers
inline constexpr uint32_t kInfoPathMax = 1017;   // characters of the path in the information record
inline constexpr uint8_t kInfoDirectory = 1;     // information record flag

// Takes one entry's events.
class ContentSink {
  public:
    virtual ~ContentSink() = default;
    // Before the entry's first event.
    virtual void open() {}
    virtual void event(uint16_t code) = 0;
    virtual void data(const uint8_t* bytes, uint32_t count) = 0;
    // After the entry's last event, once its event check has passed.
    virtual void close() {}
    // The entry could not be completed because its block is damaged and the
    // reader skips it (-jr); `opened` tells whether open() ran. Nothing the
    // sink received may be kept as good.
    virtual void close_damaged(bool opened) { (void)opened; }
};

// Delivers one entry's events.
class ContentSource {
  public:
    virtual ~ContentSource() = default;
    // Gives the entry's events to `sink` (event and data calls only, data in
    // pieces of at most kContentPiece bytes) and returns its event check.
    // Whatever the source opens is opened here and closed before it returns.
    virtual uint32_t play(ContentSink* sink) = 0;
};

// Events kept in virtual memory (a growable stream), in takes of one entry
// each, replayable any number of times. Consecutive data is kept as one run,
// so two takes of the same events compare equal however they were cut.
class Recording {
  public:
    Recording();
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Forgets every take.
    void clear();
    int32_t takes() const;

    // Appending a take: begin, events and data, end (which returns its index).
    void take_begin();
    void take_event(uint16_t code);
    void take_data(const uint8_t* bytes, uint32_t count);
    int32_t take_end();
    // Drops the take being appended.
    void take_drop();

    // Records what `source` plays as a new take; *check (may be null)
    // receives the source's event check.
    int32_t record(ContentSource* source, uint32_t* check);
    // Gives take `take`'s events to `sink` (event and data calls only).
    void replay(int32_t take, ContentSink* sink) const;
    // Bytes of data in take `take`.
    uint32_t data_size(int32_t take) const;
    // True when two takes hold the same events.
    bool same(int32_t take, const Recording& other, int32_t other_take) const;

  private:
    friend class CompareSink;
    struct Take {
        int32_t start;
        int32_t end;
        uint32_t data_bytes;
    };
    Take take_at(int32_t take) const;
    void close_run();
    void append(const void* bytes, int32_t count);

    Stream* stream_;
    darray takes_;
    int32_t end_ = 0;  // stream bytes in use
    bool appending_ = false;
    int32_t start_ = 0;  // of the take being appended
    uint32_t data_bytes_ = 0;
    int32_t run_head_ = -1;  // the open data run's length field, or -1
    uint32_t run_length_ = 0;
};

// Records the events it receives as one take of a recording.
class RecordingSink : public ContentSink {
  public:
    explicit RecordingSink(Recording* recording) : recording_(recording) {}
    void open() override { recording_->take_begin(); }
    void event(uint16_t code) override { recording_->take_event(code); }
    void data(const uint8_t* bytes, uint32_t count) override {
        recording_->take_data(bytes, count);
    }
    void close() override { take_ = recording_->take_end(); }
    void close_damaged(bool opened) override {
        if (opened) recording_->take_drop();
    }
    // The take recorded by the last close, or -1.
    int32_t take() const { return take_; }

  private:
    Recording* recording_;
    int32_t take_ = -1;
};

// Plays one take of a recording.
class RecordingSource : public ContentSource {
  public:
    RecordingSource(const Recording* recording, int32_t take)
        : recording_(recording), take_(take) {}
    uint32_t play(ContentSink* sink) override;

  private:
    const Recording* recording_;
    int32_t take_;
};

// Accepts and discards everything (the block readers check every entry
// themselves).
class NullSink : public ContentSink {
  public:
    void event(uint16_t) override {}
    void data(const uint8_t*, uint32_t) override {}
};

// Compares the events it receives with one take of a recording; any
// difference is "Test with compressed file contents failed" (1026).
class CompareSink : public ContentSink {
  public:
    CompareSink(const Recording* recording, int32_t take);
    void event(uint16_t code) override;
    void data(const uint8_t* bytes, uint32_t count) override;
    void close() override;

  private:
    [[noreturn]] static void differs();
    const Recording* recording_;
    int32_t at_;  // next unread byte of the take
    int32_t end_;
    uint32_t in_run_ = 0;  // data bytes left in the current run
};

// The events of one file entry (fields 256 and 257, and its source path as
// newfiles_source gives it) read from its file on disk. Announces itself on
// the progress line: "Adding" on the first pass, "Verifying" on the compare
// pass of -ht1 (`verifying`). The file is read for exactly the size in the
// file record; a file that ends sooner, holds more, or whose size or
// modification time changes while it is read is "File ... size changed since
// scanning" (1025, unwinding code for files). A directory has no data and no
// file is opened for it.
class FileSource : public ContentSource {
  public:
    FileSource(dbnode entry, bool verifying) : entry_(entry), verifying_(verifying) {}
    uint32_t play(ContentSink* sink) override;

  private:
    dbnode entry_;
    bool verifying_;
};

// A stored path as the progress line and messages show it: native
// separators, control bytes as "?". In the current scope.
char* content_shown_name(const char* stored);

// The information record of an entry (year, month and day of its
// modification time, flags, the stored path with its zero byte) from its
// file record and stored path; returns its length. `out` holds at least
// 5 + kInfoPathMax + 1 bytes.
uint32_t content_info_record(const uint8_t* file_record, const char* stored, uint8_t* out);
