// Content sources and sinks: files on disk, recordings in virtual memory,
// the null sink and the comparison used by -ht1.
#include "archive/content.h"

#include <algorithm>
#include <cstring>

#include "archive/catalogue.h"
#include "archive/header.h"
#include "engine/engine.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "platform/file_io.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "select/new_files.h"
#include "stream/file_stream.h"
#include "stream/growable_stream.h"
#include "stream/stream.h"
#include "ui/notify.h"

namespace {

// Carries archive entries as events from sources to sinks. A source's play pushes codes and data
// pieces into a sink, with CheckingSink in between to compute the event check that play returns.
// FileSource reads the disk and sends its own CHECK at the end, while RecordingSource replays a
// take that a Recording keeps in its stream. CompareSink walks such a take beside the events it
// receives and raises an error at the first difference. play sends only events and data, so its
// caller must open the sink before and close it after, as Recording::record does.
constexpr int kMsgCantOpen = 1000;
constexpr int kMsgCantRead = 1015;
constexpr int kMsgSizeChanged = 1025;
constexpr int kMsgCompareFailed = 1026;
constexpr int kCodeSize = 2;
constexpr int kRunHeadSize = 6;  // a zero code and the run's length
// Four date bytes and one flag byte stand before the path.
constexpr int kInfoFixedSize = 5;

// Passes events on and computes their event check on the way.
class CheckingSink : public ContentSink {
  public:
    // Both pointers are borrowed, so the sink and the check must outlive this object.
    CheckingSink(ContentSink* inner, EventCheck* check) : inner_(inner), check_(check) {}
    void event(uint16_t code) override {
        check_->event(code);
        inner_->event(code);
    }
    void data(const uint8_t* bytes, uint32_t count) override {
        check_->data(bytes, count);
        inner_->data(bytes, count);
    }

  private:
    ContentSink* inner_;
    EventCheck* check_;
};

// CHECK and the four bytes of `value`.
void put_check(ContentSink* sink, uint32_t value) {
    uint8_t bytes[4];
    record_put32(bytes, 0, value);
    sink->event(EVENT_CHECK);
    sink->data(bytes, sizeof bytes);
}

// A source file open for reading; closed quietly if an error unwinds first.
class SourceFile {
  public:
    ~SourceFile() { close_quietly(); }
    void close_quietly() {
        if (stream_ != nullptr) strm_close(stream_, STRM_TOLERATE);
        stream_ = nullptr;
    }
    void close() {
        // The member is cleared before the stream is closed, so if strm_close raises an error the
        // destructor does not close the same stream again.
        Stream* stream = stream_;
        stream_ = nullptr;
        strm_close(stream, 0);
    }
    Stream* stream_ = nullptr;
};

[[noreturn]] void size_changed(SourceFile* file, const char* name) {
    file->close_quietly();
    error_set(0, -1, kMsgSizeChanged, name);
    frame_raise(UNWIND_FILE);
}

[[noreturn]] void read_failed(SourceFile* file, const char* name) {
    // An error that is already pending is kept, and the general message is set only when there is
    // none. That lets play_file set its own error first and then call this.
    if (error_pending(false) == nullptr) error_set(ERR_ERRNO, -1, kMsgCantRead, name);
    file->close_quietly();
    frame_raise(UNWIND_FILE);
}

// Delivers exactly `size` bytes of the file `name` as data pieces.
void play_file(const char* name, uint64_t size, ContentSink* sink) {
    SourceFile file;
    if (file_open(&file.stream_, name, FILE_READ | FILE_REGULAR) != 0) {
        error_set(ERR_ERRNO, -1, kMsgCantOpen, name);
        frame_raise(UNWIND_FILE);
    }
    FileState before;
    if (file_stream_state(file.stream_, &before) != 0) {
        error_set(ERR_ERRNO, -1, kMsgCantRead, name);
        read_failed(&file, name);
    }
    // The negative test must come before the cast, since -1 would turn into a huge unsigned size.
    if (before.size < 0 || static_cast<uint64_t>(before.size) != size) size_changed(&file, name);

    uint8_t piece[kContentPiece];
    for (uint64_t left = size; left > 0;) {
        // A file of 10000 bytes is read as 4096, 4096 and 1808, so the value always fits in
        // int32_t.
        const int32_t want = static_cast<int32_t>(std::min<uint64_t>(left, kContentPiece));
        const int32_t got = strm_read(file.stream_, piece, want, STRM_TOLERATE);
        if (got < 0) read_failed(&file, name);
        if (got < want) size_changed(&file, name);
        sink->data(piece, static_cast<uint32_t>(got));
        left -= static_cast<uint64_t>(got);
    }
    // A byte past the recorded size means the file grew. Reading at the end
    // leaves the end-of-file note pending; it is no error here.
    const bool nothing_pending = error_pending(false) == nullptr;
    const int32_t extra = strm_read(file.stream_, piece, 1, STRM_TOLERATE);
    if (extra < 0) read_failed(&file, name);
    if (extra > 0) size_changed(&file, name);
    if (nothing_pending) error_pending_clear();

    FileState after;
    if (file_stream_state(file.stream_, &after) != 0) {
        error_set(ERR_ERRNO, -1, kMsgCantRead, name);
        read_failed(&file, name);
    }
    // Catches a change made during reading that left the number of bytes as it was.
    if (!(after == before)) size_changed(&file, name);
    file.close();
}

}  // namespace

// Recording layout in its stream: an event is its code (two bytes); a data
// run is a zero code, its length (four bytes) and its bytes.

Recording::Recording() : stream_(vstrm_open()), takes_(darray_create(sizeof(Take), 0)) {}

Recording::~Recording() {
    strm_close(stream_, STRM_TOLERATE);
    darray_free(takes_);
}

void Recording::clear() {
    NUX_CHECK(!appending_);
    end_ = 0;
    strm_set_size(stream_, 0, 0);
    darray_set_count(takes_, 0, false);
}

int32_t Recording::takes() const {
    return darray_count(takes_);
}

void Recording::append(const void* bytes, int32_t count) {
    // The seek is needed every time, because close_run leaves the position behind a length field
    // and the reading methods move it too.
    strm_seek(stream_, end_, 0);
    strm_write(stream_, bytes, count, STRM_EXACT);
    end_ += count;
}

void Recording::take_begin() {
    NUX_CHECK(!appending_);
    appending_ = true;
    // Remembered so that take_drop can cut the stream back to this point.
    start_ = end_;
    data_bytes_ = 0;
    run_head_ = -1;
}

// Fills in the length of the open run, which was not known when its head was written. It does
// nothing when no run is open, and end_ stays as it is because the bytes are overwritten in place.
void Recording::close_run() {
    if (run_head_ < 0) return;
    uint8_t length[4];
    record_put32(length, 0, run_length_);
    strm_seek(stream_, run_head_, 0);
    strm_write(stream_, length, sizeof length, STRM_EXACT);
    run_head_ = -1;
}

void Recording::take_event(uint16_t code) {
    // Code zero is refused because it marks a data run in the stream, and replay would read the
    // event as a run head.
    NUX_CHECK(appending_ && code != 0);
    close_run();
    uint8_t bytes[kCodeSize];
    record_put16(bytes, 0, code);
    append(bytes, kCodeSize);
}

void Recording::take_data(const uint8_t* bytes, uint32_t count) {
    NUX_CHECK(appending_);
    // An empty piece must not open a run: a run of length zero would make two takes with the same
    // events differ in same().
    if (count == 0) return;
    if (run_head_ < 0) {
        const uint8_t head[kRunHeadSize] = {};
        append(head, kRunHeadSize);
        // The length field is the last four bytes of the six-byte head. With end_ at 10 before the
        // head, end_ becomes 16 and run_head_ 12, just after the two code bytes.
        run_head_ = end_ - 4;
        run_length_ = 0;
    }
    append(bytes, static_cast<int32_t>(count));
    run_length_ += count;
    data_bytes_ += count;
}

int32_t Recording::take_end() {
    NUX_CHECK(appending_);
    // The last run must get its length before the take is stored, or replay would read zero there
    // and take the data bytes for codes.
    close_run();
    const Take take{start_, end_, data_bytes_};
    const int32_t index = darray_count(takes_);
    darray_write(takes_, &take, index, 1);
    appending_ = false;
    return index;
}

void Recording::take_drop() {
    NUX_CHECK(appending_);
    // The open run is forgotten rather than closed, since its head is about to be cut off with the
    // rest of the take.
    run_head_ = -1;
    end_ = start_;
    strm_set_size(stream_, end_, 0);
    appending_ = false;
}

int32_t Recording::record(ContentSource* source, uint32_t* check) {
    RecordingSink sink(this);
    sink.open();
    const uint32_t value = source->play(&sink);
    sink.close();
    if (check != nullptr) *check = value;
    return sink.take();
}

Recording::Take Recording::take_at(int32_t take) const {
    NUX_CHECK(take >= 0 && take < darray_count(takes_));
    Take t;
    darray_get(takes_, &t, take);
    return t;
}

namespace {

void read_at(Stream* stream, int32_t position, void* buffer, int32_t count) {
    strm_seek(stream, position, 0);
    strm_read(stream, buffer, count, STRM_EXACT);
}

}  // namespace

void Recording::replay(int32_t take, ContentSink* sink) const {
    const Take t = take_at(take);
    uint8_t piece[kContentPiece];
    // Walks the take from code to code. DATA followed by 5000 bytes takes 2 + 6 + 5000 = 5008
    // bytes of stream, and the sink gets one event and pieces of 4096 and 904 bytes.
    for (int32_t at = t.start; at < t.end;) {
        read_at(stream_, at, piece, kCodeSize);
        const uint16_t code = record_get16(piece, 0);
        if (code != 0) {
            at += kCodeSize;
            sink->event(code);
            continue;
        }
        read_at(stream_, at + kCodeSize, piece, 4);
        uint32_t left = record_get32(piece, 0);
        at += kRunHeadSize;
        while (left > 0) {
            const int32_t count = static_cast<int32_t>(std::min(left, kContentPiece));
            read_at(stream_, at, piece, count);
            sink->data(piece, static_cast<uint32_t>(count));
            at += count;
            left -= static_cast<uint32_t>(count);
        }
    }
}

uint32_t Recording::data_size(int32_t take) const {
    return take_at(take).data_bytes;
}

bool Recording::same(int32_t take, const Recording& other, int32_t other_take) const {
    const Take a = take_at(take);
    const Take b = other.take_at(other_take);
    if (a.end - a.start != b.end - b.start || a.data_bytes != b.data_bytes) return false;
    uint8_t left[kContentPiece];
    uint8_t right[kContentPiece];
    for (int32_t done = 0; done < a.end - a.start;) {
        const int32_t count = std::min<int32_t>(a.end - a.start - done, kContentPiece);
        // Each read seeks first, so both takes may lie in the same recording. Comparing raw bytes
        // is enough because take_data joins consecutive data into one run.
        read_at(stream_, a.start + done, left, count);
        read_at(other.stream_, b.start + done, right, count);
        if (memcmp(left, right, static_cast<size_t>(count)) != 0) return false;
        done += count;
    }
    return true;
}

uint32_t RecordingSource::play(ContentSink* sink) {
    EventCheck check;
    CheckingSink checking(sink, &check);
    // The replayed events include CHECK and its value, but EventCheck stops adding at CHECK, so
    // the result is the value FileSource computed for the same events.
    recording_->replay(take_, &checking);
    return check.computed();
}

CompareSink::CompareSink(const Recording* recording, int32_t take) : recording_(recording) {
    // The bounds are copied here, so the take must already be ended and the recording must not be
    // cleared while the comparison runs.
    const Recording::Take t = recording->take_at(take);
    at_ = t.start;
    end_ = t.end;
}

void CompareSink::differs() {
    error_set(0, -1, kMsgCompareFailed);
    frame_raise(UNWIND_ERROR);
}

void CompareSink::event(uint16_t code) {
    // An event inside a run means the recorded data goes on longer than the data received.
    if (in_run_ != 0 || end_ - at_ < kCodeSize) differs();
    uint8_t bytes[kCodeSize];
    read_at(recording_->stream_, at_, bytes, kCodeSize);
    if (record_get16(bytes, 0) != code) differs();
    at_ += kCodeSize;
}

void CompareSink::data(const uint8_t* bytes, uint32_t count) {
    uint8_t piece[kContentPiece];
    while (count > 0) {
        // A new head is expected only once the current run is used up. If more data arrives than
        // was recorded, the next code is not zero or the take is over, and both count as a
        // difference.
        if (in_run_ == 0) {
            if (end_ - at_ < kRunHeadSize) differs();
            read_at(recording_->stream_, at_, piece, kRunHeadSize);
            if (record_get16(piece, 0) != 0) differs();
            in_run_ = record_get32(piece, kCodeSize);
            at_ += kRunHeadSize;
        }
        // The pieces need not be cut as they were when recorded. A run of 5000 received as 3000
        // and 2000 leaves in_run_ at 2000 after the first call and at 0 after the second.
        const uint32_t n = std::min({count, in_run_, kContentPiece});
        read_at(recording_->stream_, at_, piece, static_cast<int32_t>(n));
        if (memcmp(piece, bytes, n) != 0) differs();
        at_ += static_cast<int32_t>(n);
        in_run_ -= n;
        bytes += n;
        count -= n;
    }
}

void CompareSink::close() {
    // Without this, a source that stops early would pass, since everything it did send matched.
    if (in_run_ != 0 || at_ != end_) differs();
}

uint32_t FileSource::play(ContentSink* sink) {
    ScopeGuard scope;
    uint8_t record[kFileRecordSize];
    dbex_get_info(entry_, record);
    const char* stored = dbex_attr_string(entry_, FIELD_PATH);
    NUX_CHECK(stored != nullptr);
    note_adding(content_shown_name(stored), verifying_);

    EventCheck check;
    CheckingSink checking(sink, &check);
    // Sent for directories too, whose entry then goes straight on to INFO.
    checking.event(EVENT_DATA);
    if ((record_get32(record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) == 0) {
        const char* source = newfiles_source(entry_);
        // The size is kept as two 32-bit halves: high 1 and low 0 give 4294967296. The cast must
        // come before the shift, or the high half would be lost.
        const uint64_t size = record_get32(record, FREC_SIZE_LOW) |
                              static_cast<uint64_t>(record_get32(record, FREC_SIZE_HIGH)) << 32;
        play_file(source, size, &checking);
    }
    uint8_t info[kInfoFixedSize + kInfoPathMax + 1];
    const uint32_t length = content_info_record(record, stored, info);
    checking.event(EVENT_INFO);
    checking.data(info, length);
    const uint32_t value = check.computed();
    // Goes to the sink directly, because the check is already computed and its own bytes are no
    // part of it.
    put_check(sink, value);
    return value;
}

char* content_shown_name(const char* stored) {
    char* shown = text_dup(stored);
    for (char* p = shown; *p; ++p) {
        // Characters are replaced one for one, so the copy keeps its length. The cast below keeps
        // bytes from 0x80 up out of the control range where char is signed.
        if (*p == '\\') {
            *p = kPathSeparator;
        } else if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) {
            *p = '?';
        }
    }
    return shown;
}

uint32_t content_info_record(const uint8_t* file_record, const char* stored, uint8_t* out) {
    const size_t length = strlen(stored);
    // Keeps the copy below within the size that callers must provide for `out`.
    NUX_CHECK(length <= kInfoPathMax);
    memcpy(out, file_record + FREC_MODIFIED, 4);  // year (2 bytes), month, day
    out[4] = (record_get32(file_record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) ? kInfoDirectory : 0;
    // Copies the zero byte as well. A stored path of 3 characters gives a record of 5 + 3 + 1 = 9
    // bytes.
    memcpy(out + kInfoFixedSize, stored, length + 1);
    return static_cast<uint32_t>(kInfoFixedSize + length + 1);
}
