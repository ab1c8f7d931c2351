// Writing a new archive: volumes are written to temporary files, completed
// with their volume records, flushed and then renamed over their final names
// (or copied there from the work directory), so that the old archive stays
// whole until its replacement is complete.
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/anchor.h"
#include "archive/archive.h"
#include "archive/archive_faults.h"
#include "archive/archive_io.h"
#include "archive/catalogue.h"
#include "archive/header.h"
#include "archive/recovery.h"
#include "archive/volumes.h"
#include "cli/options.h"
#include "fs/drive.h"
#include "memory/heap.h"
#include "platform/fs_ops.h"
#include "runtime/console.h"
#include "runtime/environment.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "stream/temp_file.h"
#include "ui/notify.h"
#include "ui/query.h"

namespace {

// Attempts count from 0, so the seventh runs with attempt == 6, and the loops that test for
// kAttempts itself abort before an eighth.
constexpr int kAttempts = 7;
// Below INT32_MAX, so a size capped here still fits the int32_t capacities and stream sizes used
// for volumes.
constexpr int32_t kVolumeUnbounded = 0x70000000;
constexpr int32_t kVolumeSmallest = 10000;
constexpr int32_t kFreeSpaceLeast = 10000;
constexpr uint32_t kNewArchiveMode = 0666;
constexpr uint32_t kPermissionBits = 0777;
// Temporary files are readable by their owner alone until finish_file gives them the placed
// archive's bits.
constexpr uint32_t kTemporaryMode = 0600;

constexpr int kMsgVolumeLimit = 1062;
constexpr int kMsgCopyFailed = 1081;
constexpr int kMsgCantRename = 1061;
constexpr int kMsgSameArchive = 1068;
constexpr int kMsgWritingHeader = 2005;
constexpr int kMsgNoSpace = 2120;
constexpr int kMsgCopyingTemp = 2121;
constexpr int kMsgVolumeNotFound = 2122;
constexpr int kMsgNotRequestedVolume = 2123;
constexpr int kMsgVolumeCompleted = 2125;
constexpr int kMsgVolumeOpenFailed = 2203;
constexpr int kMsgOverwrite = 2500;
constexpr int kMsgSpaceWarning = 2521;
constexpr int kMsgNewName = 2522;

// With free_space the size is measured again for each volume as it starts; unbounded still stops
// at kVolumeUnbounded.
enum class SizeSetting { unbounded, free_space, fixed };

// One output exists at a time, and all that is known of it sits here. The whole structure is
// replaced by a fresh one on create, abandon and end, so nothing set for one archive reaches the
// next.
struct OutputState {
    bool active = false;
    std::string final_name;  // as given
    std::string target;      // the final name with symbolic links resolved
    std::string directory;   // of the target, with a final separator, or ""
    std::string work_dir;    // -w with a final separator, or ""
    SizeSetting size_setting = SizeSetting::unbounded;
    int64_t fixed_size = 0;
    // Bytes taken off volume 0 only; later volumes get the full size.
    int64_t reserve = 0;
    int flags = 0;
    bool replaces = false;
    bool has_input_mode = false;
    uint32_t input_mode = 0;
    FileIdentity replaced;
    uint32_t identifier = 0;
    // Stays set until the volume has been placed, so that output_abandon can still discard the
    // file when placing raises an error.
    Stream* volume = nullptr;  // temporary file of the volume being written
    std::string volume_temp;   // its name
    // Holds for one volume: the first one completed after the header starts takes the flag and
    // clears it.
    bool header_begins = false;
    bool header_offset_set = false;
    uint32_t header_offset = 0;
    // Set once the whole header has been copied, so it also marks the volume completed next as the
    // last one.
    bool header_written = false;
    uint32_t header_check = 0;
    bool defer = false;
    // The same stream as `volume` while a single volume waits for its test; it must be discarded
    // or placed once, not twice.
    Stream* deferred = nullptr;
    std::map<int, std::string> chosen;  // names the user gave volumes
    std::vector<std::string> placed;    // final names by volume number
    bool has_time = false;
    int64_t time_seconds = 0;
    uint32_t time_nanoseconds = 0;
    Stream* span = nullptr;
};

OutputState g;
// Kept outside OutputState so that an installed hook survives the resets of `g`.
ArchiveFaultHook g_fault_hook = nullptr;

bool volumes_requested() {
    return switch_settings().volumes.given;
}

// A failure made on purpose by a test at a named point.
bool fault(const char* point) {
    return g_fault_hook != nullptr && g_fault_hook(point);
}

// Keeps the final separator so that a file name can be appended directly: "a/b" gives "a/", and a
// bare "b" gives "", which means the current directory.
std::string directory_of(const std::string& name) {
    const size_t slash = name.rfind(kPathSeparator);
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The place a space warning names: the mount point, else the directory.
const char* place_name(const std::string& directory) {
    const char* path = directory.empty() ? "." : directory.c_str();
    const char* root = drive_root(path);
    return root != nullptr ? root : path;
}

// Asks about a place with `free` bytes: false fails the attempt.
bool space_accepted(const std::string& directory, int64_t free) {
    if (query_assumed(JY_DISK_SPACE)) return true;
    ScopeGuard scope;
    // From 10000 bytes up the user decides; below that the attempt fails without a question,
    // unless the disk space query is already assumed.
    if (free >= kFreeSpaceLeast) {
        return ask(kMsgSpaceWarning, place_name(directory), static_cast<long>(free)) == 1;
    }
    msg_print(kMsgNoSpace, place_name(directory));
    return false;
}

int64_t free_space(const std::string& directory) {
    constexpr int64_t kNearlyFull = 5000;
    // 5000 lies under kFreeSpaceLeast, so the hook drives space_accepted into its refusing branch.
    if (fault("free_space")) return kNearlyFull;
    return drive_free(directory.empty() ? "." : directory.c_str());
}

// Whether the places the next volume goes to have room for it.
bool space_checked() {
    if (g.size_setting == SizeSetting::unbounded) return true;
    const bool has_work = !g.work_dir.empty();
    // With a work directory the volume exists there and at its destination, so both places must
    // hold it. For a fixed size of 1000000, a place with 400000 free leads to a question and one
    // with 9000 free fails the attempt.
    if (g.size_setting == SizeSetting::fixed) {
        if (has_work && free_space(g.work_dir) < g.fixed_size &&
            !space_accepted(g.work_dir, free_space(g.work_dir))) {
            return false;
        }
        const int64_t free = free_space(g.directory);
        return free >= g.fixed_size || space_accepted(g.directory, free);
    }
    // Here the volume may grow to the free space of the destination, so the work directory is
    // measured against that figure: 2000000 free at the destination and 500000 in the work
    // directory leads to a question about the latter.
    const int64_t free = free_space(g.directory);
    if (has_work && free_space(g.work_dir) < free &&
        !space_accepted(g.work_dir, free_space(g.work_dir))) {
        return false;
    }
    return free >= kFreeSpaceLeast || space_accepted(g.directory, free);
}

// The size of volume k and the capacity of its data area.
int32_t volume_capacity(int k) {
    // The limits apply after the reserve is taken off. A fixed size of 1000000 with a reserve of
    // 200000 gives volume 0 a size of 800000 and volume 1 the full 1000000; with a reserve of
    // 995000 volume 0 would be left 5000 and is raised to 10000.
    int64_t size = kVolumeUnbounded;
    if (g.size_setting != SizeSetting::unbounded) {
        size = g.size_setting == SizeSetting::fixed ? g.fixed_size : free_space(g.directory);
        if (k == 0) size -= g.reserve;
    }
    if (size < kVolumeSmallest) size = kVolumeSmallest;
    if (size > kVolumeUnbounded) size = kVolumeUnbounded;
    int32_t capacity = static_cast<int32_t>(size);
    if (g.flags & OUTPUT_RECOVERY) capacity = recovery_fit(capacity);
    // The volume record occupies the front of the file, so the spanning stream may fill only what
    // follows it.
    capacity -= kVolumeDataOffset;
    NUX_CHECK(capacity > 0);
    return capacity;
}

std::string volume_target(int k, bool last) {
    // The last volume goes to the resolved target, while earlier ones are named after the name as
    // given, unless the user typed another for that number.
    if (last) return g.target;
    const auto chosen = g.chosen.find(k);
    if (chosen != g.chosen.end()) return chosen->second;
    ScopeGuard scope;
    return volume_name(g.final_name.c_str(), k);
}

// Writes the volume record at the start of a volume file. `complete`: with
// the header flags the state calls for.
void write_volume_record(Stream* file, int k, bool complete) {
    int32_t size = 0;
    strm_get_size(file, &size, 0);
    // A volume without data may be shorter than the record area; extending it keeps the
    // subtraction below from going negative.
    if (size < kVolumeDataOffset) {
        strm_set_size(file, kVolumeDataOffset, 0);
        size = kVolumeDataOffset;
    }
    VolumeRecord record;
    record.identifier = g.identifier;
    record.number = static_cast<uint16_t>(k);
    record.data_length = static_cast<uint32_t>(size - kVolumeDataOffset);
    // A volume that is only put aside leaves the header flags pending, so that they are still
    // there for the record written at its completion.
    if (complete) {
        if (g.header_begins) {
            record.flags |= VOLUME_HEADER_BEGINS;
            g.header_begins = false;
        }
        // The offset flag stays on while the offset drops to 0, because a volume that continues
        // the header holds nothing in front of it. Reading adds up the header parts from these
        // offsets.
        if (g.header_offset_set) {
            record.flags |= VOLUME_HEADER_OFFSET;
            record.header_offset = g.header_offset;
            g.header_offset = 0;
        }
        if (g.header_written) {
            record.flags |= VOLUME_LAST;
            record.header_check = g.header_check;
        }
    }
    // The record is written last because its length comes from the size of the finished data; it
    // overwrites the area kept free at the start of the file.
    strm_seek(file, 0, 0);
    volume_record_write(file, record);
}

// The permission bits the placed volume gets.
uint32_t placed_mode(bool last) {
    // Only the last volume inherits the bits of the archive it replaces. Others get the usual
    // default: with a umask of 022, 0666 becomes 0644.
    if (last && g.replaces && g.has_input_mode) return g.input_mode & kPermissionBits;
    return kNewArchiveMode & ~plat_umask() & kPermissionBits;
}

// Final touches through the descriptor: permission bits and -s/-s1 time.
void finish_file(Stream* file, bool last) {
    // Mode and time are set before the flush so that it covers them too, and the time comes after
    // all data because a later write would change it. An error here is raised before the rename,
    // with the target still untouched.
    file_stream_set_mode(file, placed_mode(last));
    if (last && g.has_time) file_stream_set_modified(file, g.time_seconds, g.time_nanoseconds);
    if (fault("sync")) {
        errno = ENOSPC;
        error_set(ERR_ERRNO, 5, 1016, file_stream_name(file));
        frame_raise(UNWIND_FILE);
    }
    if (file_stream_sync(file) != 0) frame_raise(UNWIND_FILE);
}

// Byte-for-byte comparison of two streams of the same size.
bool same_contents(Stream* a, Stream* b) {
    int32_t size_a = 0, size_b = 0;
    strm_get_size(a, &size_a, 0);
    strm_get_size(b, &size_b, 0);
    if (size_a != size_b) return false;
    constexpr int32_t kPiece = 8192;
    std::vector<uint8_t> left(kPiece), right(kPiece);
    strm_seek(a, 0, 0);
    strm_seek(b, 0, 0);
    // Reads are exact, so the last piece must be cut to what is left: 20000 bytes are compared as
    // 8192, 8192 and 3616.
    for (int32_t done = 0; done < size_a;) {
        const int32_t n = size_a - done < kPiece ? size_a - done : kPiece;
        strm_read(a, left.data(), n, STRM_EXACT);
        strm_read(b, right.data(), n, STRM_EXACT);
        if (memcmp(left.data(), right.data(), n) != 0) return false;
        done += n;
    }
    return true;
}

// Copies the volume's temporary file to a temporary name beside the target,
// compares it with -jt, flushes it and renames it over the target.
void place_by_copy(Stream* file, const std::string& target, bool last) {
    msg_print(kMsgCopyingTemp, file_stream_name(file), target.c_str());
    Stream* copy = nullptr;
    // The copy is created in the target's own directory so that the final rename stays on one file
    // system and replaces the old file in one step.
    char* copy_name =
        file_create_temp(&copy, directory_of(target).c_str(), FILE_NUMBERED | FILE_FATAL);
    bmem_table_free(copy_name);
    // Errors are caught here only to delete the half-made copy, then raised again. The source file
    // is left alone on that path; it is still held in the state and output_abandon discards it.
    const int code = FRAME_GUARD([&] {
        file_stream_set_mode(copy, kTemporaryMode);
        strm_copy(file, copy, 0, 0, -1);
        if (fault("copy")) {
            error_set(ERR_ERRNO, -1, 1016, file_stream_name(copy));
            frame_raise(UNWIND_FILE);
        }
        if ((g.flags & OUTPUT_TEST) && (fault("compare") || !same_contents(file, copy))) {
            error_set(0, -1, kMsgCopyFailed);
            frame_raise(UNWIND_ERROR);
        }
        finish_file(copy, last);
        if (fault("rename") || file_stream_rename(copy, target.c_str()) != 0) {
            error_set(ERR_ERRNO, -1, kMsgCantRename, file_stream_name(copy), target.c_str());
            frame_raise(UNWIND_FILE);
        }
    });
    if (code != 0) {
        file_stream_discard(copy);
        frame_raise(code);
    }
    // The work file is dropped only now, when the copy already stands under the target name.
    strm_close(copy, 0);
    file_stream_discard(file);
}

// Renames the flushed temporary file over the target; a target on another
// file system is reached by copying.
void place_by_rename(Stream* file, const std::string& target, bool last) {
    finish_file(file, last);
    // The flush above must come first: once the rename succeeds, the old archive's data is no
    // longer reachable under this name.
    if (!fault("rename") && file_stream_rename(file, target.c_str()) == 0) {
        strm_close(file, 0);
        return;
    }
    // Possible without a work directory too, for instance when the user typed a name on another
    // disk. The copy is then flushed and given its mode and time by its own finish_file call.
    if (errno == EXDEV) {
        place_by_copy(file, target, last);
        return;
    }
    error_set(ERR_ERRNO, -1, kMsgCantRename, file_stream_name(file), target.c_str());
    frame_raise(UNWIND_FILE);
}

// Whether an existing target may be replaced: the archive being replaced
// may; an input volume may not (1068); anything else is asked about. False
// when the user gave a new name (stored in *target).
bool target_free(int k, bool last, std::string* target) {
    if (!plat_path_exists(target->c_str())) return true;
    FileIdentity identity;
    // Files are compared by identity, not by name, so an input volume reached through a different
    // path is still recognised. The replaced archive passes without a question, but only for the
    // last volume.
    if (plat_name_identity(target->c_str(), &identity) == 0 && input_has_identity(identity)) {
        if (last && g.replaces && identity == g.replaced) return true;
        error_set(0, -1, kMsgSameArchive);
        frame_raise(UNWIND_ERROR);
    }
    if (ask(kMsgOverwrite, target->c_str()) == 1) return true;
    // When a new name may not be asked for, refusing to overwrite ends the run, as does an empty
    // answer.
    if (query_assumed(JY_NEW_NAME)) volume_abort(2);
    ScopeGuard scope;
    const char* typed = ask_line(msg_text(kMsgNewName));
    if (typed[0] == 0) volume_abort(2);
    // Remembered by volume number for volume_target; the caller tests the new name again, since it
    // may exist as well.
    g.chosen[k] = typed;
    *target = typed;
    return false;
}

// Places completed volume k under its final name.
void place_volume(int k, Stream* file) {
    const bool last = g.header_written;
    std::string target = volume_target(k, last);
    // Each pass tests one name, so a user who keeps typing names of existing files and declining
    // to overwrite them is stopped after seven.
    for (int attempt = 0;; ++attempt) {
        if (attempt == kAttempts) volume_abort(2);
        if (target_free(k, last, &target)) break;
    }
    if (fault("break")) frame_raise(UNWIND_BREAK);
    if (g.work_dir.empty()) {
        place_by_rename(file, target, last);
    } else {
        place_by_copy(file, target, last);
    }
    // Flushing the file does not cover its directory entry; without this step the rename itself
    // could be lost in a crash.
    plat_dir_sync_of(target.c_str());
    if (g.placed.size() <= static_cast<size_t>(k)) g.placed.resize(k + 1);
    g.placed[k] = target;
    if (volumes_requested()) msg_print(kMsgVolumeCompleted, target.c_str());
}

// Opens a volume written earlier in this run for reading it back.
Stream* reopen_written(int k) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The name under which the volume was really placed comes first, as it may differ from the
        // derived one.
        const std::string name =
            k < static_cast<int>(g.placed.size()) ? g.placed[k] : volume_target(k, false);
        if (attempt > 0) volume_prompt(directory_of(name).c_str(), k, true, false);
        Stream* file = nullptr;
        const int opened = file_open(&file, name.c_str(), FILE_READ | FILE_REGULAR);
        if (opened != 0) {
            error_pending_clear();
            msg_print(opened == -1 ? kMsgVolumeNotFound : kMsgVolumeOpenFailed, name.c_str());
            continue;
        }
        VolumeRecord record;
        // The data position must be the fixed one because volume_data_offset gives the spanning
        // stream the same constant for every volume.
        if (volume_record_find(file, &record) && record.identifier == g.identifier &&
            record.number == k && record.data_position == kVolumeDataOffset) {
            return file;
        }
        strm_close(file, STRM_TOLERATE);
        msg_print(kMsgNotRequestedVolume, name.c_str());
    }
    volume_abort(6);
}

// The writing side of the spanning stream.
class WriteVolumes final : public VolumeCallback {
  public:
    Stream* volume_open_read(int k) override { return reopen_written(k); }
    void volume_close(int, Stream* file) override {
        // The volume being written belongs to the state, not to the spanning stream. Closing it
        // here would leave volume_reopen_last and output_abandon with a dead stream.
        if (file != g.volume) strm_close(file, 0);
    }
    Stream* volume_start(int k, int32_t* capacity) override {
        if (k > kVolumeMaxNumber) {
            error_set(0, -1, kMsgVolumeLimit, kVolumeMaxNumber);
            frame_raise(UNWIND_ERROR);
        }
        const std::string& place = g.work_dir.empty() ? g.directory : g.work_dir;
        for (int attempt = 0;; ++attempt) {
            if (attempt == kAttempts) volume_abort(2);
            // Volume 0 starts without a prompt on its first attempt; every later volume, and every
            // retry after too little space, asks first. Space is measured after the prompt and
            // volume_command, so it reflects the disk then in place.
            if (k > 0 || attempt > 0) {
                volume_prompt(place.c_str(), k, false, switch_settings().volumes.no_change_test);
            }
            volume_command();
            if (space_checked()) break;
        }
        char* name = file_create_temp(&g.volume, place.c_str(), FILE_NUMBERED | FILE_FATAL);
        g.volume_temp = name;
        bmem_table_free(name);
        file_stream_set_mode(g.volume, kTemporaryMode);
        *capacity = volume_capacity(k);
        return g.volume;
    }
    void volume_put_aside(int k, Stream* file) override { write_volume_record(file, k, false); }
    Stream* volume_reopen_last(int) override { return g.volume; }
    void volume_complete(int k, Stream* file) override {
        NUX_CHECK(file == g.volume);
        // The record takes its data length from the file size, so it has to be written before
        // recovery_add works on the file.
        write_volume_record(file, k, true);
        if (g.flags & OUTPUT_RECOVERY) recovery_add(file);
        // Number 0 with the header complete means the archive is a single volume, the only case
        // that can be held back. `volume` stays set, and output_place_deferred clears it later.
        if (g.defer && k == 0 && g.header_written) {
            g.deferred = file;
            return;
        }
        place_volume(k, file);
        // Cleared only after placing has succeeded; an error raised before this leaves the file
        // for output_abandon.
        g.volume = nullptr;
    }
    int32_t volume_data_offset(int, Stream*) override { return kVolumeDataOffset; }
};

WriteVolumes g_callback;

std::string with_separator(const char* directory) {
    std::string text(directory);
    if (!text.empty() && text.back() != kPathSeparator) text += kPathSeparator;
    return text;
}

}  // namespace

void archive_set_fault_hook(ArchiveFaultHook hook) {
    g_fault_hook = hook;
}

void output_create(const OutputSettings& settings) {
    NUX_CHECK(!g.active);
    // This also clears a timestamp, so output_set_timestamp has an effect only when called after
    // output_create.
    g = OutputState{};
    g.active = true;
    g.final_name = settings.final_name;
    char resolved[4096];
    // Following links makes the rename replace the file a link points to and not the link. If
    // resolving fails, the name is used as given.
    g.target = plat_resolve_links(settings.final_name, resolved, sizeof resolved) == 0
                   ? resolved
                   : settings.final_name;
    g.directory = directory_of(g.target);
    const char* work = switch_settings().work_dir.get();
    if (work != nullptr && work[0] != 0) g.work_dir = with_separator(work);
    const VolumeOptions& volumes = switch_settings().volumes;
    if (volumes.given && volumes.auto_size) {
        // A volume request with neither automatic size nor a positive one stays unbounded.
        g.size_setting = SizeSetting::free_space;
    } else if (volumes.given && volumes.size > 0) {
        g.size_setting = SizeSetting::fixed;
        g.fixed_size = volumes.size;
    }
    g.reserve = volumes.given ? volumes.reserve : 0;
    g.flags = settings.flags;
    g.replaces = settings.replaces;
    g.has_input_mode = settings.has_input_mode;
    g.input_mode = settings.input_mode;
    g.replaced = settings.replaced;
    g.identifier = random_value(nullptr);
    g.span = span_open_write(&g_callback);
}

Stream* output_stream() {
    return g.span;
}

// Call this after all file data is in the stream and before output_finish. Lengths are taken
// before the header is appended, so they count data only; reading checks that the last of them
// equals the header offset. With data lengths 900 and 350 and room for 900 per volume, a 1000-byte
// header puts 550 bytes into volume 1 at offset 350 and 450 into volume 2 at offset 0.
void output_write_header(dbnode root) {
    note_spinner_message(kMsgWritingHeader, true);
    const int count = span_volume_count(g.span);
    std::vector<uint32_t> lengths(count > 0 ? count : 1, 0);
    for (int k = 0; k < count; ++k) lengths[k] = span_volume_length(g.span, k);
    // An archive without data is still recorded as one volume of length 0, since reading expects
    // an entry for the volume in which the header begins.
    catalogue_set_volume_lengths(root, lengths.data(), count > 0 ? count : 1);
    Stream* header = header_write(root);
    int32_t length = 0;
    strm_get_size(header, &length, 0);
    g.header_check = header_crc_length(header, length);
    int32_t end = 0;
    strm_get_size(g.span, &end, 0);
    // Set before the copy, because the copy itself may fill and complete volumes, and the first of
    // them must already carry these marks.
    g.header_begins = true;
    g.header_offset_set = true;
    g.header_offset = count > 0 ? span_volume_length(g.span, count - 1) : 0;
    if (fault("header")) {
        strm_close(header, 0);
        errno = ENOSPC;
        error_set(ERR_ERRNO, 5, 1016, g.final_name.c_str());
        frame_raise(UNWIND_FILE);
    }
    strm_copy(header, g.span, 0, end, length);
    strm_close(header, 0);
    // Set after the copy, so that volumes completed during it are not marked as last; the final
    // one is completed by output_finish.
    g.header_written = true;
    note_spinner_message(kMsgWritingHeader, false);
}

void output_finish(bool defer) {
    // Must be set before span_finish, which completes the last volume and so reaches the test in
    // volume_complete.
    g.defer = defer;
    span_finish(g.span);
    g.span = nullptr;
}

// Returns the full count even when it exceeds `max`, of which only `max` names are stored. The
// pointers refer to strings in the state and end with it, or when another volume is placed.
int output_volume_names(const char** names, int max) {
    int count = 0;
    for (const std::string& name : g.placed) {
        if (count < max) names[count] = name.c_str();
        ++count;
    }
    if (g.deferred != nullptr) {
        if (count < max) names[count] = g.volume_temp.c_str();
        ++count;
    }
    return count;
}

void output_place_deferred() {
    NUX_CHECK(g.deferred != nullptr);
    Stream* file = g.deferred;
    // Cleared before placing, while `volume` still holds the file, so output_abandon finds it
    // there if placing raises an error.
    g.deferred = nullptr;
    place_volume(0, file);
    g.volume = nullptr;
}

void output_abandon() {
    // The spanning stream is closed first; its close callback skips the current volume, which is
    // then discarded once through whichever pointer holds it. Volumes already placed are not
    // touched.
    if (g.span != nullptr) strm_close(g.span, STRM_TOLERATE);
    g.span = nullptr;
    Stream* pending = g.deferred != nullptr ? g.deferred : g.volume;
    if (pending != nullptr) file_stream_discard(pending);
    g = OutputState{};
}

void output_set_timestamp(int64_t seconds, uint32_t nanoseconds) {
    g.has_time = true;
    g.time_seconds = seconds;
    g.time_nanoseconds = nanoseconds;
}

bool output_active() {
    return g.active;
}

void output_end() {
    // Deletes and closes nothing, so the volume must already be placed and the stream finished.
    g = OutputState{};
}

bool output_header_done() {
    return g.header_written;
}
bool output_has_deferred() {
    return g.deferred != nullptr;
}
