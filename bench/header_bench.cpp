// Archive-header timing: builds the catalogue of an archive with N file
// entries (blocks of 100 entries, each with its 93-byte file record and a
// path like "dir123\file456.txt"), writes it as a header, and reads the
// header back into the record database. Prints the processor time per entry
// of each step, the header's size, and the high-water mark of the virtual
// space after building, writing and reading. Each N runs in a process of its
// own, so that every run starts with an empty virtual space; the best of
// three write/read passes counts.
//
// Usage: header_bench [N ...]   (default N: 1000 10000 100000)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/catalogue.h"
#include "archive/header.h"
#include "fs/file_record.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "memory/virtual_memory.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "stream/stream.h"

namespace {

constexpr uint32_t kEntriesPerBlock = 100;
constexpr int kPasses = 3;

double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double megabytes(int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

TimeRecord random_time(std::mt19937* random) {
    TimeRecord t;
    t.year = static_cast<uint16_t>(2000 + (*random)() % 25);
    t.month = static_cast<uint8_t>(1 + (*random)() % 12);
    t.day = static_cast<uint8_t>(1 + (*random)() % 28);
    t.hour = static_cast<uint8_t>((*random)() % 24);
    t.minute = static_cast<uint8_t>((*random)() % 60);
    t.second = static_cast<uint8_t>((*random)() % 60);
    t.ticks = (*random)() % 10000000;
    return t;
}

// A catalogue as the update command leaves it: archive information, one
// chapter, the blocks with their entries, one volume.
void build(dbnode root, uint32_t entries) {
    std::mt19937 rng(entries);
    const TimeRecord now = random_time(&rng);
    catalogue_create(root, now);
    ChapterInfo chapter;
    chapter.created = chapter.modified = now;
    uint8_t bytes[kFileRecordSize];
    chapter_info_pack(chapter, bytes);
    dbnode node = 0;
    db_add(catalogue_node_make(root, kNodeChapters), 1, nullptr, 0, &node);
    db_set_attr(node, FIELD_RECORD, bytes, kChapterInfoSize);

    const dbnode abl = catalogue_node(root, kNodeBlocks);
    uint32_t offset = 0;
    for (uint32_t first = 0, b = 0; first < entries; first += kEntriesPerBlock, ++b) {
        const uint32_t count = std::min(kEntriesPerBlock, entries - first);
        dbnode block = 0;
        db_add(abl, b, nullptr, 0, &block);
        BlockInfo info;
        info.offset = offset;
        info.length = count * 900;
        info.count = count;
        offset += info.length;
        block_info_pack(info, bytes);
        db_set_attr(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD, bytes,
                    kBlockInfoSize);
        for (uint32_t e = 0; e < count; ++e) {
            dbnode entry = 0;
            db_add(block, e, nullptr, 0, &entry);
            uint8_t* r = bytes;
            std::fill(r, r + kFileRecordSize, 0);
            const TimeRecord modified = random_time(&rng);
            time_pack(modified, r + FREC_CREATED);
            time_pack(modified, r + FREC_MODIFIED);
            time_pack(random_time(&rng), r + FREC_ACCESSED);
            record_put32(r, FREC_ATTRIBUTES, FATTR_ARCHIVE);
            record_put32(r, FREC_SIZE_LOW, rng() % 200000);
            record_put32(r, FREC_EXTRA, kExtraStreamBytes);
            record_put32(r, FREC_CHECK, rng());
            record_put16(r, FREC_HOST, kHostUnix);
            record_put16(r, FREC_HOST_VERSION, 0x0601);
            record_put16(r, FREC_CODE_PAGE, kCodePageUtf8);
            record_put32(r, 69, 1);
            record_put32(r, 73, 1);
            record_put32(r, FREC_PERMISSIONS, kPermissionsPresent | 0644);
            db_set_attr(entry, FIELD_FILE_RECORD, r, kFileRecordSize);
            char path[64];
            std::snprintf(path, sizeof path, "dir%u\\file%u.txt", b, first + e);
            db_set_attr(entry, FIELD_PATH, path, -1);
        }
    }
    const uint32_t lengths[] = {offset};
    catalogue_set_volume_lengths(root, lengths, 1);
}

struct Result {
    double write = 1e300, read = 1e300;  // best processor seconds
    int32_t header_bytes = 0;
    int64_t built = 0, written = 0, read_back = 0;  // high-water marks
    int failed = 0;                                 // message id of an error
};

Result measure(uint32_t entries) {
    Result result;
    lifecycle_startup();
    for (int pass = 0; pass < kPasses && result.failed == 0; ++pass) {
        const int code = FRAME_GUARD([&] {
            const dbnode root = dbex_new_temp(0);
            build(root, entries);
            if (pass == 0) result.built = virt_high_water();

            double start = cpu_seconds();
            Stream* header = header_write(root);
            const double write = cpu_seconds() - start;
            if (pass == 0) result.written = virt_high_water();
            strm_get_size(header, &result.header_bytes, 0);

            const dbnode back = dbex_new_temp(0);
            start = cpu_seconds();
            header_read(header, result.header_bytes, back);
            const double read = cpu_seconds() - start;
            if (pass == 0) result.read_back = virt_high_water();
            catalogue_check(back, 0xFFFFFFFFu);

            if (write < result.write) result.write = write;
            if (read < result.read) result.read = read;
            strm_close(header, 0);
            db_delete(back);
            db_delete(root);
        });
        if (code != 0) result.failed = error_pending_id();
    }
    lifecycle_shutdown();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::atol(argv[i])));
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    // Start-up warnings (no nux.cfg beside the benchmark) go to standard
    // output: keep them out of the table.
    FILE* report = fdopen(dup(1), "w");
    const int quiet = open("/dev/null", O_WRONLY);
    if (report == nullptr || quiet < 0 || dup2(quiet, 1) < 0) return 2;
    close(quiet);

    std::fprintf(report, "%8s %12s %12s %12s %9s %11s %11s %11s\n", "entries", "write us/e",
                 "read us/e", "header B", "B/entry", "virt built", "virt write", "virt read");
    std::fflush(report);
    int status = 0;
    for (uint32_t entries : sizes) {
        const pid_t child = fork();
        if (child < 0) return 2;
        if (child == 0) {
            const Result r = measure(entries);
            if (r.failed != 0) {
                std::fprintf(report, "%8u stopped with message %d\n", entries, r.failed);
                std::fflush(report);
                _exit(1);
            }
            std::fprintf(report, "%8u %12.2f %12.2f %12d %9.1f %8.1f MB %8.1f MB %8.1f MB\n",
                         entries, r.write * 1e6 / entries, r.read * 1e6 / entries, r.header_bytes,
                         static_cast<double>(r.header_bytes) / entries, megabytes(r.built),
                         megabytes(r.written), megabytes(r.read_back));
            std::fflush(report);
            _exit(0);
        }
        int child_status = 0;
        waitpid(child, &child_status, 0);
        if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) status = 1;
    }
    return status;
}
