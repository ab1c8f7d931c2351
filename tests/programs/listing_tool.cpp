// Builds an archive whose catalogue is described line by line in a text
// file, through the archive layer inside a whole program run:
//   listing_tool DESCRIPTION a ARCHIVE
// The archive is created anew. Each line of the description is a word and
// key=value pairs (blank lines and lines starting with "#" are skipped):
//   archive created=T modified=T flags=N list=N extract=N update=N comment=S
//   chapter NUMBER created=T modified=T flags=N comment=S
//   block type=N length=N       (N bytes of block data; the entries below)
//   entry path=S size=N high=N attr=N host=N chapters=F-L created=T
//         modified=T accessed=T comment=S
// T is YYYY-MM-DDThh:mm:ss with an optional .TTTTTTT (100-ns ticks); in S,
// %HH stands for the byte HH (%20 a blank). Omitted times are
// 2024-05-06T10:20:30, an entry's chapters 1-1, its host 5, everything else 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/archive.h"
#include "archive/catalogue.h"
#include "cli/command_line.h"
#include "fs/file_record.h"
#include "memory/record_db.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "stream/stream.h"

namespace {

// Set by main before the run starts and read in command, whose arguments no longer contain the
// description's name.
std::string g_description;

using Fields = std::map<std::string, std::string>;

// Turns each %HH into one byte and copies everything else. "a%20b" becomes "a b": at the percent
// sign the two digits are read, i moves on by 2 and the loop adds the third step. A percent sign
// with fewer than two characters after it is copied as it stands, and stoi throws if what follows
// is not a hex number.
std::string decode(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Base 0 lets the description use C notation: "0x20" is 32 and "010" is octal 8. A missing key
// gives the fallback, while text that is not a number makes stoul throw.
uint32_t number(const Fields& fields, const std::string& key, uint32_t fallback = 0) {
    const auto it = fields.find(key);
    return it == fields.end() ? fallback
                              : static_cast<uint32_t>(std::stoul(it->second, nullptr, 0));
}

TimeRecord time_of(const Fields& fields, const std::string& key) {
    const auto it = fields.find(key);
    const std::string text = it == fields.end() ? "2024-05-06T10:20:30" : it->second;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ticks = 0;
    // Six converted values are enough because the ticks are optional and stay 0 when absent. The
    // digits after the point are read as a whole number, not as a fraction: ".5000000" is half a
    // second, but ".5" is only 5 ticks. A date without a time converts three values and ends in
    // the internal error.
    if (sscanf(text.c_str(), "%u-%u-%uT%u:%u:%u.%u", &year, &month, &day, &hour, &minute, &second,
               &ticks) < 6) {
        NUX_INTERNAL();
    }
    TimeRecord t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    t.ticks = ticks;
    return t;
}

void set_comment(dbnode node, const Fields& fields) {
    const auto it = fields.find("comment");
    if (it == fields.end()) return;
    const std::string text = decode(it->second);
    // The length is passed explicitly, so a zero byte written as %00 does not cut the comment
    // short.
    db_set_attr(node, FIELD_COMMENT, text.data(), static_cast<int>(text.size()));
}

struct Line {
    std::string word;
    std::string argument;  // the chapter number
    Fields fields;
};

std::vector<Line> read_description(const std::string& name) {
    std::ifstream in(name);
    if (!in) NUX_INTERNAL();
    std::vector<Line> lines;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        Line line;
        // Extraction skips leading blanks, so an indented "#" line counts as a comment too, and a
        // line of blanks yields no word.
        if (!(words >> line.word) || line.word[0] == '#') continue;
        std::string word;
        while (words >> word) {
            // Only the first equals sign splits, so a value may contain more of them. Blanks
            // separate words, which is why a value has to write them as %20. When a key is
            // repeated, the last one wins.
            const size_t equals = word.find('=');
            if (equals == std::string::npos) {
                line.argument = word;
            } else {
                line.fields[word.substr(0, equals)] = word.substr(equals + 1);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

void set_archive(dbnode root, const Fields& fields) {
    // Starts from the information already in the catalogue, so members not assigned below keep
    // their values. Times and flags are overwritten even when the description omits them.
    ArchiveInfo info = catalogue_archive_info(root);
    info.created = time_of(fields, "created");
    info.modified = time_of(fields, "modified");
    info.flags = number(fields, "flags");
    // The three version fields fall back to kVersionNewArchive, not to 0.
    info.version_list = static_cast<uint16_t>(number(fields, "list", kVersionNewArchive));
    info.version_extract = static_cast<uint16_t>(number(fields, "extract", kVersionNewArchive));
    info.version_update = static_cast<uint16_t>(number(fields, "update", kVersionNewArchive));
    catalogue_set_archive_info(root, info);
    set_comment(catalogue_node(root, kNodeArchiveInfo), fields);
}

void add_chapter(dbnode root, const Line& line) {
    ChapterInfo info;
    info.created = time_of(line.fields, "created");
    info.modified = time_of(line.fields, "modified");
    info.flags = number(line.fields, "flags");
    dbnode chapter = 0;
    // The chapter number becomes the key of the new node. It is parsed as decimal, unlike the
    // values read by number(), and a chapter line without a number makes stoul throw.
    db_add(catalogue_node_make(root, kNodeChapters),
           static_cast<uint32_t>(std::stoul(line.argument)), nullptr, 0, &chapter);
    uint8_t bytes[kChapterInfoSize];
    chapter_info_pack(info, bytes);
    db_set_attr(chapter, FIELD_RECORD, bytes, sizeof bytes);
    set_comment(chapter, line.fields);
}

// A block with `length` bytes of data at the end of the logical stream.
dbnode add_block(dbnode root, Stream* output, uint32_t index, const Fields& fields) {
    const uint32_t length = number(fields, "length");
    int32_t offset = 0;
    // The size before writing is where this block's data will start. After a block of 100 bytes at
    // offset S, the next one gets S + 100. A block of length 0 writes nothing but still records
    // its offset.
    strm_get_size(output, &offset, 0);
    if (length > 0) {
        const std::vector<uint8_t> bytes(length, static_cast<uint8_t>(0xA5));
        strm_seek(output, offset, 0);
        strm_write(output, bytes.data(), static_cast<int32_t>(length), STRM_EXACT);
    }
    dbnode block = 0;
    db_add(catalogue_node_make(root, kNodeBlocks), index, nullptr, 0, &block);
    uint8_t info[kBlockInfoSize];
    // The last member, the entry count, is 0 for now; set_block_count fills it in once the block's
    // entries have been added.
    block_info_pack(BlockInfo{static_cast<uint16_t>(number(fields, "type", BLOCK_SOLID)),
                              static_cast<uint32_t>(offset), length, 0},
                    info);
    db_set_attr(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD, info, sizeof info);
    return block;
}

void add_entry(dbnode block, uint32_t index, const Fields& fields) {
    dbnode entry = 0;
    db_add(block, index, nullptr, 0, &entry);
    // Zeroed first, so that every part of the record not written below is 0 and not stack
    // contents.
    uint8_t record[kFileRecordSize] = {};
    time_pack(time_of(fields, "created"), record + FREC_CREATED);
    time_pack(time_of(fields, "modified"), record + FREC_MODIFIED);
    time_pack(time_of(fields, "accessed"), record + FREC_ACCESSED);
    record_put32(record, FREC_ATTRIBUTES, number(fields, "attr"));
    record_put32(record, FREC_SIZE_LOW, number(fields, "size"));
    record_put32(record, FREC_SIZE_HIGH, number(fields, "high"));
    record_put16(record, FREC_HOST, static_cast<uint16_t>(number(fields, "host", kHostUnix)));
    unsigned first = 1, last = 1;
    const auto chapters = fields.find("chapters");
    // "chapters=2-5" gives first 2 and last 5; without the key both stay 1.
    if (chapters != fields.end()) sscanf(chapters->second.c_str(), "%u-%u", &first, &last);
    record_put32(record, FREC_FIRST_CHAPTER, first);
    record_put32(record, FREC_LAST_CHAPTER, last);
    db_set_attr(entry, FIELD_FILE_RECORD, record, sizeof record);
    // The path is the one key an entry cannot omit: at() throws when it is missing.
    const std::string path = decode(fields.at("path"));
    db_set_attr(entry, FIELD_PATH, path.c_str(), -1);
    set_comment(entry, fields);
}

// The entry count of a block's information record.
void set_block_count(dbnode block, uint32_t count) {
    uint8_t bytes[kBlockInfoSize];
    // Reads the record back and changes only the count, so the type, offset and length stored by
    // add_block survive.
    catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes, sizeof bytes);
    BlockInfo info = block_info_unpack(bytes);
    info.count = count;
    block_info_pack(info, bytes);
    db_set_attr(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes, sizeof bytes);
}

void command(int argc, char** argv) {
    cmdline_read(argc, argv);
    ScopeGuard scope;
    // The whole description is read before the archive is opened, so an unreadable one ends the
    // run before anything is created.
    const std::vector<Line> lines = read_description(g_description);
    Archive archive;
    archive_open(cmdln_archive(), nullptr, ARCHIVE_WRITE, &archive);
    // 0 means that no block has been started yet.
    dbnode block = 0;
    uint32_t blocks = 0, entries = 0;
    for (const Line& line : lines) {
        if (line.word == "archive") {
            set_archive(archive.catalogue, line.fields);
        } else if (line.word == "chapter") {
            add_chapter(archive.catalogue, line);
        } else if (line.word == "block") {
            // A block's entry count is known only when the next block begins or the description
            // ends, so the previous block is completed here and the last one after the loop.
            if (block != 0) set_block_count(block, entries);
            // Blocks are numbered from 0 across the archive, entries from 0 again within each
            // block.
            block = add_block(archive.catalogue, archive.output, blocks++, line.fields);
            entries = 0;
        } else if (line.word == "entry" && block != 0) {
            add_entry(block, entries++, line.fields);
        } else {
            // Reached by an unknown word and also by an entry line that comes before the first
            // block.
            NUX_INTERNAL();
        }
    }
    if (block != 0) set_block_count(block, entries);
    archive_close(&archive);
    // Printed only after the close has returned, so an error raised while closing leaves this line
    // out.
    out_text("built\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 7;
    // The name has to be copied before the next statement overwrites its slot.
    g_description = argv[1];
    // The command line proper starts after the description.
    argv[1] = argv[0];
    // With "tool desc a x", the shift leaves "tool a x" and a count of 3, so the program name is
    // still the first argument.
    return nux_run(command, argc - 1, argv + 1);
}
