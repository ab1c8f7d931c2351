// Builds archives with real solid and version blocks from real files, through
// the archive and block layers inside a whole program run, so that the
// reading commands can be tested on archives of any shape, hostile ones too.
//   archive_maker SCRIPT a ARCHIVE [-jt]
// With -jt each section ends by closing and testing the archive.
// SCRIPT holds one instruction per line, fields separated by tabs; stored
// paths use "\" separators and %XX for any byte:
//   file SOURCE STORED   a new entry from the file or directory SOURCE,
//                        stored as STORED in the current chapter; when an
//                        entry of that path reaches the current chapter from
//                        an earlier one, the new entry becomes its newer
//                        version (a version block when both are small)
//   block                later new entries go to another solid block
//   chapter              a new chapter; every entry of the one before is
//                        carried into it
//   commit               closes the archive and opens it again: the
//                        instructions after it update it
// Changes made to the catalogue after the blocks are written (the entries of
// that path; applied when the section ends):
//   size STORED DELTA    the recorded size grows by DELTA (may be negative)
//   check STORED         the recorded event check no longer fits the data
//   mode STORED OCTAL    the stored permission bits
//   attributes STORED HEX   the attribute bits; permission bits removed
//   extract-version HEX  "AIN" VersionToExtract
//   rawblock TYPE SIZE   a block of type TYPE with SIZE bytes and no entries
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "archive/blocks.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "commands/extract.h"
#include "fs/directory.h"
#include "fs/file_record.h"
#include "memory/darray.h"
#include "memory/record_db_ext.h"
#include "platform/fs_info.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "stream/stream.h"
#include "ui/notify.h"

namespace {

std::string g_script;

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find('\t', start);
        fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string stored_of(dbnode entry) {
    ScopeGuard scope;
    const char* path = dbex_attr_string(entry, FIELD_PATH);
    return path != nullptr ? path : "";
}

// Calls `visit` for every entry of every block of "ABL".
void each_entry(dbnode catalogue, const std::function<void(dbnode)>& visit) {
    const dbnode blocks = catalogue_node(catalogue, kNodeBlocks);
    for (uint32_t k = 0; blocks != 0; ++k) {
        const dbnode block = db_find(blocks, k, nullptr, 0);
        if (block == 0) break;
        const BlockInfo info = block_info_read(block);
        for (uint32_t i = 0; i < info.count; ++i) visit(block_entry(block, i));
    }
}

void change_records(dbnode catalogue, const std::string& stored,
                    const std::function<void(uint8_t*)>& change) {
    each_entry(catalogue, [&](dbnode entry) {
        if (stored_of(entry) != stored) return;
        uint8_t record[kFileRecordSize];
        entry_record(entry, record);
        change(record);
        entry_set_record(entry, record);
    });
}

// One section of the script: an archive opened, changed and closed.
class Section {
  public:
    explicit Section(const char* name) {
        archive_open(name, nullptr, ARCHIVE_WRITE, &archive_);
        chapter_ = chapter_current(archive_.catalogue, false, false);
        holder_ = dbex_new_temp(0);
        groups_.push_back(darray_create(sizeof(dbnode), 0));
    }

    void run(const std::vector<std::string>& f) {
        const std::string& op = f[0];
        if (op == "file") {
            add_file(f.at(1), unescape(f.at(2)));
        } else if (op == "block") {
            groups_.push_back(darray_create(sizeof(dbnode), 0));
        } else if (op == "chapter") {
            new_chapter();
        } else {
            later_.push_back(f);
        }
    }

    void finish() {
        note_mode_updating(true, 0);
        blocks_begin(&archive_);
        uint32_t target = 0;
        for (uint32_t k = 0;; ++k) {
            const dbnode block =
                db_find(catalogue_node(archive_.catalogue, kNodeBlocks), k, nullptr, 0);
            if (block == 0) break;
            target += blocks_rewrite(&archive_, block, target);
        }
        for (darray group : groups_) {
            if (darray_count(group) > 0) {
                target += block_write_new(&archive_, group, 0, darray_count(group), target);
            }
            darray_free(group);
        }
        blocks_finish(&archive_);
        note_close();
        note_mode_updating(false, 0);
        for (const std::vector<std::string>& f : later_) change(f, &target);
        db_delete(holder_);
        if (switch_settings().test_temp) {
            archive_close_and_test(&archive_);
        } else {
            archive_close(&archive_);
        }
    }

  private:
    void add_file(const std::string& source, const std::string& stored) {
        FsInfo info;
        if (plat_fs_info(source.c_str(), &info) != 0) NUX_INTERNAL();
        uint8_t record[kFileRecordSize];
        dir_fill_record(source.c_str(), info, record);
        record_put32(record, FREC_FIRST_CHAPTER, chapter_);
        record_put32(record, FREC_LAST_CHAPTER, chapter_);

        dbnode entry = 0;
        dbnode older = 0;
        each_entry(archive_.catalogue, [&](dbnode old) {
            uint8_t old_record[kFileRecordSize];
            entry_record(old, old_record);
            const ChapterRange range = chapter_entry_range(old_record);
            if (older == 0 && stored_of(old) == stored && range.last == chapter_ &&
                range.first < chapter_) {
                older = old;
            }
        });
        if (older != 0 && chapter_fit_range(archive_.catalogue, older, true)) {
            db_add(older, kNodeReplacement, nullptr, 0, &entry);
        } else {
            darray group = groups_.back();
            db_add(holder_, next_key_++, nullptr, 0, &entry);
            darray_write(group, &entry, darray_count(group), 1);
        }
        db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
        db_set_attr(entry, FIELD_PATH, stored.c_str(), -1);
        db_set_attr(entry, FIELD_SOURCE_PATH, source.c_str(), -1);
    }

    void new_chapter() {
        const uint32_t before = chapter_;
        chapter_ = chapter_current(archive_.catalogue, true, false);
        each_entry(archive_.catalogue, [&](dbnode entry) {
            uint8_t record[kFileRecordSize];
            entry_record(entry, record);
            if (record_get32(record, FREC_LAST_CHAPTER) != before) return;
            record_put32(record, FREC_LAST_CHAPTER, chapter_);
            entry_set_record(entry, record);
        });
    }

    void change(const std::vector<std::string>& f, uint32_t* target) {
        const std::string& op = f[0];
        if (op == "size") {
            const long long delta = strtoll(f.at(2).c_str(), nullptr, 10);
            change_records(archive_.catalogue, unescape(f.at(1)), [&](uint8_t* r) {
                const uint64_t size = (uint64_t{record_get32(r, FREC_SIZE_HIGH)} << 32 |
                                       record_get32(r, FREC_SIZE_LOW)) +
                                      delta;
                record_put32(r, FREC_SIZE_LOW, static_cast<uint32_t>(size));
                record_put32(r, FREC_SIZE_HIGH, static_cast<uint32_t>(size >> 32));
            });
        } else if (op == "check") {
            change_records(archive_.catalogue, unescape(f.at(1)), [](uint8_t* r) {
                record_put32(r, FREC_CHECK, record_get32(r, FREC_CHECK) ^ 0x5A5A5A5Au);
            });
        } else if (op == "mode") {
            const uint32_t mode = static_cast<uint32_t>(strtoul(f.at(2).c_str(), nullptr, 8));
            change_records(archive_.catalogue, unescape(f.at(1)), [&](uint8_t* r) {
                record_put32(r, FREC_PERMISSIONS, kPermissionsPresent | mode);
            });
        } else if (op == "attributes") {
            const uint32_t bits = static_cast<uint32_t>(strtoul(f.at(2).c_str(), nullptr, 16));
            change_records(archive_.catalogue, unescape(f.at(1)), [&](uint8_t* r) {
                record_put32(r, FREC_ATTRIBUTES, bits);
                record_put32(r, FREC_PERMISSIONS, 0);
            });
        } else if (op == "extract-version") {
            ArchiveInfo info = catalogue_archive_info(archive_.catalogue);
            info.version_extract = static_cast<uint16_t>(strtoul(f.at(1).c_str(), nullptr, 16));
            catalogue_set_archive_info(archive_.catalogue, info);
        } else if (op == "rawblock") {
            raw_block(static_cast<uint16_t>(strtoul(f.at(1).c_str(), nullptr, 10)),
                      static_cast<uint32_t>(strtoul(f.at(2).c_str(), nullptr, 10)), (*target)++);
        } else {
            NUX_INTERNAL();
        }
    }

    void raw_block(uint16_t type, uint32_t size, uint32_t number) {
        int32_t offset = 0;
        strm_get_size(archive_.output, &offset, 0);
        const std::vector<uint8_t> bytes(size, 0xA5);
        if (size > 0) {
            strm_seek(archive_.output, offset, 0);
            strm_write(archive_.output, bytes.data(), static_cast<int32_t>(size), STRM_EXACT);
        }
        dbnode block = 0;
        db_add(catalogue_node_make(archive_.catalogue, kNodeBlocks), number, nullptr, 0, &block);
        block_info_write(block, BlockInfo{type, static_cast<uint32_t>(offset), size, 0});
    }

    Archive archive_;
    uint32_t chapter_ = 0;
    dbnode holder_ = 0;
    uint32_t next_key_ = 0;
    std::vector<darray> groups_;
    std::vector<std::vector<std::string>> later_;
};

void command(int argc, char** argv) {
    cmdline_read(argc, argv);
    archive_set_tester(extract_test_new_archive);
    ScopeGuard scope;
    std::ifstream in(g_script);
    if (!in) NUX_INTERNAL();
    std::vector<std::vector<std::vector<std::string>>> sections(1);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line == "commit") {
            sections.emplace_back();
        } else {
            sections.back().push_back(split(line));
        }
    }
    for (const auto& lines : sections) {
        Section section(cmdln_archive());
        for (const auto& fields : lines) section.run(fields);
        section.finish();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 7;
    g_script = argv[1];
    // The command line proper starts after the script.
    argv[1] = argv[0];
    return nux_run(command, argc - 1, argv + 1);
}
