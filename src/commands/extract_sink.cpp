/*
 * Writes selected entries to disk, or only checks their sizes in a test. One Sink object serves
 * all entries in turn: sink_for prepares it, then open, the DATA and INFO events with the bytes
 * between them, and close or close_damaged follow. File bytes collect in a temporary file that
 * close_file moves to the target name. Directories are queued at close, and finish_directories
 * must run after the last entry to give them their modes and times. The set of directories made in
 * this run is shared by all entries and decides which existing ones the user is asked about.
 */
#include "commands/extract_sink.h"

#include <algorithm>
#include <cerrno>

#include "archive/block_stream.h"
#include "archive/catalogue.h"
#include "cli/options.h"
#include "commands/entries.h"
#include "engine/engine.h"
#include "fs/file_ops.h"
#include "fs/file_time.h"
#include "platform/file_io.h"
#include "platform/fs_ops.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "ui/notify.h"
#include "ui/query.h"

namespace {

constexpr int kMsgWriteFailed = 1016;
constexpr int kMsgCantOpen = 2093;
constexpr int kMsgSkipped = 2104;
constexpr int kMsgOverwrite = 2500;
constexpr int kMsgOverwriteWith = 2516;
constexpr int kMsgDirectoryAttributes = 2517;
constexpr int kMsgAskNewName = 2514;
constexpr int kMsgEnterNewName = 2515;
constexpr int kExitDiskFull = 5;
constexpr uint32_t kSetGroupId = 02000;
constexpr int kArchiveBitsReset = 0;
constexpr int kArchiveBitsSet = 1;

// The permission bits an extracted entry gets: never setuid, setgid or
// sticky from the archive, and never more than the umask allows.
uint32_t restored_mode(const uint8_t* record) {
    return file_restore_mode(record) & 0777 & ~plat_umask();
}

SysTime record_time(const uint8_t* record, int offset) {
    return time_to_system(time_unpack(record + offset));
}

void print_cant_open(const std::string& path) {
    ScopeGuard scope;
    msg_print(kMsgCantOpen, shown(path));
}

// The number of directories in a place, for finishing deepest first.
size_t depth_of(const OutputPlace& place) {
    // Root "out/" with parts "a" and "b" counts 1 + 2 = 3, so a directory always ranks deeper than
    // the one that holds it.
    return static_cast<size_t>(std::count(place.root.begin(), place.root.end(), kPathSeparator)) +
           place.parts.size();
}

}  // namespace

ExtractSinks::ExtractSinks(const PlaceSettings& settings, bool writing)
    : settings_(settings), writing_(writing), sink_(this) {}

ExtractSinks::~ExtractSinks() = default;

ContentSink* ExtractSinks::sink_for(dbnode entry) {
    sink_.prepare(entry);
    return &sink_;
}

void ExtractSinks::finish_directories() {
    // Each directory is walked to again from its root, so a parent must not lose its search
    // permission before its children are done. The stable sort keeps archive order among equals:
    // if a directory was queued twice, the later entry has the last word.
    std::stable_sort(directories_.begin(), directories_.end(),
                     [](const Directory& a, const Directory& b) {
                         return depth_of(a.place) > depth_of(b.place);
                     });
    for (const Directory& d : directories_) {
        bool asked = false;
        XFd fd;
        if (place_walk(d.place, d.place.parts.size(), false, &asked, "", &fd) != WalkResult::ok) {
            continue;
        }
        // The present mode is kept whole when the user declined the change. Otherwise only its
        // setgid bit survives: a stored 0755 on a directory with 02775 gives 02755. The times are
        // set in both cases.
        uint32_t mode = 0;
        if (plat_xfd_mode(fd.get(), &mode) != 0) continue;
        // A setgid bit the directory inherited from its parent stays.
        if (d.set_mode) mode = d.mode | (mode & kSetGroupId);
        plat_xfd_finish(fd.get(), mode, d.accessed, d.modified);
    }
    directories_.clear();
}

ExtractSinks::Sink::~Sink() {
    // An entry left unfinished by an error: its temporary file goes.
    if (temp_[0] != 0 && dir_.valid()) plat_xfile_remove(dir_.get(), temp_);
}

// Whatever the previous entry left open is dropped first, since the object is reused. The output
// place is worked out only when writing, so in a test a path that output_place would refuse does
// not stop the run here.
void ExtractSinks::Sink::prepare(dbnode entry) {
    discard();
    ScopeGuard scope;
    entry_record(entry, record_);
    stored_ = name_for_display(entry_native_path(entry));
    directory_ = (record_get32(record_, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
    size_ = uint64_t{record_get32(record_, FREC_SIZE_HIGH)} << 32 |
            record_get32(record_, FREC_SIZE_LOW);
    written_ = 0;
    phase_ = 0;
    skipped_ = false;
    existed_ = false;
    replace_ = false;
    if (owner_->writing_) place_ = output_place(entry, owner_->settings_);
}

void ExtractSinks::Sink::open() {
    if (!owner_->writing_) return;
    if (directory_) {
        open_directory();
    } else {
        open_file();
    }
}

void ExtractSinks::Sink::open_file() {
    // Each pass tries the current place_. A refused or failed directory creation skips the entry
    // at once; an unusable path, a directory under the target name, a declined overwrite or a
    // failed temporary file leads to new_name, which changes place_ for the next pass. The
    // question about creating directories starts afresh each time.
    for (;;) {
        const std::string path = place_.text();
        bool asked = false;
        XFd dir;
        const WalkResult walk = place_walk(place_, place_.parts.size() - 1, true, &asked,
                                           place_.directory_text().c_str(), &dir, &owner_->made_);
        if (walk == WalkResult::refused || walk == WalkResult::cannot_make) return skip();
        bool failed = walk != WalkResult::ok;
        bool declined = false;
        EntryState state;
        if (!failed) {
            failed = plat_xentry_state(dir.get(), place_.parts.back().c_str(), &state) != 0 ||
                     state.kind == EntryKind::directory;
        }
        if (!failed && state.kind != EntryKind::missing) {
            ScopeGuard scope;
            const int answer = path != stored_
                                   ? ask(kMsgOverwriteWith, shown(path), stored_.c_str())
                                   : ask(kMsgOverwrite, shown(path));
            declined = answer == 0;
        }
        if (!failed && !declined) {
            const int fd = plat_xfile_create_temp(dir.get(), temp_);
            if (fd >= 0) {
                file_.reset(fd);
                dir_ = std::move(dir);
                replace_ = state.kind != EntryKind::missing;
                ScopeGuard scope;
                note_extracting(stored_.c_str(), shown(path));
                return;
            }
            // No file was created, so discard must find no name to remove.
            temp_[0] = 0;
            failed = true;
        }
        if (failed) print_cant_open(path);
        if (!new_name()) return skip();
    }
}

// Directories made on the way to an earlier file are in made_ as well, so their own entries coming
// later do not count as existing before. This works because made_ holds paths in the same form as
// text().
void ExtractSinks::Sink::open_directory() {
    const std::string path = place_.text();
    bool asked = false;
    XFd dir;
    const WalkResult walk =
        place_walk(place_, place_.parts.size(), true, &asked, path.c_str(), &dir, &owner_->made_);
    if (walk != WalkResult::ok) {
        if (walk == WalkResult::cannot_open) print_cant_open(path);
        return skip();
    }
    // Only a directory that was there before this run is asked about.
    existed_ = owner_->made_.count(path) == 0;
    dir_ = std::move(dir);
    ScopeGuard scope;
    note_extracting(stored_.c_str(), shown(path));
}

// Asks for another name; false when there is none.
bool ExtractSinks::Sink::new_name() {
    for (;;) {
        // With assumed answers nobody is there to type a name, so the entry is skipped.
        if (assume_yes() || query_assumed(JY_NEW_NAME)) return false;
        if (ask(kMsgAskNewName) == 0) return false;
        ScopeGuard scope;
        const char* typed = ask_line(msg_text(kMsgEnterNewName));
        if (typed[0] == 0) return false;
        if (typed_place(typed, &place_)) return true;
        print_cant_open(typed);
    }
}

// The entry's events still arrive after this. With no file open, data only counts the bytes, and
// close still checks the size.
void ExtractSinks::Sink::skip() {
    skipped_ = true;
    dir_.reset();
    ScopeGuard scope;
    note_item(text_format(msg_text(kMsgSkipped), stored_.c_str()));
}

void ExtractSinks::Sink::discard() {
    file_.reset();
    if (temp_[0] != 0 && dir_.valid()) plat_xfile_remove(dir_.get(), temp_);
    temp_[0] = 0;
    dir_.reset();
}

// The phase only moves forward, and a second DATA counts as damage. INFO without DATA is accepted
// for an entry that has no bytes; close still compares the size, so this passes only when the
// stored size is 0.
void ExtractSinks::Sink::event(uint16_t code) {
    if (code == EVENT_DATA) {
        // One run of bytes per entry.
        if (phase_ != 0) block_data_damaged();
        phase_ = 1;
    } else if (code == EVENT_INFO) {
        if (phase_ == 1 && written_ != size_) block_data_damaged();
        phase_ = 2;
    }
}

// The count is compared with what is still due, not added first, so the sum cannot overflow: with
// size 10 and 8 written, a run of 3 exceeds the remaining 2 and is damage.
void ExtractSinks::Sink::data(const uint8_t* bytes, uint32_t count) {
    if (phase_ != 1) return;
    // Never more than the stored size.
    if (count > size_ - written_) block_data_damaged();
    written_ += count;
    if (!file_.valid()) return;
    if (plat_xfile_write(file_.get(), bytes, count) != 0) {
        const bool full = plat_file_fault(errno) == FileFault::disk_full;
        ScopeGuard scope;
        error_set(ERR_ERRNO, full ? kExitDiskFull : -1, kMsgWriteFailed, shown(place_.text()));
        frame_raise(UNWIND_FILE);
    }
}

void ExtractSinks::Sink::close() {
    // Applies to tests and skipped entries too, so it comes before the early return.
    if (phase_ != 2 || written_ != size_) block_data_damaged();
    if (!owner_->writing_ || skipped_) return;
    if (directory_) {
        close_directory();
    } else {
        close_file();
    }
}

// Mode and times are set on the open descriptor, so the file has them before it appears under its
// final name. A failed close raises an error, since written data may not have reached the disk; a
// failed move only prints a message, and the entry is not counted.
void ExtractSinks::Sink::close_file() {
    plat_xfd_finish(file_.get(), restored_mode(record_), record_time(record_, FREC_ACCESSED),
                    record_time(record_, FREC_MODIFIED));
    const bool closed = plat_xclose(file_.release()) == 0;
    if (!closed ||
        plat_xfile_place(dir_.get(), temp_, place_.parts.back().c_str(), replace_) != 0) {
        // Saved because the cleanup in discard can change errno.
        const int error = errno;
        discard();
        errno = error;
        if (!closed) {
            ScopeGuard scope;
            error_set(ERR_ERRNO,
                      plat_file_fault(error) == FileFault::disk_full ? kExitDiskFull : -1,
                      kMsgWriteFailed, shown(place_.text()));
            frame_raise(UNWIND_FILE);
        }
        print_cant_open(place_.text());
        return;
    }
    // The temporary file is now the target. With the name still set, a later discard could try to
    // remove it.
    temp_[0] = 0;
    dir_.reset();
    archive_bit();
    ++owner_->extracted_;
}

void ExtractSinks::Sink::close_directory() {
    Directory d;
    d.place = place_;
    d.mode = restored_mode(record_);
    d.accessed = record_time(record_, FREC_ACCESSED);
    d.modified = record_time(record_, FREC_MODIFIED);
    d.set_mode = true;
    uint32_t current = 0;
    // Asks only when the nine permission bits differ, for example 0755 on disk against 0700 from
    // the archive. A no keeps the present mode but still lets the times be set.
    if (existed_ && plat_xfd_mode(dir_.get(), &current) == 0 && (current & 0777) != d.mode) {
        ScopeGuard scope;
        d.set_mode = ask(kMsgDirectoryAttributes, shown(place_.text())) != 0;
    }
    dir_.reset();
    owner_->directories_.push_back(std::move(d));
    archive_bit();
    ++owner_->extracted_;
}

// -b0 and -b1: there is no archive flag on this system, so each reports failure.
void ExtractSinks::Sink::archive_bit() {
    const int bits = switch_settings().archive_bits;
    if (bits != kArchiveBitsReset && bits != kArchiveBitsSet) return;
    const bool set = bits == kArchiveBitsSet;
    const std::string path = place_.text();
    const bool failed = file_set_archive_bit(path.c_str(), set) != 0;
    ScopeGuard scope;
    note_archive_bit(shown(path), set, failed);
}

// The temporary file goes and the entry is not counted; a directory is not queued for finishing.
// An entry skipped after opening has already had its message.
void ExtractSinks::Sink::close_damaged(bool opened) {
    discard();
    if (!owner_->writing_ || (opened && skipped_)) return;
    note_damaged_file(stored_.c_str());
}
