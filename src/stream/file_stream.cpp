/*
 * Keeps up to kOpenFileMax open files in a static table and gives access to them through stream
 * objects that hold just a slot number and a position. file_open opens the host file, claims a
 * free entry and creates the stream; from then on the handle, the name and the flags are looked up
 * in the entry at each use. Since the table owns these resources, cmnstrm_done can close what is
 * left without reaching the streams. cmnstrm_init must run before the first open, because it
 * resets the table without closing anything.
 */
#include "stream/file_stream.h"

#include <cerrno>
#include <cstring>

#include "memory/heap.h"
#include "platform/file_io.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "stream/stream.h"

namespace {

constexpr uint16_t kFileTag = 0x4946;  // "FI"
constexpr int kModeFlags = FILE_CREATE | FILE_READ | FILE_CREATE_NEW | FILE_MODIFY;

// An entry is in use exactly when its tag is kFileTag. It owns both the handle and the copy of the
// name, so whoever clears an entry must close the one and free the other.
struct OpenFile {
    uint16_t tag;
    char* name;  // table heap
    int handle;  // -1 when closed
    // Looked at by file_stream_discard and cmnstrm_done but not by op_close, so a temporary file
    // closed in the ordinary way stays on disk.
    bool temporary;
    bool commit;
};

OpenFile g_files[kOpenFileMax];
bool g_started = false;
// Consulted in file_open for FILE_CREATE alone; create-new and modify fail on the first refusal
// whatever its value.
bool g_ignore_readonly = false;

// Sets the pending error `id` for `name` with the system text of `error_number`.
void report(int id, int exit_code, const char* name, int error_number) {
    // The message takes its system text from errno, which calls made since the failure may have
    // changed.
    errno = error_number;
    error_set(ERR_ERRNO, exit_code, id, name);
}

// 1016, with exit code 5 when the disk is full.
void report_write(const char* name, int error_number) {
    const bool full = plat_file_fault(error_number) == FileFault::disk_full;
    report(1016, full ? 5 : -1, name, error_number);
}

// Transfers pass their own offset to the platform layer, so a seek merely changes position_ and
// cannot fail for lying past the end of the file.
class FileStream final : public Stream {
  public:
    explicit FileStream(int slot) : slot_(slot) {}

    int32_t op_read(void* buffer, int32_t count) override {
        NUX_CHECK(count >= 1);
        OpenFile& f = entry();
        const int32_t got = plat_file_read_at(f.handle, buffer, count, position_);
        if (got < 0) {
            report(1015, -1, f.name, errno);
            return -1;
        }
        position_ += got;
        // A short read still succeeds: with 40 bytes left, a request for 100 advances the position
        // by 40, returns 40 and leaves 1018 pending for a caller that needed the full count.
        if (got < count) error_set(0, -1, 1018, f.name);
        return got;
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        NUX_CHECK(count >= 1);
        OpenFile& f = entry();
        const int32_t put = plat_file_write_at(f.handle, buffer, count, position_);
        if (put < 0) {
            report_write(f.name, errno);
            return -1;
        }
        position_ += put;
        return put;
    }
    int32_t op_seek(int32_t position) override {
        if (position < 0) {
            report(1017, -1, entry().name, EINVAL);
            return -1;
        }
        position_ = position;
        return 0;
    }
    int32_t op_tell(int32_t* position) override {
        *position = static_cast<int32_t>(position_);
        return 0;
    }
    int32_t op_get_size(int32_t* size) override {
        OpenFile& f = entry();
        int64_t length = 0;
        if (plat_file_size(f.handle, &length) != 0) {
            report(1017, -1, f.name, errno);
            return -1;
        }
        // Stream sizes are 32-bit: 2147483647 bytes can still be reported, one byte more becomes
        // an EOVERFLOW failure instead of a wrapped value.
        if (length > INT32_MAX) {
            report(1017, -1, f.name, EOVERFLOW);
            return -1;
        }
        *size = static_cast<int32_t>(length);
        return 0;
    }
    int32_t op_set_size(int32_t size) override {
        OpenFile& f = entry();
        // A negative size is refused before the platform call, so errno says nothing about it and
        // EINVAL is reported instead. The stream position is left where it was.
        if (size < 0 || plat_file_truncate(f.handle, size) != 0) {
            report_write(f.name, size < 0 ? EINVAL : errno);
            return -1;
        }
        return 0;
    }
    // The entry is released whatever the outcome, so a close that returned -1 must not be
    // repeated.
    int32_t op_close() override {
        OpenFile& f = entry();
        int32_t result = 0;
        int error_number = 0;
        // Syncing needs the handle, so it comes first. The close is still attempted when it fails,
        // and the error reported is the first of the two.
        if (f.commit && plat_file_sync(f.handle) != 0) {
            error_number = errno;
            result = -1;
        }
        if (plat_file_close(f.handle) != 0 && result == 0) {
            error_number = errno;
            result = -1;
        }
        // The message uses f.name, so it has to be made before the name is freed.
        if (result != 0) report(1053, -1, f.name, error_number);
        bmem_table_free(f.name);
        f = OpenFile{0, nullptr, -1, false, false};
        return result;
    }

    const char* name() { return entry().name; }

    OpenFile& entry() {
        // The tag test stops a stream whose entry has been released, by op_close or by
        // cmnstrm_done, from using a handle that is no longer its own.
        NUX_CHECK(slot_ >= 0 && slot_ < kOpenFileMax && g_files[slot_].tag == kFileTag);
        return g_files[slot_];
    }

    int slot_;
    int64_t position_ = 0;
};

// Never gives -4: file_open itself puts that in place of this result when FILE_REGULAR refused the
// file.
int open_result(FileFault fault) {
    switch (fault) {
        case FileFault::not_found:
            return -1;
        case FileFault::exists:
            return -2;
        default:
            return -3;
    }
}

// Ends a failed open: raises with FILE_FATAL, else gives the result code.
int open_failed(int id, int exit_code, const char* name, int flags, int error_number) {
    report(id, exit_code, name, error_number);
    // The error is set before raising, so it is already pending when the frames unwind.
    if (flags & FILE_FATAL) frame_raise(UNWIND_FILE);
    errno = error_number;  // callers may tell access denied from other failures
    return open_result(plat_file_fault(error_number));
}

}  // namespace

int file_open(Stream** out, const char* name, int flags) {
    NUX_CHECK(out != nullptr && name != nullptr);
    const bool read = (flags & FILE_READ) != 0;
    const bool create = (flags & FILE_CREATE) != 0;
    const bool create_new = (flags & FILE_CREATE_NEW) != 0;
    NUX_CHECK(!(read && (flags & FILE_TEMPORARY)));
    // Read takes precedence over the create flags in the branches below, and modify is what
    // remains when none of the others is given.
    NUX_CHECK((flags & kModeFlags) != 0 && !(create && create_new));
    *out = nullptr;

    int fd;
    if (read) {
        fd = (flags & FILE_REGULAR) ? plat_file_open_read_regular(name) : plat_file_open_read(name);
        if (fd < 0) {
            // Kept in a local because the test for ENODEV comes after open_failed, which has by
            // then set the message and, with FILE_FATAL, raised.
            const int error_number = errno;
            const int result = open_failed(1000, 6, name, flags, error_number);
            return error_number == ENODEV && (flags & FILE_REGULAR) ? -4 : result;
        }
    } else if (create || create_new) {
        fd = plat_file_open_create(name, create_new);
        if (fd < 0 && create && g_ignore_readonly) {
            // Deleting is tried first; only if that fails is the file made writable and deleted
            // again. The outcome of the second delete is not examined, since the open that follows
            // decides and supplies the errno for the message.
            if (plat_file_delete(name) != 0 && plat_file_make_writable(name) == 0) {
                plat_file_delete(name);
            }
            fd = plat_file_open_create(name, false);
        }
        if (fd < 0) return open_failed(1001, -1, name, flags, errno);
    } else {
        fd = plat_file_open_modify(name);
        if (fd < 0) return open_failed(1089, -1, name, flags, errno);
    }

    int slot = 0;
    while (slot < kOpenFileMax && g_files[slot].tag == kFileTag) ++slot;
    if (slot == kOpenFileMax) {
        // No entry owns the descriptor yet, so it must be closed here or it would stay open with
        // nothing to find it by.
        plat_file_close(fd);
        NUX_INTERNAL();
    }
    const size_t length = strlen(name) + 1;
    auto* copy = static_cast<char*>(bmem_table_alloc_or_fail(length));
    memcpy(copy, name, length);
    // From here the entry owns the descriptor and the name. Filling it before the stream is
    // created means cmnstrm_done can release both even if the creation fails.
    g_files[slot] =
        OpenFile{kFileTag, copy, fd, (flags & FILE_TEMPORARY) != 0, (flags & FILE_COMMIT) != 0};
    *out = strm_new<FileStream>(StreamHeap::table, slot);
    return 0;
}

void file_set_ignore_readonly(bool on) {
    g_ignore_readonly = on;
}
bool file_ignore_readonly() {
    return g_ignore_readonly;
}

// The pointer leads into the table entry and is valid until the stream is closed or renamed.
const char* file_stream_name(Stream* stream) {
    auto* file = dynamic_cast<FileStream*>(stream);
    return file != nullptr ? file->name() : nullptr;
}

namespace {

OpenFile& open_file_of(Stream* stream) {
    auto* file = dynamic_cast<FileStream*>(stream);
    NUX_CHECK(file != nullptr);
    return file->entry();
}

}  // namespace

int file_stream_sync(Stream* stream) {
    OpenFile& f = open_file_of(stream);
    if (plat_file_sync(f.handle) == 0) return 0;
    // Saved and put back around the report, because callers are promised the cause in errno.
    const int error_number = errno;
    report_write(f.name, error_number);
    errno = error_number;
    return -1;
}

int file_stream_reserve(Stream* stream, int64_t offset, int64_t length) {
    return plat_file_reserve(open_file_of(stream).handle, offset, length);
}

int file_stream_rename(Stream* stream, const char* target) {
    OpenFile& f = open_file_of(stream);
    // A failed rename returns before the entry is touched, so the stream keeps its old name and
    // its temporary mark.
    if (plat_rename_replace(f.name, target) != 0) return -1;
    const size_t length = strlen(target) + 1;
    auto* copy = static_cast<char*>(bmem_table_alloc_or_fail(length));
    memcpy(copy, target, length);
    // Freed only after the copy is made, so that `target` may even be the stream's own current
    // name.
    bmem_table_free(f.name);
    f.name = copy;
    // Without this, cmnstrm_done would delete the file under its new name if it were still open at
    // shut-down.
    f.temporary = false;
    return 0;
}

void file_stream_discard(Stream* stream) {
    OpenFile& f = open_file_of(stream);
    // Closing frees the entry together with its name, so the name and the temporary mark needed
    // for the delete are copied beforehand.
    const size_t length = strlen(f.name) + 1;
    auto* name = static_cast<char*>(bmem_table_alloc_or_fail(length));
    memcpy(name, f.name, length);
    const bool temporary = f.temporary;
    // Skips the sync in op_close, which would be wasted on a file about to be deleted.
    f.commit = false;
    strm_close(stream, STRM_TOLERATE);
    // A file not opened as temporary, or renamed since, is only closed.
    if (temporary) plat_file_delete(name);
    bmem_table_free(name);
}

int file_stream_lock(Stream* stream) { return plat_file_lock(open_file_of(stream).handle); }

int file_stream_identity(Stream* stream, FileIdentity* identity) {
    return plat_file_identity(open_file_of(stream).handle, identity);
}

int file_stream_state(Stream* stream, FileState* state) {
    return plat_file_state(open_file_of(stream).handle, state);
}

int file_stream_mode(Stream* stream, uint32_t* mode) {
    return plat_file_mode(open_file_of(stream).handle, mode);
}

int file_stream_set_mode(Stream* stream, uint32_t mode) {
    return plat_file_set_mode(open_file_of(stream).handle, mode);
}

int file_stream_set_modified(Stream* stream, int64_t seconds, uint32_t nanoseconds) {
    return plat_file_set_modified(open_file_of(stream).handle, seconds, nanoseconds);
}

int file_open_count() {
    int count = 0;
    for (const OpenFile& f : g_files) count += f.tag == kFileTag;
    return count;
}

int cmnstrm_init() {
    MODULE_ENTER(g_started);
    // Static storage starts out zeroed, and 0 is a valid descriptor; a free entry has to hold -1.
    for (OpenFile& f : g_files) f = OpenFile{0, nullptr, -1, false, false};
    return 0;
}

int cmnstrm_done() {
    g_started = false;
    for (OpenFile& f : g_files) {
        if (f.tag != kFileTag) continue;
        // Free the entry before deleting, so that a failure here cannot come back to it.
        OpenFile closing = f;
        f = OpenFile{0, nullptr, -1, false, false};
        plat_file_close(closing.handle);
        // A failed delete is noted unless an error is already pending: on the
        // emergency exit that error's exit code must survive.
        if (closing.temporary && plat_file_delete(closing.name) != 0 &&
            error_pending(false) == nullptr) {
            report(1055, -1, closing.name, errno);
        }
        // The name is needed by the delete and the report, so it goes last.
        bmem_table_free(closing.name);
    }
    return 0;
}
