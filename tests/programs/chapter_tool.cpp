// Builds archives with chapters and file entries and runs the chapter steps
// of the commands on them, through the archive layer inside a whole program
// run. The first argument is the action; the rest is an ordinary command line
// (command word, switches, archive, file arguments):
//   build:CHAPTERS/ENTRIES[/FLAGS]  writes the archive anew (a missing one
//       is created). CHAPTERS is a comma list of chapter numbers, each
//       followed by L (locked) and C (comment "Comment of chapter N");
//       chapter N is created 2024-01-D 08:00:00 and modified 2024-03-D
//       09:15:30, D = N for N up to 28. ENTRIES is a comma list of
//       PATH=FIRST-LAST, the entries of one solid block without data. FLAGS
//       are the archive flags. The archive's own dates are fixed too.
//   update   opens for writing, takes the current chapter (a new one for ac)
//            and touches it, applies the lock switches, closes
//   dc       opens for writing, deletes the chapters of the arguments, closes
//   select   opens read-only and prints the -jb selection and its entries
//   dump     opens read-only and prints the archive flags, the chapters and
//            the entries
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/archive.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "fs/file_record.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "ui/format.h"

namespace {

std::string g_action;

void print(const std::string& text) {
    out_text(text.c_str());
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

TimeRecord fixed_time(int month, int day, int hour, int minute, int second) {
    TimeRecord t;
    t.year = 2024;
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    return t;
}

void clear_children(dbnode node) {
    for (;;) {
        db_iter_start(node);
        const dbnode child = db_iter_next(node);
        if (child == 0) return;
        db_delete(child);
    }
}

void build_chapters(dbnode root, const std::string& list) {
    const dbnode cin = catalogue_node_make(root, kNodeChapters);
    clear_children(cin);
    for (const std::string& item : split(list, ',')) {
        const uint32_t number = static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 10));
        const int day = static_cast<int>((number - 1) % 28 + 1);
        ChapterInfo info;
        info.created = fixed_time(1, day, 8, 0, 0);
        info.modified = fixed_time(3, day, 9, 15, 30);
        if (item.find('L') != std::string::npos) info.flags = CHAPTER_LOCKED;
        dbnode chapter = 0;
        db_add(cin, number, nullptr, 0, &chapter);
        uint8_t bytes[kChapterInfoSize];
        chapter_info_pack(info, bytes);
        db_set_attr(chapter, FIELD_RECORD, bytes, sizeof bytes);
        if (item.find('C') != std::string::npos) {
            const std::string comment = "Comment of chapter " + std::to_string(number);
            db_set_attr(chapter, FIELD_COMMENT, comment.data(), static_cast<int>(comment.size()));
        }
    }
}

void build_entries(dbnode root, const std::string& list) {
    const dbnode abl = catalogue_node_make(root, kNodeBlocks);
    clear_children(abl);
    const std::vector<std::string> entries = split(list, ',');
    if (entries.empty()) return;
    dbnode block = 0;
    db_add(abl, 0, nullptr, 0, &block);
    uint8_t info[kBlockInfoSize];
    block_info_pack(BlockInfo{BLOCK_SOLID, 0, 0, static_cast<uint32_t>(entries.size())}, info);
    db_set_attr(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD, info, sizeof info);
    uint32_t number = 0;
    for (const std::string& item : entries) {
        const size_t equals = item.find('=');
        const std::string path = item.substr(0, equals);
        unsigned first = 0, last = 0;
        sscanf(item.c_str() + equals + 1, "%u-%u", &first, &last);
        dbnode entry = 0;
        db_add(block, number++, nullptr, 0, &entry);
        uint8_t record[kFileRecordSize] = {};
        record_put16(record, FREC_HOST, kHostUnix);
        record_put32(record, FREC_FIRST_CHAPTER, first);
        record_put32(record, FREC_LAST_CHAPTER, last);
        db_set_attr(entry, FIELD_FILE_RECORD, record, sizeof record);
        db_set_attr(entry, FIELD_PATH, path.c_str(), -1);
    }
}

void build_action(const std::string& description) {
    std::vector<std::string> parts = split(description, '/');
    parts.resize(3);
    Archive archive;
    archive_open(cmdln_archive(), nullptr, ARCHIVE_WRITE, &archive);
    build_chapters(archive.catalogue, parts[0]);
    build_entries(archive.catalogue, parts[1]);
    ArchiveInfo info = catalogue_archive_info(archive.catalogue);
    info.flags = static_cast<uint32_t>(strtoul(parts[2].c_str(), nullptr, 0));
    info.created = fixed_time(1, 1, 7, 0, 0);
    info.modified = fixed_time(4, 1, 7, 30, 0);
    catalogue_set_archive_info(archive.catalogue, info);
    archive_close(&archive);
    print("built\n");
}

int write_mode() {
    return command_code() == CMD_DELETE_CHAPTERS ? ARCHIVE_WRITE | ARCHIVE_MUST_EXIST
                                                 : ARCHIVE_WRITE;
}

void update_action() {
    Archive archive;
    archive_open(cmdln_archive(), nullptr, write_mode(), &archive);
    bool created = false;
    const uint32_t chapter =
        chapter_current(archive.catalogue, command_code() == CMD_ADD_CHAPTER, true, &created);
    print((created ? "new chapter " : "chapter ") + std::to_string(chapter) + "\n");
    chapter_apply_locks(archive.catalogue);
    archive_close(&archive);
}

void dc_action() {
    Archive archive;
    archive_open(cmdln_archive(), nullptr, write_mode(), &archive);
    long dropped = 0;
    const long deleted = chapter_delete(archive.catalogue, &dropped);
    print("deleted " + std::to_string(deleted) + " dropped " + std::to_string(dropped) + "\n");
    archive_close(&archive);
}

// Calls `visit` with the path and record of every entry, in block order.
template <class Visit>
void each_entry(dbnode root, Visit visit) {
    const dbnode abl = catalogue_node(root, kNodeBlocks);
    for (uint32_t k = 0; abl != 0; ++k) {
        const dbnode block = db_find(abl, k, nullptr, 0);
        if (block == 0) break;
        for (uint32_t i = 0;; ++i) {
            const dbnode entry = db_find(block, i, nullptr, 0);
            if (entry == 0) break;
            uint8_t record[kFileRecordSize];
            char path[400] = {};
            int length = sizeof path - 1;
            catalogue_record_get(entry, FIELD_FILE_RECORD, record, sizeof record);
            db_get_attr(entry, FIELD_PATH, path, &length);
            visit(std::string(path), record);
        }
    }
}

std::string range_text(const uint8_t* record) {
    return std::to_string(record_get32(record, FREC_FIRST_CHAPTER)) + "-" +
           std::to_string(record_get32(record, FREC_LAST_CHAPTER));
}

void select_action() {
    Archive archive;
    archive_open(cmdln_archive(), nullptr, ARCHIVE_MUST_EXIST, &archive);
    const ChapterRange selected = chapter_range_select(archive.catalogue);
    print("selected " + std::to_string(selected.first) + "-" + std::to_string(selected.last) +
          "\n");
    each_entry(archive.catalogue, [&](const std::string& path, const uint8_t* record) {
        if (chapter_range_overlaps(selected, chapter_entry_range(record)))
            print("  " + path + "\n");
    });
    archive_close(&archive);
}

void dump_action() {
    Archive archive;
    archive_open(cmdln_archive(), nullptr, ARCHIVE_MUST_EXIST, &archive);
    const ArchiveInfo info = catalogue_archive_info(archive.catalogue);
    print("archive flags " + std::to_string(info.flags) + "\n");
    const dbnode cin = catalogue_node(archive.catalogue, kNodeChapters);
    for (uint32_t n = 1; cin != 0 && n <= 64; ++n) {
        const dbnode chapter = db_find(cin, n, nullptr, 0);
        if (chapter == 0) continue;
        uint8_t bytes[kChapterInfoSize];
        catalogue_record_get(chapter, FIELD_RECORD, bytes, sizeof bytes);
        const ChapterInfo c = chapter_info_unpack(bytes);
        ScopeGuard scope;
        print("chapter " + std::to_string(n) + " flags " + std::to_string(c.flags) + " modified " +
              format_datetime(c.modified) + "\n");
    }
    each_entry(archive.catalogue, [&](const std::string& path, const uint8_t* record) {
        print("entry " + path + " " + range_text(record) + " flags " +
              std::to_string(record[FREC_FLAGS]) + "\n");
    });
    archive_close(&archive);
}

void command(int argc, char** argv) {
    cmdline_read(argc, argv);
    ScopeGuard scope;
    if (g_action.rfind("build:", 0) == 0) {
        build_action(g_action.substr(6));
    } else if (g_action == "update") {
        update_action();
    } else if (g_action == "dc") {
        dc_action();
    } else if (g_action == "select") {
        select_action();
    } else if (g_action == "dump") {
        dump_action();
    } else {
        NUX_INTERNAL();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 7;
    g_action = argv[1];
    // The command line proper starts after the action.
    argv[1] = argv[0];
    return nux_run(command, argc - 1, argv + 1);
}
