/*
 * Turns directory entries into file records and hangs them under a database node. dir_read asks
 * the platform layer about each name, drops what dir_entry_kept refuses, and has dir_fill_record
 * build the record that it stores beside the name. The kernel version is fetched on first use and
 * then shared by the records that follow.
 */
#include "fs/directory.h"

#include <cerrno>
#include <cstring>

#include "fs/file_record.h"
#include "fs/file_time.h"
#include "memory/record_db_ext.h"
#include "platform/fs_system.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/path.h"

namespace {

bool g_started = false;
bool g_file_apis_ansi = false;
bool g_version_known = false;
uint16_t g_version = 0;

// The last component of a path, ignoring final separators; its length in *length.
const char* last_component(const char* path, size_t* length) {
    // The result points into the path and is not cut at the component's end, so callers need the
    // length: "/usr/lib/" gives "lib/" with length 3.
    size_t end = strlen(path);
    while (end > 0 && path[end - 1] == kPathSeparator) --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != kPathSeparator) --start;
    *length = end - start;
    return path + start;
}

void put_time(uint8_t* record, int offset, SysTime time) {
    TimeRecord t;
    time_from_system(time, &t, true);
    time_pack(t, record + offset);
}

bool is_zero(SysTime t) {
    return t.seconds == 0 && t.nanoseconds == 0;
}

}  // namespace

// dir_fill_record treats whatever is not a directory as a file, so dir_read applies this filter
// first.
bool dir_entry_kept(const FsInfo& info) {
    return info.kind == FsKind::regular || (info.kind == FsKind::directory && !info.via_link);
}

void dir_fill_record(const char* name, const FsInfo& info, uint8_t* record) {
    // dir_read passes an uninitialised array; clearing it keeps stray stack bytes out of fields
    // not set below.
    memset(record, 0, kFileRecordSize);
    put_time(record, FREC_CREATED, info.has_birth ? info.birth : info.modified);
    put_time(record, FREC_MODIFIED, info.modified);
    put_time(record, FREC_ACCESSED, is_zero(info.accessed) ? info.modified : info.accessed);

    const bool directory = info.kind == FsKind::directory;
    uint32_t attributes = directory ? FATTR_DIRECTORY : FATTR_ARCHIVE;
    if ((info.mode & 0200) == 0) attributes |= FATTR_READ_ONLY;  // no owner write permission
    size_t length = 0;
    // The call must stand on the left, as it sets the length tested on the right. "/home/.cache/"
    // is hidden, "/.x/data" is not.
    if (last_component(name, &length)[0] == '.' && length > 0) attributes |= FATTR_HIDDEN;
    record_put32(record, FREC_ATTRIBUTES, attributes);

    const uint64_t size = directory ? 0 : info.size;
    // The 64-bit size is split in two: 5 GiB, 0x140000000, gives low 0x40000000 and high 1.
    record_put32(record, FREC_SIZE_LOW, static_cast<uint32_t>(size));
    record_put32(record, FREC_SIZE_HIGH, static_cast<uint32_t>(size >> 32));
    record_put32(record, FREC_EXTRA, kExtraStreamBytes);

    uint16_t platform = 0, version = 0, code_page = 0;
    system_info(&platform, &version, &code_page);
    record_put16(record, FREC_HOST, platform);
    record_put16(record, FREC_HOST_VERSION, version);
    record_put16(record, FREC_CODE_PAGE, code_page);
    // The mask drops the set-user-ID, set-group-ID and sticky bits.
    record_put32(record, FREC_PERMISSIONS, kPermissionsPresent | (info.mode & 0777));
}

int dir_read(const char* directory, dbnode* node) {
    *node = dbex_new_temp(0);
    FsDirHandle dir(plat_dir_open(directory));
    if (dir.get() == nullptr) {
        error_set(0, 6, 1022, directory);
        return -1;
    }
    uint32_t count = 0;
    for (;;) {
        const char* name = plat_dir_next(dir.get());
        if (name == nullptr) {
            // A null name means either the end or a failure; an errno of 0 is taken as the end.
            if (errno == 0) return 0;
            error_set(0, 2, 1023, directory);
            return -1;
        }
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        FsInfo info;
        // An entry that vanished since it was listed is simply missing.
        if (plat_dir_entry_info(dir.get(), name, &info) != 0 || !dir_entry_kept(info)) continue;
        uint8_t record[kFileRecordSize];
        dir_fill_record(name, info, record);
        dbnode child = 0;
        // The number advances only for entries that are kept, so the children have no gaps.
        db_add(*node, count++, nullptr, 0, &child);
        db_set_attr(child, kDbAttrFileInfo, record, kFileRecordSize);
        db_set_attr(child, kDbAttrStoredName, name, -1);
    }
}

void system_info(uint16_t* platform, uint16_t* version, uint16_t* code_page) {
    if (!g_version_known) {
        int major = 0, minor = 0;
        plat_kernel_version(&major, &minor);
        // One byte for each part: kernel 6.1 becomes 0x0601, or 1537.
        g_version = static_cast<uint16_t>((major & 0xFF) << 8 | (minor & 0xFF));
        g_version_known = true;
    }
    *platform = kHostUnix;
    *version = g_version;
    *code_page = kCodePageUtf8;
}

bool dir_file_apis(bool ansi) {
    const bool before = g_file_apis_ansi;
    g_file_apis_ansi = ansi;
    return before;
}

int dir_init() {
    MODULE_ENTER(g_started);
    return 0;
}

int dir_done() {
    // Only the start flag is reset; the cached version and the remembered setting outlive a stop.
    g_started = false;
    return 0;
}
