// Opening and closing archives: which archive is read, which is written, and
// the checks between them.
#include "archive/archive.h"

#include <string>
#include <vector>

#include "archive/archive_io.h"
#include "archive/catalogue.h"
#include "archive/volumes.h"
#include "cli/options.h"
#include "platform/fs_info.h"
#include "protect/protection.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/comment.h"
#include "ui/format.h"

namespace {

constexpr int kMsgArchiveNotFound = 1049;
constexpr int kMsgVersion = 1034;
constexpr int kMsgLocked = 1056;
constexpr int kMsgCantSplit = 1067;
constexpr int kMsgSameArchive = 1068;
constexpr int kMsgCopyMultiVolume = 1069;
constexpr int kMsgVolumeExtension = 1098;
constexpr int kMsgUsingArchive = 2000;
constexpr int kMsgCreatingArchive = 2001;
constexpr int kTimestampOriginal = 1;  // -s1

// One archive can be open at a time. finish clears only the open flag, so the tester stays set for
// later archives.
struct ArchiveState {
    bool open = false;
    std::string name;
    ArchiveTester tester = nullptr;
};

ArchiveState g;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A name whose extension looks like a volume's (N05, 105) would collide
// with the names of its own volumes.
void check_volume_extension(const char* name) {
    ScopeGuard scope;
    const char* ext = path_ext(name);
    if (text_length(ext) != 3) return;
    const char first = static_cast<char>(upper_oem(static_cast<unsigned char>(ext[0])));
    // In either case of the letter, "n05" and "105" are refused, while "005" passes because a
    // leading digit must be 1 to 9.
    if (((first >= '1' && first <= '9') || first == 'N') && is_digit(ext[1]) && is_digit(ext[2])) {
        error_set(0, -1, kMsgVolumeExtension);
        frame_raise(UNWIND_ERROR);
    }
}

[[noreturn]] void fail(int id) {
    error_set(0, -1, id);
    frame_raise(UNWIND_ERROR);
}

// What a name leads to, links followed: false when nothing (or a dangling link).
bool archive_exists(const char* name, FsInfo* info) {
    // A dangling link counts as absent, so writers take the path for a new archive and create the
    // file the link points to.
    return plat_fs_info(name, info) == 0 && info->kind != FsKind::dangling;
}

// A name that cannot be created fails here, before any work is done. A
// dangling link is tried where it leads, which is where the archive goes.
void probe_creatable(const char* name) {
    char target[4096];
    if (plat_resolve_links(name, target, sizeof target) != 0) {
        error_set(ERR_ERRNO, -1, 1001, name);
        frame_raise(UNWIND_FILE);
    }
    Stream* file = nullptr;
    // FILE_CREATE_NEW suits only a name that is still free, so callers probe after finding that
    // nothing exists there. The stream is discarded at once, as only the attempt matters.
    file_open(&file, target, FILE_CREATE_NEW | FILE_FATAL | FILE_TEMPORARY);
    file_stream_discard(file);
}

dbnode new_catalogue_root() {
    dbnode root = 0;
    // A result of 1 is taken as an old node of that name, now held in root. It is deleted and
    // added afresh, so that entries of an earlier archive do not mix with the new ones.
    if (db_add(db_root(), 0, "catalogue", -1, &root) == 1) {
        db_delete(root);
        db_add(db_root(), 0, "catalogue", -1, &root);
    }
    return root;
}

int input_flags_for(bool write, bool replaced) {
    int flags = write ? INPUT_WRITING : INPUT_READ_ONLY;
    if (replaced) flags |= INPUT_REPLACED;
    if (switch_settings().use_recovery) flags |= INPUT_RECOVERY;
    return flags;
}

// Opens the existing archive as input; writers take its lock first.
void open_existing(Archive* a, const char* name, bool write, bool replaced) {
    msg_print(kMsgUsingArchive, name);
    if (write) input_lock(name);
    a->input_flags = input_flags_for(write, replaced);
    // The null name list with count 0 leaves finding the volumes to the input side;
    // archive_close_and_test passes explicit names instead.
    input_open(name, a->input_flags, nullptr, 0, a->catalogue);
    a->input = input_stream();
    // Comes after input_open, because it works on the catalogue that call was given to fill.
    protection_open(a->catalogue);
}

// The checks and changes of a catalogue about to be written anew.
void prepare_update(dbnode root) {
    // A local copy is changed, so nothing takes effect until it is stored back at the end. The
    // version is tested before the other fields are relied on.
    ArchiveInfo info = catalogue_archive_info(root);
    archive_require_version(info.version_update);
    if (info.flags & ARCHIVE_LOCKED) fail(kMsgLocked);
    info.modified = today();
    info.version_used = kVersionUsed;
    catalogue_set_archive_info(root, info);
}

void update_existing(Archive* a, const char* name, const char* destination, const FsInfo& info) {
    archive_notice(a->catalogue);
    const SwitchSettings& settings = switch_settings();
    const bool volumes = settings.volumes.given;
    const ArchiveInfo archive_info = catalogue_archive_info(a->catalogue);
    // A setting of 1 always adds a recovery record; 2 adds one only if the old archive has it.
    if (settings.add_recovery == 1 ||
        (settings.add_recovery == 2 && (archive_info.flags & ARCHIVE_RECOVERY))) {
        a->output_flags |= OUTPUT_RECOVERY;
    }
    // The flags start at 0 here and are filled in just before output_create, since the branches
    // below can still add to them.
    OutputSettings output{name, 0, false, false, 0, {}};
    if (destination != nullptr) {
        if (volumes) check_volume_extension(destination);
        FsInfo target;
        if (!archive_exists(destination, &target)) {
            probe_creatable(destination);
        } else {
            FileIdentity identity;
            // Compares the files themselves and not their names, so a second path or a link to the
            // input is recognised as the same archive.
            if (plat_name_identity(destination, &identity) == 0 && input_has_identity(identity)) {
                fail(kMsgSameArchive);
            }
        }
        output.final_name = destination;
    } else {
        // Without a destination the new archive takes the old one's place, and that cannot be
        // combined with splitting into volumes. Only the message depends on the command.
        if (volumes) fail(command_code() == CMD_COPY ? kMsgCopyMultiVolume : kMsgCantSplit);
        a->output_flags |= OUTPUT_REPLACES;
        output.replaces = true;
        output.has_input_mode = true;
        // The new file is to carry the old one's mode, and the identity tells the output side
        // which file it replaces.
        output.input_mode = info.mode;
        output.replaced = input_last_identity();
    }
    if (settings.test_temp) a->output_flags |= OUTPUT_TEST;
    output.flags = a->output_flags;
    output_create(output);
    a->output = output_stream();
    // -s1: the new archive keeps the old one's modification time.
    if (settings.timestamp == kTimestampOriginal) {
        output_set_timestamp(info.modified.seconds, info.modified.nanoseconds);
    }
    prepare_update(a->catalogue);
}

// The caller passes probe as false when the name already exists, because the probe creates a new
// file and would fail on it.
void create_new(Archive* a, const char* name, bool probe) {
    if (probe) probe_creatable(name);
    const SwitchSettings& settings = switch_settings();
    // Only 1 counts here: with 2 the choice follows an old archive, and there is none.
    if (settings.add_recovery == 1) a->output_flags |= OUTPUT_RECOVERY;
    if (settings.test_temp) a->output_flags |= OUTPUT_TEST;
    output_create(OutputSettings{name, a->output_flags, false, false, 0, {}});
    a->output = output_stream();
    a->created = true;
    catalogue_create(a->catalogue, today());
    const bool protect = settings.password.given;
    // Needs the catalogue made just above, and comes before the message, which shows the
    // protection's label.
    if (protect) protection_create(a->catalogue);
    msg_print(kMsgCreatingArchive, protect ? protection_label(a->catalogue) : "", name);
}

void finish(Archive* a) {
    // A catalogue of 0 means there is none, as after archive_close_and_test has deleted it early.
    if (a->catalogue != 0) db_delete(a->catalogue);
    input_release_lock();
    output_end();
    *a = Archive{};
    g.open = false;
}

}  // namespace

// Chooses between three ways: a fresh archive that ignores any old content, an existing one opened
// for reading or updating, and a missing one that is created if the mode allows. An update reads
// the old archive as input and writes a separate output, so both streams are set afterwards.
void archive_open(const char* name, const char* destination, int mode, Archive* a) {
    NUX_CHECK(!g.open && name != nullptr);
    *a = Archive{};
    // Set before anything can raise and cleared only by finish, so after a failed open
    // archive_abandon has to run before the next archive_open.
    g.open = true;
    g.name = name;
    const bool write = (mode & ARCHIVE_WRITE) != 0;
    const SwitchSettings& settings = switch_settings();
    if (write && settings.volumes.given) check_volume_extension(name);
    a->catalogue = new_catalogue_root();

    FsInfo info;
    if (mode & ARCHIVE_FRESH) {
        NUX_CHECK(write);
        create_new(a, name, !archive_exists(name, &info));
        return;
    }
    if (!archive_exists(name, &info)) {
        // Readers always need an existing archive; writers need one only with ARCHIVE_MUST_EXIST.
        // The error carries exit code 6.
        if ((mode & ARCHIVE_MUST_EXIST) || !write) {
            error_set(0, 6, kMsgArchiveNotFound, name);
            frame_raise(UNWIND_ERROR);
        }
        create_new(a, name, true);
        return;
    }
    // The input is marked as replaced only when writing without a destination; otherwise the old
    // archive stays beside the new one.
    open_existing(a, name, write, write && destination == nullptr);
    if (!write) {
        archive_notice(a->catalogue);
        return;
    }
    update_existing(a, name, destination, info);
}

void archive_write_header(Archive* a) {
    NUX_CHECK(g.open && a->output != nullptr);
    output_write_header(a->catalogue);
}

// Ends a reading or writing session. The input is closed first, so it is no longer open when an
// output that replaces it is finished.
void archive_close(Archive* a) {
    NUX_CHECK(g.open);
    input_close();
    a->input = nullptr;
    if (a->output != nullptr) {
        // A caller may have written the header already through archive_write_header; the test
        // keeps it from being written twice.
        if (!output_header_done()) output_write_header(a->catalogue);
        output_finish(false);
    }
    finish(a);
}

// Finishes the output, reads it back as a new input and hands it to the tester. Placing can be
// deferred until the test is over: if the tester raises, control does not reach
// output_place_deferred.
void archive_close_and_test(Archive* a) {
    NUX_CHECK(g.open && a->output != nullptr);
    input_close();
    a->input = nullptr;
    if (!output_header_done()) output_write_header(a->catalogue);
    // The catalogue in memory is dropped so that the test relies on the one read back from the
    // file. The field is zeroed at once, or an error before the next root is made would lead
    // finish to delete it twice.
    db_delete(a->catalogue);
    a->catalogue = 0;
    output_finish(true);
    a->output = nullptr;

    // Has room for the highest volume number plus one. The vector holds only pointers; the names
    // belong to the output side, which finish ends after the last use.
    std::vector<const char*> names(kVolumeMaxNumber + 1);
    const int count = output_volume_names(names.data(), kVolumeMaxNumber + 1);
    a->catalogue = new_catalogue_root();
    a->input_flags = INPUT_READ_ONLY;
    // Opens the volumes by the names the output side reports, as they may not stand under their
    // final names yet.
    input_open(g.name.c_str(), a->input_flags, names.data(), count, a->catalogue);
    a->input = input_stream();
    // dispatch sets the tester before it runs a command, so a null one here is an internal error.
    if (g.tester == nullptr) NUX_INTERNAL();
    g.tester(a);
    input_close();
    a->input = nullptr;
    if (output_has_deferred()) output_place_deferred();
    finish(a);
}

Stream* archive_input_stream(Archive* a) {
    NUX_CHECK(g.open);
    return a->input;
}

// The bytes are major and minor, so 0x0102 is reported as 1 and 2. An equal or lower version
// passes.
void archive_require_version(uint16_t version) {
    if (version > kVersionReadable) {
        error_set(0, -1, kMsgVersion, version >> 8, version & 0xFF);
        frame_raise(UNWIND_ERROR);
    }
}

void archive_set_timestamp(const TimeRecord& time) {
    const SysTime system = time_to_system(time);
    output_set_timestamp(system.seconds, system.nanoseconds);
}

// Taking the tester as a callback keeps this code independent of the extraction command that
// supplies it.
void archive_set_tester(ArchiveTester tester) {
    g.tester = tester;
}

int archive_volumes_opened() {
    return input_volumes_opened();
}

// The way out after an error: the output is given up instead of finished, and finish then drops
// the catalogue and the lock. It does not require an open archive, unlike the two ordinary closes.
void archive_abandon(Archive* a) {
    input_close();
    output_abandon();
    finish(a);
}
