// Reading an existing archive: the last volume is found under the archive's
// name, the header is collected from the end of the last volume (and the
// volumes before it when it spans them), checked and parsed, and the logical
// archive stream opens the other volumes as reads reach them.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/anchor.h"
#include "archive/archive.h"
#include "archive/archive_io.h"
#include "archive/catalogue.h"
#include "archive/header.h"
#include "archive/recovery.h"
#include "archive/volumes.h"
#include "cli/options.h"
#include "fs/drive.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "stream/file_stream.h"
#include "stream/growable_stream.h"
#include "stream/stream.h"
#include "ui/notify.h"

namespace {

constexpr int kVolumeAttempts = 7;
constexpr int kMsgNotArchive = 1066;
constexpr int kMsgLastVolumeRequired = 1065;
constexpr int kMsgHeaderDamaged = 1064;
constexpr int kMsgHeaderFormat = 1032;
constexpr int kMsgCopyMultiVolume = 1069;
constexpr int kMsgUpdateMultiVolume = 1097;
constexpr int kMsgCantModify = 1089;
constexpr int kMsgVolumeNotFound = 2122;
constexpr int kMsgVolumeOpenFailed = 2203;
constexpr int kMsgNotRequestedVolume = 2123;
constexpr int kMsgReadingHeader = 2004;

// What is known of one volume of the input.
struct VolumeSlot {
    bool known = false;       // its volume record has been checked
    int64_t data_offset = 0;  // file position of its data area
};

struct InputState {
    std::string name;                // the archive's own name (the last volume)
    std::vector<std::string> names;  // given volume names (test of a new archive)
    int flags = 0;
    uint32_t identifier = 0;
    int last_number = 0;  // N
    bool header_read = false;
    int collected_last = -1;  // the volume read last while the header was collected
    std::vector<VolumeSlot> slots;
    std::vector<FileIdentity> identities;
    FileIdentity last_identity;
    Stream* span = nullptr;
    Stream* lock = nullptr;
    int opened = 0;
};

InputState g;

[[noreturn]] void damaged(int id) {
    error_set(0, -1, id);
    frame_raise(UNWIND_DAMAGED);
}

const char* volume_file_name(int k) {
    if (!g.names.empty()) {
        NUX_CHECK(k < static_cast<int>(g.names.size()));
        return g.names[k].c_str();
    }
    if (k == g.last_number) return g.name.c_str();
    return volume_name(g.name.c_str(), k);
}

void remember_identity(Stream* file) {
    FileIdentity identity;
    if (file_stream_identity(recovery_volume(file), &identity) == 0)
        g.identities.push_back(identity);
}

// The data area of a volume must lie inside its file.
bool data_area_fits(Stream* file, const VolumeRecord& record) {
    int32_t size = 0;
    strm_get_size(file, &size, 0);
    return record.data_position >= kAnchorSize &&
           record.data_position + int64_t{record.data_length} <= size;
}

// Opens volume k for reading, asking again after a failure, up to seven
// attempts. `collecting`: the header is being collected, so a volume without
// a valid record is never accepted. Returns the file and its record.
Stream* open_volume(int k, bool collecting, VolumeRecord* record) {
    const bool tolerant = !collecting && g.header_read && switch_settings().recover != 0;
    for (int attempt = 0; attempt < kVolumeAttempts; ++attempt) {
        ScopeGuard scope;
        const char* name = volume_file_name(k);
        const bool in_place = attempt == 0 && k == g.collected_last;
        if (attempt > 0 || (!in_place && drive_is_removable(name) != 0)) {
            volume_prompt(path_dir(name), k, true, false);
        }
        Stream* file = nullptr;
        const int opened = file_open(&file, name, FILE_READ | FILE_REGULAR);
        if (opened != 0) {
            error_pending_clear();
            msg_print(opened == -1 ? kMsgVolumeNotFound : kMsgVolumeOpenFailed, name);
            continue;
        }
        ++g.opened;
        if (g.flags & INPUT_RECOVERY) file = recovery_open(file);
        const bool found = volume_record_find(file, record);
        if (found && record->identifier == g.identifier && record->number == k &&
            data_area_fits(file, *record)) {
            remember_identity(file);
            return file;
        }
        if (tolerant) {
            int32_t size = 0;
            strm_get_size(file, &size, 0);
            *record = VolumeRecord{};
            record->number = static_cast<uint16_t>(k);
            record->data_length =
                size > kAnchorSize ? static_cast<uint32_t>(size - kAnchorSize) : 0;
            remember_identity(file);
            return file;
        }
        strm_close(file, STRM_TOLERATE);
        msg_print(kMsgNotRequestedVolume, name);
    }
    volume_abort(6);
}

// The reading side of the spanning stream.
class ReadVolumes final : public ReadOnlyVolumes {
  public:
    Stream* volume_open_read(int k) override {
        NUX_CHECK(k >= 0 && k < static_cast<int>(g.slots.size()));
        VolumeRecord record;
        Stream* file = open_volume(k, false, &record);
        // The catalogue's length of this volume must lie inside its data area.
        if (span_volume_length(g.span, k) > record.data_length) {
            strm_close(file, STRM_TOLERATE);
            damaged(kMsgHeaderFormat);
        }
        g.slots[k] = VolumeSlot{true, record.data_position};
        return file;
    }
    int32_t volume_data_offset(int k, Stream*) override {
        NUX_CHECK(g.slots[k].known);
        return static_cast<int32_t>(g.slots[k].data_offset);
    }
};

ReadVolumes g_callback;

// Copies the header part of a volume (from its header offset to the end of
// its data area) into a new growable stream.
Stream* header_part(Stream* file, const VolumeRecord& record) {
    if (!(record.flags & VOLUME_HEADER_OFFSET) || record.header_offset > record.data_length) {
        damaged(kMsgHeaderDamaged);
    }
    Stream* part = vstrm_open();
    const int32_t length = static_cast<int32_t>(record.data_length - record.header_offset);
    strm_copy(file, part, static_cast<int32_t>(record.data_position + record.header_offset), 0,
              length);
    return part;
}

// Opens the last volume under the archive's own name and checks its record.
Stream* open_last_volume(VolumeRecord* record) {
    const char* name = g.names.empty() ? g.name.c_str() : g.names.back().c_str();
    Stream* file = nullptr;
    const int opened = file_open(&file, name, FILE_READ | FILE_REGULAR);
    if (opened == -4) {
        error_set(0, 9, kMsgNotArchive, name);
        frame_raise(UNWIND_ERROR);
    }
    if (opened != 0) frame_raise(UNWIND_FILE);
    ++g.opened;
    if (g.flags & INPUT_RECOVERY) file = recovery_open(file);
    if (!volume_record_find(file, record)) {
        strm_close(file, STRM_TOLERATE);
        error_set(0, 9, kMsgNotArchive, name);
        frame_raise(UNWIND_ERROR);
    }
    if (!(record->flags & VOLUME_LAST)) {
        strm_close(file, STRM_TOLERATE);
        error_set(0, -1, kMsgLastVolumeRequired, record->number + 1);
        frame_raise(UNWIND_ERROR);
    }
    if (record->number > kVolumeMaxNumber || !data_area_fits(file, *record)) {
        strm_close(file, STRM_TOLERATE);
        damaged(kMsgHeaderDamaged);
    }
    file_stream_identity(recovery_volume(file), &g.last_identity);
    remember_identity(file);
    return file;
}

// Collects the header stream from the last volume backwards to the volume in
// which it begins. Returns it with its length; *begins receives that volume's
// number and *before its data bytes in front of the header.
Stream* collect_header(Stream* last, const VolumeRecord& last_record, int32_t* length, int* begins,
                       uint32_t* before) {
    std::vector<Stream*> parts;  // last volume first
    parts.push_back(header_part(last, last_record));
    strm_close(last, 0);
    VolumeRecord record = last_record;
    int k = g.last_number;
    int64_t total = last_record.data_length - last_record.header_offset;
    while (!(record.flags & VOLUME_HEADER_BEGINS)) {
        if (--k < 0) damaged(kMsgHeaderDamaged);
        Stream* file = open_volume(k, true, &record);
        g.collected_last = k;
        parts.push_back(header_part(file, record));
        strm_close(file, 0);
        total += record.data_length - record.header_offset;
        if (total > INT32_MAX) damaged(kMsgHeaderDamaged);
    }
    *begins = k;
    *before = record.header_offset;
    *length = static_cast<int32_t>(total);
    if (parts.size() == 1) return parts[0];
    Stream* header = vstrm_open();
    int32_t position = 0;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        int32_t size = 0;
        strm_get_size(*part, &size, 0);
        strm_copy(*part, header, 0, position, size);
        position += size;
        strm_close(*part, 0);
    }
    return header;
}

// Builds the volume table from "VIN" and checks it against what was read.
void build_volume_table(dbnode root, int begins, uint32_t before) {
    std::vector<uint32_t> lengths(kVolumeMaxNumber + 1);
    int count = 0;
    if (!catalogue_volume_lengths(root, lengths.data(), kVolumeMaxNumber + 1, &count) ||
        count != begins + 1 || lengths[begins] != before) {
        damaged(kMsgHeaderFormat);
    }
    uint64_t logical = 0;
    for (int i = 0; i < count; ++i) logical += lengths[i];
    if (logical > static_cast<uint64_t>(kLogicalStreamMax)) damaged(kMsgHeaderFormat);
    catalogue_check(root, logical);
    g.slots.assign(count, VolumeSlot{});
    g.span = span_open_read(&g_callback, lengths.data(), count);
}

}  // namespace

void input_open(const char* name, int flags, const char* const* names, int name_count,
                dbnode root) {
    NUX_CHECK(g.span == nullptr);
    g.name = name;
    g.names.assign(names, names + name_count);
    g.flags = flags;
    g.header_read = false;
    g.collected_last = -1;
    // Reading back a new archive for its test adds to what the run has read.
    if (name_count == 0) g.identities.clear();
    g.opened = 0;
    note_spinner_message(kMsgReadingHeader, true);

    VolumeRecord record;
    Stream* last = open_last_volume(&record);
    if ((flags & INPUT_REPLACED) && record.number > 0) {
        strm_close(last, STRM_TOLERATE);
        error_set(0, -1, command_code() == CMD_COPY ? kMsgCopyMultiVolume : kMsgUpdateMultiVolume);
        frame_raise(UNWIND_ERROR);
    }
    g.identifier = record.identifier;
    g.last_number = record.number;
    g.collected_last = record.number;

    int32_t length = 0;
    int begins = 0;
    uint32_t before = 0;
    Stream* header = collect_header(last, record, &length, &begins, &before);
    if (header_crc_length(header, length) != record.header_check) {
        strm_close(header, 0);
        damaged(kMsgHeaderDamaged);
    }
    header_read(header, length, root);
    strm_close(header, 0);
    g.header_read = true;
    build_volume_table(root, begins, before);
    note_spinner_message(kMsgReadingHeader, false);
}

Stream* input_stream() {
    return g.span;
}
int input_volume_count() {
    return static_cast<int>(g.slots.size());
}
FileIdentity input_last_identity() {
    return g.last_identity;
}

bool input_has_identity(const FileIdentity& identity) {
    for (const FileIdentity& known : g.identities) {
        if (known == identity) return true;
    }
    return false;
}

void input_lock(const char* name) {
    NUX_CHECK(g.lock == nullptr);
    Stream* file = nullptr;
    if (file_open(&file, name, FILE_READ | FILE_REGULAR) != 0) frame_raise(UNWIND_FILE);
    FileIdentity locked, named;
    if (file_stream_lock(file) != 0 || file_stream_identity(file, &locked) != 0 ||
        plat_name_identity(name, &named) != 0 || !(locked == named)) {
        strm_close(file, STRM_TOLERATE);
        error_set(0, -1, kMsgCantModify, name);
        frame_raise(UNWIND_ERROR);
    }
    g.lock = file;
}

int input_volumes_opened() {
    return g.opened;
}

void input_close() {
    if (g.span != nullptr) strm_close(g.span, STRM_TOLERATE);
    g.span = nullptr;
    g.slots.clear();
}

void input_release_lock() {
    if (g.lock != nullptr) strm_close(g.lock, STRM_TOLERATE);
    g.lock = nullptr;
}
