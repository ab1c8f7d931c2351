/*
 * Makes new files under generated names and uses that to find out whether a directory accepts
 * files. Creation relies on create-new opening: a name already in use makes the open fail, and the
 * next name is tried until one succeeds or another kind of error ends the search. The directory
 * test passes its completed path through the same routine, then closes and deletes the file it
 * got.
 */
#include "stream/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "memory/heap.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "runtime/errors.h"
#include "runtime/path.h"
#include "stream/file_stream.h"
#include "stream/stream.h"

namespace {

constexpr int kNumberedNames = 100;  // nuxtemp.$00 to nuxtemp.$99
constexpr size_t kNameTail = 24;     // room for the longest generated file name

}  // namespace

char* file_create_temp(Stream** out, const char* directory, int flags) {
    NUX_CHECK(out != nullptr && directory != nullptr);
    const size_t dir_length = strlen(directory);
    NUX_CHECK(dir_length == 0 || directory[dir_length - 1] == kPathSeparator);
    const int open_flags = FILE_CREATE_NEW | FILE_TEMPORARY | (flags & FILE_COMMIT);
    const bool numbered = (flags & FILE_NUMBERED) != 0;

    const size_t size = dir_length + kNameTail;
    auto* name = static_cast<char*>(bmem_table_alloc_or_fail(size));
    memcpy(name, directory, dir_length);
    char* tail = name + dir_length;
    uint32_t counter = plat_ticks_ms();
    int attempt = 0;
    // A name taken by another process leaves its open error pending; once a
    // later name is created that error is no longer true.
    const bool error_was_pending = error_pending(false) != nullptr;
    for (;;) {
        ++counter;
        if (numbered && attempt < kNumberedNames) {
            snprintf(tail, kNameTail, "nuxtemp.$%02d", attempt);
        } else {
            snprintf(tail, kNameTail, "%08lx.tmp", static_cast<unsigned long>(counter));
        }
        // Stops at 100, so the numbered form is used for 0 to 99 at most and the hexadecimal form
        // from then on.
        if (attempt < kNumberedNames) ++attempt;
        if (file_open(out, name, open_flags) == 0) {
            if (!error_was_pending) error_pending_clear();
            return name;
        }

        // Saved at once, because the path test below may change errno and the fatal branch reports
        // this value.
        const int error_number = errno;
        const FileFault fault = plat_file_fault(error_number);
        // Access denied counts as taken only if the name exists. In a directory that refuses new
        // files it does not, and the loop ends there instead of trying names forever.
        const bool taken = fault == FileFault::exists ||
                           (fault == FileFault::access_denied && plat_path_exists(name));
        if (taken) continue;
        if (flags & FILE_FATAL) {
            errno = error_number;
            error_set(ERR_ERRNO, -1, 1001, name);
            frame_raise(UNWIND_FILE);
        }
        bmem_table_free(name);
        return nullptr;
    }
}

char* dir_test_writable(const char* directory) {
    NUX_CHECK(directory != nullptr);
    size_t length = strlen(directory);
    const bool has_separator = length > 0 && directory[length - 1] == kPathSeparator;
    // Two bytes more than the text: one for a separator that may be added and one for the zero
    // byte.
    auto* completed = static_cast<char*>(bmem_table_alloc_or_fail(length + 2));
    memcpy(completed, directory, length);
    if (!has_separator) completed[length++] = kPathSeparator;
    completed[length] = 0;

    Stream* stream = nullptr;
    char* name = file_create_temp(&stream, completed, 0);
    if (name == nullptr) {
        bmem_table_free(completed);
        return nullptr;
    }
    strm_close(stream, STRM_TOLERATE);
    plat_file_delete(name);
    bmem_table_free(name);
    return completed;
}
