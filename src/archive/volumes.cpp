#include "archive/volumes.h"

#include <algorithm>
#include <cstring>

#include "cli/options.h"
#include "fs/drive.h"
#include "memory/heap.h"
#include "platform/process.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/stream.h"
#include "ui/query.h"

namespace {

constexpr int kMsgVolumeLimit = 1062;
constexpr int kMsgTooLarge = 1063;
constexpr int kMsgNoInterpreter = 1085;
constexpr int kMsgNoInterpreterWarning = 1507;
constexpr int kMsgAborted = 2119;
constexpr int kMsgCommandIntro = 2159;
constexpr int kMsgInsertForWriting = 2519;
constexpr int kMsgOkToProcess = 2520;
constexpr int kMsgInsertForReading = 2523;
constexpr int kMsgCommandPrompt = 2529;
constexpr int kMsgExitWord = 3008;

constexpr int kVolumeTwoDigitLast = 98;  // .n99
constexpr int kVolumeNameLast = 998;     // .999
constexpr int kTableSize = kVolumeMaxNumber + 1;

constexpr uint16_t kSpanTag = 0x5056;  // "VP"

// One volume of the logical stream: where its data starts in the stream and
// how much it holds (writing: its capacity; reading: its recorded length).
struct VolumeEntry {
    int64_t start;
    uint32_t length;
};

class SpanStream final : public Stream {
  public:
    SpanStream(VolumeCallback* callback, bool writing, VolumeEntry* table, int count, int64_t size)
        : callback_(callback), writing_(writing), table_(table), count_(count), size_(size) {}

    int32_t op_read(void* buffer, int32_t count) override {
        check();
        const int64_t available = size_ - position_;
        if (available <= 0) return 0;
        return transfer(static_cast<char*>(buffer),
                        static_cast<int32_t>(std::min<int64_t>(count, available)), false);
    }

    int32_t op_write(const void* buffer, int32_t count) override {
        check();
        NUX_CHECK(writing_ && position_ == size_);
        const int32_t done = transfer(static_cast<char*>(const_cast<void*>(buffer)), count, true);
        if (done < 0) return done;
        size_ = position_;
        if (size_ > kLogicalStreamMax) {
            error_set(0, -1, kMsgTooLarge);
            return -1;
        }
        return done;
    }

    int32_t op_seek(int32_t position) override {
        check();
        NUX_CHECK(position >= 0);
        position_ = position;
        return 0;
    }
    int32_t op_tell(int32_t* position) override {
        check();
        *position = clamp32(position_);
        return 0;
    }
    int32_t op_get_size(int32_t* size) override {
        check();
        *size = clamp32(size_);
        return 0;
    }

    // The open volume goes back to the owner as a plain close; a last volume
    // that is still being written is the owner's to complete or drop.
    int32_t op_close() override {
        check();
        tag_ = 0;
        bmem_free(table_);
        table_ = nullptr;
        if (open_ >= 0) {
            const int k = open_;
            Stream* file = file_;
            open_ = -1;
            file_ = nullptr;
            callback_->volume_close(k, file);
        }
        return 0;
    }

    // Completes the last volume (taking it up again first when it was put
    // aside); the stream keeps no volume open afterwards.
    void finish() {
        check();
        NUX_CHECK(writing_);
        if (count_ == 0) start_volume(0);
        const int last = count_ - 1;
        if (open_ != last) {
            close_open(false);
            file_ = callback_->volume_reopen_last(last);
            NUX_CHECK(file_ != nullptr);
            open_ = last;
            last_aside_ = false;
        }
        Stream* file = file_;
        open_ = -1;
        file_ = nullptr;
        callback_->volume_complete(last, file);
    }

    int volume_count() const {
        check();
        return count_;
    }

    uint32_t volume_length(int k) const {
        check();
        NUX_CHECK(k >= 0 && k < count_);
        const VolumeEntry& entry = table_[k];
        if (!writing_) return entry.length;
        const int64_t written = std::max<int64_t>(0, size_ - entry.start);
        return static_cast<uint32_t>(std::min<int64_t>(written, entry.length));
    }

  private:
    void check() const { NUX_CHECK(tag_ == kSpanTag); }

    static int32_t clamp32(int64_t value) {
        return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
    }

    int last() const { return count_ - 1; }

    int64_t end_of(int k) const { return table_[k].start + table_[k].length; }

    // The part of [from, to) that volume k holds, empty when from >= to.
    void clip(int k, int64_t from, int64_t to, int64_t* part_from, int64_t* part_to) const {
        *part_from = std::max(from, table_[k].start);
        *part_to = std::min(to, end_of(k));
    }

    // Transfers `count` bytes at the position: the open volume first, then the
    // volumes in order, and when writing new volumes past the last. Returns
    // the bytes done from the position onward (a short part ends the
    // operation) or a negative result of a volume file.
    int32_t transfer(char* buffer, int32_t count, bool write) {
        const int64_t begin = position_;
        const int64_t end = begin + count;
        int64_t done_to = begin;  // everything before it is transferred
        int visited = -1;         // the open volume, when it was done out of order
        int64_t visited_to = 0;

        if (open_ >= 0) {
            int64_t from = 0;
            int64_t to = 0;
            clip(open_, begin, end, &from, &to);
            if (from < to) {
                const int32_t got = move_part(open_, from, to, buffer + (from - begin), write);
                if (got < 0) return got;
                if (got < to - from) return advance(from == begin ? from + got : begin, begin);
                if (from == begin) {
                    done_to = to;
                } else {
                    visited = open_;
                    visited_to = to;
                }
            }
        }
        for (int k = 0; k < count_ && done_to < end; ++k) {
            if (k == visited) {
                done_to = visited_to;
                continue;
            }
            int64_t from = 0;
            int64_t to = 0;
            clip(k, done_to, end, &from, &to);
            if (from >= to) continue;
            const int32_t got = move_part(k, from, to, buffer + (from - begin), write);
            if (got < 0) return got;
            done_to = from + got;
            if (got < to - from) return advance(done_to, begin);
        }
        while (write && done_to < end) {
            start_volume(count_);
            int64_t from = 0;
            int64_t to = 0;
            clip(last(), done_to, end, &from, &to);
            const int32_t got = move_part(last(), from, to, buffer + (from - begin), true);
            if (got < 0) return got;
            done_to = from + got;
            if (got < to - from) break;
        }
        return advance(done_to, begin);
    }

    int32_t advance(int64_t done_to, int64_t begin) {
        position_ = done_to;
        return static_cast<int32_t>(done_to - begin);
    }

    // Reads or writes [from, to) of the logical stream inside volume k.
    int32_t move_part(int k, int64_t from, int64_t to, char* buffer, bool write) {
        switch_to(k);
        const int64_t at = data_offset_ + (from - table_[k].start);
        NUX_CHECK(at <= INT32_MAX);
        const int32_t position = static_cast<int32_t>(at);
        const int32_t count = static_cast<int32_t>(to - from);
        if (write && extend(position) < 0) return -1;
        if (strm_seek(file_, position, STRM_TOLERATE) < 0) return -1;
        return write ? strm_write(file_, buffer, count, STRM_TOLERATE)
                     : strm_read(file_, buffer, count, STRM_TOLERATE);
    }

    // Zero-fills the open volume file up to `position` when it is shorter.
    int32_t extend(int32_t position) {
        static const char kZeros[512] = {};
        int32_t size = 0;
        if (strm_get_size(file_, &size, STRM_TOLERATE) < 0) return -1;
        while (size < position) {
            const int32_t n = std::min<int32_t>(position - size, sizeof kZeros);
            if (strm_seek(file_, size, STRM_TOLERATE) < 0) return -1;
            if (strm_write(file_, kZeros, n, STRM_TOLERATE) != n) return -1;
            size += n;
        }
        return 0;
    }

    // Makes volume k (already in the table) the open one.
    void switch_to(int k) {
        if (open_ == k) return;
        close_open(false);
        if (writing_ && k == last()) {
            NUX_CHECK(last_aside_);
            file_ = callback_->volume_reopen_last(k);
            last_aside_ = false;
        } else {
            file_ = callback_->volume_open_read(k);
        }
        NUX_CHECK(file_ != nullptr);
        open_ = k;
        ask_data_offset();
    }

    // Closes the open volume: the last one being written is completed when a
    // new volume follows, or put aside while an earlier one is used.
    void close_open(bool for_new_volume) {
        if (open_ < 0) return;
        const int k = open_;
        Stream* file = file_;
        open_ = -1;
        file_ = nullptr;
        if (writing_ && k == last()) {
            if (for_new_volume) {
                callback_->volume_complete(k, file);
            } else {
                callback_->volume_put_aside(k, file);
                last_aside_ = true;
            }
        } else {
            callback_->volume_close(k, file);
        }
    }

    // Starts volume k after the last one, which is completed first.
    void start_volume(int k) {
        NUX_CHECK(writing_ && k == count_);
        close_open(true);
        if (last_aside_) {
            Stream* file = callback_->volume_reopen_last(last());
            NUX_CHECK(file != nullptr);
            last_aside_ = false;
            callback_->volume_complete(last(), file);
        }
        if (k >= kTableSize) {
            error_set(0, -1, kMsgVolumeLimit, kVolumeMaxNumber);
            frame_raise(UNWIND_ERROR);
        }
        int32_t capacity = 0;
        Stream* file = callback_->volume_start(k, &capacity);
        NUX_CHECK(file != nullptr && capacity > 0);
        table_[k].start = k == 0 ? 0 : end_of(k - 1);
        table_[k].length = static_cast<uint32_t>(capacity);
        count_ = k + 1;
        file_ = file;
        open_ = k;
        ask_data_offset();
    }

    void ask_data_offset() {
        data_offset_ = callback_->volume_data_offset(open_, file_);
        NUX_CHECK(data_offset_ >= 0);
    }

    uint16_t tag_ = kSpanTag;
    VolumeCallback* callback_;
    bool writing_;
    VolumeEntry* table_;
    int count_;
    int64_t size_;  // logical size: bytes written, or the table's total
    int64_t position_ = 0;
    int open_ = -1;  // the open volume, -1 for none
    Stream* file_ = nullptr;
    int32_t data_offset_ = 0;
    bool last_aside_ = false;  // the last volume being written is closed for now
};

SpanStream* span_of(Stream* span) {
    auto* stream = dynamic_cast<SpanStream*>(span);
    NUX_CHECK(stream != nullptr);
    return stream;
}

VolumeEntry* table_new(int entries) {
    return static_cast<VolumeEntry*>(
        bmem_alloc_or_fail(sizeof(VolumeEntry) * static_cast<size_t>(std::max(entries, 1))));
}

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

bool shell_run(const char* command) {
    return plat_shell_available() && plat_shell_run(command) >= 0;
}

// Clears -y for the life of the object (a GLOBAL answer given meanwhile stays).
class AssumeYesOff {
  public:
    AssumeYesOff() : saved_(assume_yes()) { assume_yes_set(false); }
    ~AssumeYesOff() {
        if (saved_) assume_yes_set(true);
    }
    AssumeYesOff(const AssumeYesOff&) = delete;
    AssumeYesOff& operator=(const AssumeYesOff&) = delete;

  private:
    bool saved_;
};

}  // namespace

char* volume_name(const char* archive, int k) {
    NUX_CHECK(archive != nullptr);
    if (k < 0 || k > kVolumeNameLast) NUX_INTERNAL();
    const char* separator = strrchr(archive, kPathSeparator);
    const char* name = separator != nullptr ? separator + 1 : archive;
    // Leading dots of a name (".profile") do not start an extension.
    while (*name == '.') ++name;
    const char* dot = strrchr(name, '.');
    const int base = static_cast<int>(dot != nullptr ? dot - archive : strlen(archive));
    if (k <= kVolumeTwoDigitLast) return text_format("%.*s.n%02d", base, archive, k + 1);
    return text_format("%.*s.%03d", base, archive, k + 1);
}

Stream* span_open_write(VolumeCallback* callback) {
    NUX_CHECK(callback != nullptr);
    return strm_new<SpanStream>(StreamHeap::table, callback, true, table_new(kTableSize), 0,
                                int64_t{0});
}

void ReadOnlyVolumes::volume_close(int, Stream* file) {
    strm_close(file, 0);
}
Stream* ReadOnlyVolumes::volume_start(int, int32_t*) {
    NUX_INTERNAL();
}
void ReadOnlyVolumes::volume_put_aside(int, Stream*) {
    NUX_INTERNAL();
}
Stream* ReadOnlyVolumes::volume_reopen_last(int) {
    NUX_INTERNAL();
}
void ReadOnlyVolumes::volume_complete(int, Stream*) {
    NUX_INTERNAL();
}

Stream* span_open_read(VolumeCallback* callback, const uint32_t* lengths, int count) {
    NUX_CHECK(callback != nullptr && count >= 0 && (count == 0 || lengths != nullptr));
    VolumeEntry* table = table_new(count);
    int64_t total = 0;
    for (int k = 0; k < count; ++k) {
        table[k].start = total;
        table[k].length = lengths[k];
        total += lengths[k];
    }
    return strm_new<SpanStream>(StreamHeap::table, callback, false, table, count, total);
}

void span_finish(Stream* span) {
    span_of(span)->finish();
    strm_close(span, 0);
}

int span_volume_count(Stream* span) {
    return span_of(span)->volume_count();
}

uint32_t span_volume_length(Stream* span, int k) {
    return span_of(span)->volume_length(k);
}

void volume_prompt(const char* directory, int number, bool reading, bool no_change_test) {
    if (query_assumed(JY_NEXT_VOLUME)) return;
    const VolumeOptions& volumes = switch_settings().volumes;
    if (volumes.given && volumes.beep) out_text("\a");
    // The disk-change test compares disk identities of a removable drive; no
    // drive is removable here, so `no_change_test` has nothing to switch off.
    (void)no_change_test;
    int yes = 0;
    if (drive_is_removable(directory) == 1) {
        AssumeYesOff manual;  // a diskette must really be changed
        yes = ask(reading ? kMsgInsertForReading : kMsgInsertForWriting, number + 1);
    } else {
        yes = ask(kMsgOkToProcess, number + 1);
    }
    if (yes == 0) volume_abort(2);
}

void volume_command() {
    const VolumeOptions& volumes = switch_settings().volumes;
    if (!volumes.given || volumes.command_mode == 0) return;
    if (volumes.command[0] != '\0') {
        if (volumes.command_mode == 1) {
            msg_print(kMsgCommandPrompt);
            out_text(volumes.command);
            out_text("\n");
        }
        if (!shell_run(volumes.command)) {
            error_set(0, -1, kMsgNoInterpreter);
            frame_raise(UNWIND_ERROR);
        }
        return;
    }
    msg_print(kMsgCommandIntro);
    for (;;) {
        ScopeGuard scope;
        const char* line = ask_line(msg_text(kMsgCommandPrompt));
        if (equal_ignoring_case(line, msg_text(kMsgExitWord))) return;
        if (!shell_run(line)) msg_warning(kMsgNoInterpreterWarning);
    }
}

void volume_abort(int exit_code) {
    msg_print(kMsgAborted);
    emergency_exit(exit_code);
}
