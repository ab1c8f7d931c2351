// Writes and reads archives whose blocks are raw bytes, through the archive
// layer alone, inside a whole program run. The first argument is the action;
// the rest is an ordinary command line (command word, switches, archive):
//   write:N:SIZE[:SEED]  opens the archive for writing (a missing one is
//                        created), copies the blocks it has, adds N blocks of
//                        SIZE pseudo-random bytes, each with one file entry,
//                        and closes it (with -jt: closes and tests it)
//   read                 prints the volume lengths and every block's CRC
//   readblock:K          reads block K only and prints how many volume
//                        files were opened
// Environment: ARCHIVE_TOOL_FAULT names a failure point of the writer;
// ARCHIVE_TOOL_BAD_TEST=1 makes the -jt test fail; ARCHIVE_TOOL_FLAGS and
// ARCHIVE_TOOL_VERSION set "AIN" flags and the version needed to update.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "archive/archive.h"
#include "archive/archive_faults.h"
#include "archive/catalogue.h"
#include "archive/volumes.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "fs/file_record.h"
#include "runtime/checksum.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/stream.h"

namespace {

// Writes or reads an archive of generated blocks whose contents can be checked later. main moves
// the action into g_action, since the command callback receives just the remaining arguments;
// command then installs the fault hook and the tester and picks write_action or read_action.
// Writing stores the CRC of each new block in the block's single file entry, and both reading and
// the tester compute it again and compare. Blocks are keyed from 0 without gaps, which the lookup
// relies on.
std::string g_action;

void print(const std::string& text) { out_text(text.c_str()); }

// The result is used as crc32_update returns it, with no final inversion here. Writer and checkers
// share this function, so their values agree.
uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return crc32_update(0xFFFFFFFFu, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// An xorshift generator started from seed and index: the same arguments give the same bytes in
// every run, and blocks of one archive differ through their index. Size does not enter the state,
// so a shorter block is the beginning of a longer one.
std::vector<uint8_t> block_bytes(uint32_t seed, uint32_t index, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    uint64_t state = 0x9E3779B97F4A7C15ull ^ (uint64_t{seed} << 32 | index);
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

BlockInfo block_info_of(dbnode block) {
    uint8_t bytes[kBlockInfoSize];
    if (!catalogue_record_get(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, bytes,
                              sizeof bytes)) {
        NUX_INTERNAL();
    }
    return block_info_unpack(bytes);
}

// Stops at the first missing key: keys 0, 1 and 3 would give two blocks. An archive without a
// block list gives an empty result.
std::vector<dbnode> blocks_of(dbnode root) {
    std::vector<dbnode> blocks;
    const dbnode list = catalogue_node(root, kNodeBlocks);
    if (list == 0) return blocks;
    for (uint32_t k = 0;; ++k) {
        const dbnode block = db_find(list, k, nullptr, 0);
        if (block == 0) break;
        blocks.push_back(block);
    }
    return blocks;
}

// Offset and length are narrowed to int32_t, so both must stay below 2^31. A block of length 0
// touches the stream not at all.
std::vector<uint8_t> read_block(Stream* input, const BlockInfo& info) {
    std::vector<uint8_t> bytes(info.length);
    if (info.length > 0) {
        strm_seek(input, static_cast<int32_t>(info.offset), 0);
        strm_read(input, bytes.data(), static_cast<int32_t>(info.length), STRM_EXACT);
    }
    return bytes;
}

// Looks at entry 0 alone, which is enough because add_block gives a block one entry whose check
// covers all its bytes.
uint32_t entry_check(dbnode block) {
    uint8_t record[kFileRecordSize];
    if (!catalogue_record_get(db_find(block, 0, nullptr, 0), FIELD_FILE_RECORD, record,
                              sizeof record)) {
        NUX_INTERNAL();
    }
    return record_get32(record, FREC_CHECK);
}

// The test of a freshly written archive: every block against its entry.
void test_blocks(Archive* archive) {
    // The presence of the variable decides, not its value.
    const bool bad = getenv("ARCHIVE_TOOL_BAD_TEST") != nullptr;
    for (dbnode block : blocks_of(archive->catalogue)) {
        const uint32_t crc = crc_of(read_block(archive->input, block_info_of(block)));
        // A forced failure strikes at the first block even if its CRC fits; an archive without
        // blocks has nothing to fail on.
        if (bad || crc != entry_check(block)) {
            error_set(0, 3, 1027);
            frame_raise(UNWIND_DAMAGED);
        }
    }
    print("tested\n");
}

// Appends the bytes to the output, then records the block under its number with one entry at key
// 0, where entry_check looks for it.
void add_block(dbnode root, Stream* output, uint32_t number, const std::vector<uint8_t>& bytes,
               uint32_t check) {
    // The size before the write is where the block will begin, so it has to be taken first.
    int32_t offset = 0;
    strm_get_size(output, &offset, 0);
    if (!bytes.empty()) {
        strm_seek(output, offset, 0);
        strm_write(output, bytes.data(), static_cast<int32_t>(bytes.size()), STRM_EXACT);
    }
    dbnode block = 0;
    db_add(catalogue_node_make(root, kNodeBlocks), number, nullptr, 0, &block);
    uint8_t info[kBlockInfoSize];
    block_info_pack(BlockInfo{BLOCK_SOLID, static_cast<uint32_t>(offset),
                              static_cast<uint32_t>(bytes.size()), 1},
                    info);
    db_set_attr(catalogue_node_make(block, kNodeBlockInfo), FIELD_RECORD, info, sizeof info);
    dbnode entry = 0;
    db_add(block, 0, nullptr, 0, &entry);
    // Zeroed first, so the fields not set below are stored as 0.
    uint8_t record[kFileRecordSize] = {};
    record_put32(record, FREC_SIZE_LOW, static_cast<uint32_t>(bytes.size()));
    record_put32(record, FREC_CHECK, check);
    record_put16(record, FREC_HOST, kHostUnix);
    db_set_attr(entry, FIELD_FILE_RECORD, record, sizeof record);
    const std::string path = "data\\block" + std::to_string(number) + ".bin";
    db_set_attr(entry, FIELD_PATH, path.c_str(), -1);
}

// The commands listed work on what an archive already holds, so a missing archive is not created
// for them.
int open_mode() {
    switch (command_code()) {
        case CMD_DELETE:
        case CMD_DELETE_ALL:
        case CMD_DELETE_CHAPTERS:
        case CMD_COMMENT:
        case CMD_COPY:
            return ARCHIVE_WRITE | ARCHIVE_MUST_EXIST;
        default:
            return ARCHIVE_WRITE;
    }
}

void write_action(uint32_t count, uint32_t size, uint32_t seed) {
    Archive archive;
    archive_open(cmdln_archive(), switch_settings().output.get(), open_mode(), &archive);
    // The blocks of the old archive move to the new one unchanged.
    const std::vector<dbnode> old_blocks = blocks_of(archive.catalogue);
    // Counts the old blocks first and then numbers the new ones: with 2 old blocks and a count of
    // 3, the new ones are 2, 3 and 4. The number also feeds block_bytes and the entry's path.
    uint32_t number = 0;
    for (dbnode block : old_blocks) {
        // Must be read before the record is rewritten below, as its offset still refers to the old
        // archive.
        BlockInfo info = block_info_of(block);
        const std::vector<uint8_t> bytes = read_block(archive.input, info);
        int32_t offset = 0;
        strm_get_size(archive.output, &offset, 0);
        if (!bytes.empty()) {
            strm_seek(archive.output, offset, 0);
            strm_write(archive.output, bytes.data(), static_cast<int32_t>(bytes.size()), STRM_EXACT);
        }
        // Only the position changes in the copy; type, length and entry count are packed back as
        // they were.
        info.offset = static_cast<uint32_t>(offset);
        uint8_t packed[kBlockInfoSize];
        block_info_pack(info, packed);
        db_set_attr(catalogue_node(block, kNodeBlockInfo), FIELD_RECORD, packed, sizeof packed);
        ++number;
    }
    for (uint32_t i = 0; i < count; ++i, ++number) {
        const std::vector<uint8_t> bytes = block_bytes(seed, number, size);
        add_block(archive.catalogue, archive.output, number, bytes, crc_of(bytes));
    }
    ArchiveInfo info = catalogue_archive_info(archive.catalogue);
    // Base 0 lets the variable be decimal, octal or hexadecimal: "16", "020" and "0x10" all give
    // 16. When it is unset the archive keeps its flags.
    if (const char* flags = getenv("ARCHIVE_TOOL_FLAGS")) info.flags = strtoul(flags, nullptr, 0);
    if (const char* version = getenv("ARCHIVE_TOOL_VERSION")) {
        info.version_update = static_cast<uint16_t>(strtoul(version, nullptr, 0));
    }
    catalogue_set_archive_info(archive.catalogue, info);
    if (switch_settings().test_temp) {
        archive_close_and_test(&archive);
    } else {
        archive_close(&archive);
    }
    print("written\n");
}

// A negative number selects every block. A number past the last block prints no block line, but
// the volume lengths and the open count still appear.
void read_action(int only) {
    Archive archive;
    archive_open(cmdln_archive(), nullptr, ARCHIVE_MUST_EXIST, &archive);
    std::vector<uint32_t> lengths(kVolumeMaxNumber + 1);
    int count = 0;
    catalogue_volume_lengths(archive.catalogue, lengths.data(), kVolumeMaxNumber + 1, &count);
    std::string line = "volumes";
    for (int i = 0; i < count; ++i) line += " " + std::to_string(lengths[i]);
    print(line + "\n");
    const std::vector<dbnode> blocks = blocks_of(archive.catalogue);
    for (size_t k = 0; k < blocks.size(); ++k) {
        // Skipped before any data is read, so the open count printed at the end reflects the
        // chosen block alone, plus what opening the archive needed.
        if (only >= 0 && static_cast<int>(k) != only) continue;
        const BlockInfo info = block_info_of(blocks[k]);
        const uint32_t crc = crc_of(read_block(archive.input, info));
        char text[96];
        // A mismatch is reported as BAD in the output and does not stop the run, so the remaining
        // blocks are still listed.
        snprintf(text, sizeof text, "block %zu %u %u %08x %s\n", k, info.offset, info.length, crc,
                 crc == entry_check(blocks[k]) ? "ok" : "BAD");
        print(text);
    }
    print("opened " + std::to_string(archive_volumes_opened()) + "\n");
    archive_close(&archive);
}

// True at the point whose name equals the variable exactly; with the variable unset no point
// fails.
bool fault_hook(const char* point) {
    const char* wanted = getenv("ARCHIVE_TOOL_FAULT");
    return wanted != nullptr && strcmp(wanted, point) == 0;
}

void command(int argc, char** argv) {
    cmdline_read(argc, argv);
    // Hook and tester are set before the action runs, because the archive calls made by
    // write_action may use them.
    archive_set_fault_hook(fault_hook);
    archive_set_tester(test_blocks);
    ScopeGuard scope;
    if (g_action.rfind("write:", 0) == 0) {
        unsigned count = 0, size = 0, seed = 1;
        // Fields missing from the action keep their starting values: "write:3:100" gives count 3,
        // size 100 and seed 1.
        sscanf(g_action.c_str(), "write:%u:%u:%u", &count, &size, &seed);
        write_action(count, size, seed);
    } else if (g_action == "read") {
        read_action(-1);
    } else if (g_action.rfind("readblock:", 0) == 0) {
        read_action(atoi(g_action.c_str() + 10));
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
    // The program name now sits in the action's old place, so "tool read x arc" is passed on as
    // "tool x arc" with a count of 3.
    return nux_run(command, argc - 1, argv + 1);
}
