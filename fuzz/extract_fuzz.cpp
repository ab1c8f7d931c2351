// libFuzzer target: the extraction writer fed with crafted catalogue entries
// (stored paths, sizes, attributes, permission bits) and their events, into
// an output directory where the input may first plant links, FIFOs and
// directories. Every input must leave the world outside the output directory
// as it was, and leave no temporary file behind; an entry may only end
// normally, with 1029 (a path that is not valid) or with 1020 (data that
// disagrees with its record). Anything else aborts.
//
// Runs in a sandbox made under $TMPDIR at start-up: sandbox/work is the
// current directory, "out" below it the -o directory, sandbox/outside the
// directory that planted links point to.
//
// Input: a list of items, each starting with a kind byte.
//   kind % 4 == 0  an entry: path length n, n path bytes ("\" separates),
//                  flags (bit 0 directory, bits 1-2 how it ends: 0 closed,
//                  1 damaged after opening, 2 damaged unopened), permission
//                  bits (2 bytes), recorded size (2 bytes), data size (2 bytes)
//   kind % 4 == 1  a symbolic link planted at a path (length, bytes), leading
//                  to sandbox/outside (bit 2 of kind: to a file there)
//   kind % 4 == 2  a FIFO planted at a path
//   kind % 4 == 3  a directory planted at a path
// The first input byte sets e (bit 0) and the chapter directory (bits 1-2).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/catalogue.h"
#include "cli/options.h"
#include "commands/extract_sink.h"
#include "engine/engine.h"
#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/scope.h"

namespace {

constexpr size_t kEntriesMax = 48;
std::string g_sandbox;

[[noreturn]] void broken(const std::string& what) {
    fprintf(stderr, "extract_fuzz: %s\n", what.c_str());
    abort();
}

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool more() const { return at < end; }
    uint8_t byte() { return at < end ? *at++ : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    std::string text() {
        const size_t n = byte();
        std::string s;
        while (s.size() < n && at < end) s.push_back(static_cast<char>(*at++));
        return s;
    }
};

void remove_tree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            }
            closedir(dir);
            for (const std::string& name : names) remove_tree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Names found below `path`, links not followed; calls `visit` with each.
template <class Visit>
void walk(const std::string& path, Visit&& visit) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string full = path + "/" + name;
        visit(name, full);
        struct stat st {};
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            chmod(full.c_str(), 0700);
            walk(full, visit);
        }
    }
}

void check_world() {
    walk(g_sandbox + "/outside", [](const std::string&, const std::string& full) {
        broken("written outside the output directory: " + full);
    });
    walk(g_sandbox + "/work", [](const std::string& name, const std::string& full) {
        if (full.rfind(g_sandbox + "/work/out", 0) != 0)
            broken("written beside the output directory: " + full);
        if (name.rfind(".nux", 0) == 0 && name.size() > 8 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0) {
            broken("temporary file left: " + full);
        }
    });
    DIR* top = opendir(g_sandbox.c_str());
    if (top == nullptr) broken("sandbox gone");
    while (dirent* e = readdir(top)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "work" && name != "outside") {
            broken("written into the sandbox: " + name);
        }
    }
    closedir(top);
}

// Plants something at a path below "out", walking down without following
// links (the input must not make this program itself write elsewhere).
void plant(uint8_t kind, const std::string& stored) {
    std::vector<std::string> parts(1);
    for (char c : stored) {
        if (c == '\\' || c == '/') {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    int dir = open("out", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (size_t i = 0; dir >= 0 && i < parts.size(); ++i) {
        const std::string& name = parts[i];
        if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
            name.find('\0') != std::string::npos) {
            break;
        }
        if (i + 1 < parts.size()) {
            const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            close(dir);
            dir = next;
            continue;
        }
        switch (kind % 4) {
            case 1:
                symlinkat((kind & 4) ? (g_sandbox + "/outside/file").c_str()
                                     : (g_sandbox + "/outside").c_str(),
                          dir, name.c_str());
                break;
            case 2:
                mkfifoat(dir, name.c_str(), 0600);
                break;
            default:
                mkdirat(dir, name.c_str(), 0700);
                break;
        }
    }
    if (dir >= 0) close(dir);
}

// Feeds one entry's events as a block reader does; true to go on with the
// next entry.
bool feed(ExtractSinks* sinks, dbnode holder, uint32_t key, Reader* in) {
    const std::string stored = in->text();
    const uint8_t flags = in->byte();
    const uint16_t mode = in->word();
    const uint16_t recorded = in->word();
    const uint16_t actual = in->word();
    const int ending = (flags >> 1) & 3;

    dbnode entry = 0;
    db_add(holder, key, nullptr, 0, &entry);
    uint8_t record[kFileRecordSize] = {};
    record[FREC_MODIFIED] = 0xE4;  // 2020-01-01
    record[FREC_MODIFIED + 1] = 0x07;
    record[FREC_MODIFIED + 2] = 1;
    record[FREC_MODIFIED + 3] = 1;
    memcpy(record + FREC_ACCESSED, record + FREC_MODIFIED, kTimeRecordSize);
    record_put32(record, FREC_ATTRIBUTES, (flags & 1) ? FATTR_DIRECTORY : FATTR_ARCHIVE);
    record_put32(record, FREC_SIZE_LOW, recorded);
    record_put32(record, FREC_PERMISSIONS, kPermissionsPresent | mode);
    record_put32(record, FREC_FIRST_CHAPTER, 1);
    record_put32(record, FREC_LAST_CHAPTER, 2);
    db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
    db_set_attr(entry, FIELD_PATH, stored.c_str(), static_cast<int>(stored.size() + 1));

    ContentSink* sink = nullptr;
    bool opened = false;
    const int code = FRAME_GUARD([&] {
        sink = sinks->sink_for(entry);
        if (ending == 2) {
            sink->close_damaged(false);
            return;
        }
        sink->open();
        opened = true;
        sink->event(EVENT_DATA);
        std::vector<uint8_t> bytes(actual);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        for (size_t at = 0; at < bytes.size(); at += 1000) {
            sink->data(bytes.data() + at,
                       static_cast<uint32_t>(std::min<size_t>(1000, bytes.size() - at)));
        }
        if (ending == 1) {
            sink->close_damaged(true);
            return;
        }
        sink->event(EVENT_INFO);
        sink->event(EVENT_CHECK);
        sink->close();
    });
    if (code == 0) return true;
    const int id = error_pending_id();
    error_pending_clear();
    if (code == UNWIND_ERROR && id == 1029 && sink == nullptr) return false;  // the run stops
    if (code == UNWIND_DAMAGED && id == 1020 && opened) {
        sink->close_damaged(true);  // as the reader does with -jr
        return true;
    }
    broken("entry ended with code " + std::to_string(code) + ", message " + std::to_string(id));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/extract_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) broken("no sandbox");
    g_sandbox = pattern;
    mkdir((g_sandbox + "/work").c_str(), 0700);
    mkdir((g_sandbox + "/outside").c_str(), 0700);
    if (chdir((g_sandbox + "/work").c_str()) != 0) broken("no work directory");
    // The progress lines are not wanted.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    lifecycle_startup();
    options_reset();
    switch_settings().assume_yes = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    Reader in{data + 1, data + size};
    PlaceSettings settings;
    settings.output = "out/";
    settings.name_only = (data[0] & 1) != 0;
    settings.prefix_start = (data[0] >> 1) & 3;
    mkdir("out", 0700);
    {
        ScopeGuard scope;
        const dbnode holder = dbex_new_temp(0);
        {
            ExtractSinks sinks(settings, true);
            size_t entries = 0;
            while (in.more() && entries < kEntriesMax) {
                const uint8_t kind = in.byte();
                if (kind % 4 != 0) {
                    plant(kind, in.text());
                    continue;
                }
                if (!feed(&sinks, holder, static_cast<uint32_t>(entries++), &in)) break;
            }
            sinks.finish_directories();
        }
        db_delete(holder);
    }
    check_world();
    remove_tree("out");
    return 0;
}
