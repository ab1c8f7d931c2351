// Archives on disk, written and read through the archive layer by the
// archive_tool program: the volume files and their records, reading back,
// hostile and broken archives, and replacing an archive safely.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs archive_tool as a separate process in a temporary directory and judges it from outside, by
// exit code, printed text and the files it leaves. raw_volume gives a second opinion on written
// volumes: it decodes the leading 64-byte record and recomputes its checksum with the helpers
// here. Faults, a lock flag and a version number reach the tool through environment variables.
// Several tests that expect a refused or failed update compare the archive's bytes before and
// after and look for leftover temporary files.
RunResult tool(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
    return run_program(test_program_path("archive_tool"), args, std::move(options), dir.path());
}

// The bitwise form of the reflected CRC-32, without the final inversion, so results are the
// complement of the usual ones: "123456789" gives 0x340BC6D9, not 0xCBF43926. 0u - (crc & 1) is
// all ones or zero and so selects the polynomial without a branch.
uint32_t crc32_plain(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

// Little-endian. Each char passes through uint8_t first, because a signed char of 0x80 or more
// would spread its sign over the higher bytes; the top byte is widened to uint32_t so that the
// shift by 24 stays unsigned. The caller must make sure that at + 3 lies inside the string.
uint32_t get32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}
uint16_t get16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The volume record at the start of a volume file, read by the format alone.
struct RawVolume {
    bool valid = false;
    int32_t position = 0;
    uint32_t length = 0;
    uint32_t identifier = 0;
    uint16_t number = 0;
    uint16_t flags = 0;
    uint32_t header_offset = 0;
    uint32_t header_check = 0;
};

// A file shorter than one record comes back invalid with all fields 0. With 64 bytes or more the
// fields are filled in even when the check fails, so they mean something only once valid has been
// tested.
RawVolume raw_volume(const std::string& file) {
    RawVolume v;
    if (file.size() < 64) return v;
    std::string record = file.substr(0, 64);
    const uint32_t stored = get32(record, 0);
    // The stored checksum was taken with its own four bytes at zero, so they are cleared before
    // summing.
    memset(record.data(), 0, 4);
    const uint32_t c = crc32_plain(reinterpret_cast<const uint8_t*>(record.data()), 64);
    // Rotates the sum left by 21 bits, so that a sum of 1 is stored as 0x00200000.
    const uint32_t rotated = c << 21 | c >> 11;
    // The marker ends in a zero byte, so its length is given explicitly; a plain C string would
    // lose that byte. Byte 12 is the record type, 0 for a volume record.
    v.valid = stored == rotated && record.compare(14, 6, std::string("\x1aNux\x1b\0", 6)) == 0 &&
              record[12] == 0;
    v.position = static_cast<int32_t>(get32(record, 4));
    v.length = get32(record, 8);
    v.identifier = get32(record, 24);
    v.number = get16(record, 28);
    v.flags = get16(record, 30);
    v.header_offset = get32(record, 32);
    v.header_check = get32(record, 36);
    return v;
}

// An anchor record of any type, built by the format alone.
std::string anchor_bytes(uint8_t type, const std::string& payload) {
    std::string record(64, '\0');
    record[12] = static_cast<char>(type);
    record.replace(14, 6, std::string("\x1aNux\x1b\0", 6));
    // The payload starts at byte 24 and may have at most 40 bytes, or the record would grow past
    // 64.
    record.replace(24, payload.size(), payload);
    // Summed while the first four bytes are still zero, as raw_volume expects, and then stored
    // there in little-endian order.
    const uint32_t c = crc32_plain(reinterpret_cast<const uint8_t*>(record.data()), 64);
    const uint32_t rotated = c << 21 | c >> 11;
    for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(rotated >> (8 * i));
    return record;
}

TEST(ArchiveFiles, SingleVolumeRecordAndReadBack) {
    TempDir dir;
    RunResult w = tool(dir, {"write:3:20000", "a", "x.n"});
    ASSERT_EQ(w.exit_code, 0) << output_of(w);
    EXPECT_NE(w.out.find("Creating new archive"), std::string::npos);

    const std::string file = read_bytes(dir.file("x.n"));
    const RawVolume v = raw_volume(file);
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.position, 64);
    // The length leaves out the 64-byte record itself, and the header offset is counted from the
    // end of that record as well.
    EXPECT_EQ(v.length, file.size() - 64);
    EXPECT_EQ(v.number, 0);
    EXPECT_EQ(v.flags, 7);
    // Three blocks of 20000 bytes come first, so the header starts at 60000.
    EXPECT_EQ(v.header_offset, 60000u);
    // The header check covers everything from the header's start to the end of the file.
    const uint32_t header_crc = crc32_plain(
        reinterpret_cast<const uint8_t*>(file.data()) + 64 + v.header_offset,
        file.size() - 64 - v.header_offset);
    EXPECT_EQ(v.header_check, header_crc);

    RunResult r = tool(dir, {"read", "l", "x.n"});
    ASSERT_EQ(r.exit_code, 0) << output_of(r);
    EXPECT_NE(r.out.find("Using archive"), std::string::npos);
    EXPECT_NE(r.out.find("volumes 60000\n"), std::string::npos) << r.out;
    // A block line gives number, offset and size: block 2 starts at 2 * 20000 = 40000.
    EXPECT_NE(r.out.find("block 0 0 20000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("block 2 40000 20000"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD"), std::string::npos) << r.out;
}

TEST(ArchiveFiles, UpdateCarriesBlocksAndKeepsTheName) {
    TempDir dir;
    ASSERT_EQ(tool(dir, {"write:2:1000", "a", "x.n"}).exit_code, 0);
    const uint32_t first_id = raw_volume(read_bytes(dir.file("x.n"))).identifier;
    RunResult u = tool(dir, {"write:1:500:7", "a", "x.n"});
    ASSERT_EQ(u.exit_code, 0) << output_of(u);
    EXPECT_NE(u.out.find("Using archive"), std::string::npos);
    const RawVolume v = raw_volume(read_bytes(dir.file("x.n")));
    // An update writes a new identifier although the file keeps its name.
    EXPECT_NE(v.identifier, first_id);
    RunResult r = tool(dir, {"read", "l", "x.n"});
    ASSERT_EQ(r.exit_code, 0) << output_of(r);
    // The two old blocks of 1000 bytes are carried over, so the added one is number 2 at offset
    // 2000.
    EXPECT_NE(r.out.find("block 2 2000 500"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD"), std::string::npos) << r.out;
    EXPECT_TRUE(temporary_files(dir.path()).empty());
}

TEST(ArchiveFiles, VolumesOf50000Bytes) {
    TempDir dir;
    RunResult w = tool(dir, {"write:5:30000", "a", "-v50k", "-y", "x.n"});
    ASSERT_EQ(w.exit_code, 0) << output_of(w);
    EXPECT_NE(w.out.find("Volume \"x.n01\" completed"), std::string::npos) << w.out;

    const std::vector<std::string> names = {"x.n01", "x.n02", "x.n03", "x.n"};
    std::vector<RawVolume> volumes;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string bytes = read_bytes(dir.file(names[k]));
        // Every volume but the last has exactly the requested size; the last takes what is left.
        // Here 50k stands for 50,000 bytes, not 51,200.
        if (k + 1 < names.size()) {
            EXPECT_EQ(bytes.size(), 50000u) << names[k];
        }
        volumes.push_back(raw_volume(bytes));
        EXPECT_TRUE(volumes[k].valid) << names[k];
        EXPECT_EQ(volumes[k].number, k);
        EXPECT_EQ(volumes[k].identifier, volumes[0].identifier);
        EXPECT_EQ(volumes[k].length, bytes.size() - 64);
    }
    EXPECT_FALSE(fs::exists(dir.file("x.n04")));
    EXPECT_EQ(volumes[0].flags, 0);
    EXPECT_EQ(volumes[2].flags, 0);
    EXPECT_EQ(volumes[3].flags, 7);
    // Each full volume holds 50000 - 64 = 49936 bytes of data. Five blocks make 150000, three
    // volumes take 149808 of them, and the remaining 192 precede the header in the last volume.
    EXPECT_EQ(volumes[3].header_offset, 150000u - 3 * 49936u);

    RunResult r = tool(dir, {"read", "l", "x.n"});
    ASSERT_EQ(r.exit_code, 0) << output_of(r);
    EXPECT_NE(r.out.find("volumes 49936 49936 49936 192\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("block 4 120000 30000"), std::string::npos) << r.out;

    // A block is read from the volumes that hold it, besides the last one.
    struct Case {
        const char* block;
        const char* opened;
    };
    // Block 0 lies within the first volume, which with the last one makes 2. Block 1 covers 30000
    // to 59999 and crosses the border at 49936, hence 3. Block 4 covers 120000 to 149999 and
    // touches only the third and the last volume, yet 3 is expected, so the number is not simply
    // that of different volumes.
    for (const Case& c : {Case{"readblock:0", "opened 2\n"}, Case{"readblock:1", "opened 3\n"},
                          Case{"readblock:4", "opened 3\n"}}) {
        RunResult b = tool(dir, {c.block, "l", "x.n"});
        ASSERT_EQ(b.exit_code, 0) << output_of(b);
        EXPECT_NE(b.out.find(c.opened), std::string::npos) << c.block << "\n" << b.out;
        EXPECT_EQ(b.out.find("BAD"), std::string::npos);
    }
}

TEST(ArchiveFiles, HeaderSpanningVolumes) {
    TempDir dir;
    // 10,000-byte volumes and a header that needs more than the last one.
    RunResult w = tool(dir, {"write:200:60", "a", "-v10000", "-y", "x.n"});
    ASSERT_EQ(w.exit_code, 0) << output_of(w);
    ASSERT_TRUE(fs::exists(dir.file("x.n01")));
    RunResult r = tool(dir, {"read", "l", "x.n"});
    ASSERT_EQ(r.exit_code, 0) << output_of(r);
    // 200 blocks of 60 bytes make 12000, more than the 9936 that one volume holds. The last block
    // starts at 199 * 60 = 11940.
    EXPECT_NE(r.out.find("block 199 11940 60"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD"), std::string::npos);
}

// What a broken or hostile archive, or a refused request, gives.
TEST(ArchiveFiles, RefusedArchives) {
    // setup prepares the directory; the command in args must then end with exit_code and print
    // message on either output stream.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setup;
        std::vector<std::string> args;
        const char* message;
        int exit_code;
        RunOptions options = {};
    };
    // Returns a setup step that runs the tool once. args is captured by value because the step
    // runs long after this call has returned.
    const auto archive = [](const std::vector<std::string>& args) {
        return [args](const TempDir& d) { ASSERT_EQ(tool(d, args).exit_code, 0); };
    };
    const auto volumes = archive({"write:3:30000", "a", "-v50k", "-y", "x.n"});
    // Given only to the run that creates the archive. The refused run goes without it, so the
    // refusal has to come from what the archive itself records; the same holds for newer.
    RunOptions locked;
    locked.env["ARCHIVE_TOOL_FLAGS"] = "1";
    RunOptions newer;
    newer.env["ARCHIVE_TOOL_VERSION"] = "0x0102";
    // The last row depends on the records being counted: 9,900,000 bytes would fill exactly 990
    // volumes of 10,000, but with 9,936 bytes of data in each they need 997.
    std::vector<Case> cases = {
        {"missing", [](const TempDir&) {}, {"read", "l", "x.n"}, "Archive \"x.n\" not found", 6},
        {"missing for delete", [](const TempDir&) {}, {"write:1:10", "d", "x.n"},
         "Archive \"x.n\" not found", 6},
        {"text file", [](const TempDir& d) { d.write("x.n", std::string(5000, 'a')); },
         {"read", "l", "x.n"}, "File \"x.n\" is not archive", 9},
        {"fifo", [](const TempDir& d) { mkfifo(d.file("x.n").c_str(), 0600); },
         {"read", "l", "x.n"}, "File \"x.n\" is not archive", 9},
        {"earlier volume named", volumes, {"read", "l", "x.n01"},
         "Volume (1) has been specified instead", 2},
        {"volume extension N05", [](const TempDir&) {}, {"write:1:10", "a", "-v50k", "x.N05"},
         "same as a volume extension", 2},
        {"volume extension 105", [](const TempDir&) {}, {"write:1:10", "a", "-v50k", "x.105"},
         "same as a volume extension", 2},
        {"split existing", archive({"write:1:10", "a", "x.n"}), {"write:1:10", "a", "-v50k", "-y", "x.n"},
         "Selected command can't split existing archive", 2},
        {"split existing by copy", archive({"write:1:10", "a", "x.n"}),
         {"write:0:0", "y", "-v50k", "-y", "x.n"}, "only if -o option specified", 2},
        {"update multi-volume", volumes, {"write:1:10", "a", "x.n"},
         "Selected command can't update multi-volume archive", 2},
        {"copy multi-volume", volumes, {"write:0:0", "y", "x.n"}, "only if -o option specified", 2},
        {"locked", [locked](const TempDir& d) { ASSERT_EQ(tool(d, {"write:1:10", "a", "x.n"}, locked).exit_code, 0); },
         {"write:1:10", "a", "x.n"}, "Can't update locked archive", 2},
        {"newer version", [newer](const TempDir& d) { ASSERT_EQ(tool(d, {"write:1:10", "a", "x.n"}, newer).exit_code, 0); },
         {"write:1:10", "a", "x.n"}, "Necessary program version 1.02 or higher", 2},
        {"version record", [](const TempDir& d) {
             ASSERT_EQ(tool(d, {"write:1:10", "a", "x.n"}).exit_code, 0);
             // Puts a record of type 1 in front of the volume record. Its payload 02 01 is 0x0102
             // in little-endian order, the version that the message shows as 1.02.
             write_bytes(d.file("x.n"), anchor_bytes(1, std::string("\x02\x01", 2)) + read_bytes(d.file("x.n")));
         }, {"read", "l", "x.n"}, "Necessary program version 1.02 or higher", 2},
        {"copy onto its source", archive({"write:1:10", "a", "x.n"}),
         {"write:0:0", "y", "-olink.n", "x.n"}, "Source and destination archive must differ", 2},
        {"too many volumes", [](const TempDir&) {}, {"write:1:9900000", "a", "-v10000", "-y", "x.n"},
         "Volume limit (max 990) exceeded", 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir);
        // The setup of this row only runs the tool, so the link that makes both names lead to one
        // file is added here.
        if (std::string(c.name) == "copy onto its source") {
            ASSERT_EQ(symlink("x.n", dir.file("link.n").c_str()), 0);
        }
        // Only a regular file is read: opening the fifo of one row for reading would wait for a
        // writer.
        const std::string before = fs::exists(dir.file("x.n")) && fs::is_regular_file(dir.file("x.n"))
                                       ? read_bytes(dir.file("x.n"))
                                       : "";
        RunResult r = tool(dir, c.args, c.options);
        EXPECT_EQ(r.exit_code, c.exit_code) << output_of(r);
        EXPECT_NE(output_of(r).find(c.message), std::string::npos) << output_of(r);
        EXPECT_TRUE(temporary_files(dir.path()).empty());
        // An empty string means that there was no regular file with content beforehand, so there
        // is nothing to compare.
        if (!before.empty()) {
            EXPECT_TRUE(read_bytes(dir.file("x.n")) == before);
        }
    }
}

// The near misses of the refused names x.N05 and x.105: a letter in place of a digit, one digit or
// three after the N, and three digits that begin with 0. Each of them is an ordinary archive name
// even when volumes are written.
TEST(ArchiveFiles, VolumeExtensionsThatAreAllowed) {
    for (const char* name : {"x.N0A", "x.N5", "x.N050", "x.005"}) {
        TempDir dir;
        RunResult r = tool(dir, {"write:1:100", "a", "-v50k", "-y", name});
        EXPECT_EQ(r.exit_code, 0) << name << "\n" << output_of(r);
    }
}

TEST(ArchiveFiles, DamagedHeaderBytes) {
    TempDir dir;
    ASSERT_EQ(tool(dir, {"write:2:3000", "a", "x.n"}).exit_code, 0);
    const std::string good = read_bytes(dir.file("x.n"));
    const size_t header = 64 + raw_volume(good).header_offset;
    // Every byte of a short header, and a spread of bytes of a longer one.
    const size_t step = (good.size() - header) / 40 + 1;
    // A header below 40 bytes gives a step of 1; one of 400 bytes gives 11 and so 37 positions.
    // Each round starts again from the good bytes, so exactly one byte is wrong at a time.
    for (size_t at = header; at < good.size(); at += step) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x20);
        write_bytes(dir.file("x.n"), bad);
        RunResult r = tool(dir, {"read", "l", "x.n"});
        EXPECT_EQ(r.exit_code, 2) << at;
        EXPECT_NE(r.err.find("Archive header damaged"), std::string::npos) << at << r.err;
    }
    // The last raw byte too.
    std::string bad = good;
    // The stepping above can jump over the final byte, so it gets a check of its own.
    bad.back() = static_cast<char>(bad.back() ^ 1);
    write_bytes(dir.file("x.n"), bad);
    EXPECT_NE(tool(dir, {"read", "l", "x.n"}).err.find("Archive header damaged"), std::string::npos);
}

TEST(ArchiveFiles, MissingAndForeignVolumes) {
    TempDir dir;
    ASSERT_EQ(tool(dir, {"write:3:30000", "a", "-v50k", "-y", "x.n"}).exit_code, 0);
    // Made by the same command, so its x.n01 has the right name, number and size, and can be
    // refused only for belonging to another archive.
    TempDir other;
    ASSERT_EQ(tool(other, {"write:3:30000", "a", "-v50k", "-y", "x.n"}).exit_code, 0);

    // Moved away under a name the tool does not look for, which leaves the first volume missing.
    fs::rename(dir.file("x.n01"), dir.file("keep.n01"));
    RunResult missing = tool(dir, {"read", "l", "-y", "x.n"});
    EXPECT_EQ(missing.exit_code, 6) << output_of(missing);
    size_t count = 0;
    // The ++at steps past each match; without it find would return the same place for ever.
    for (size_t at = 0; (at = missing.out.find("Volume file \"x.n01\" not found", at)) != std::string::npos; ++at) {
        ++count;
    }
    // With -y nobody answers the request for the volume, so the tool has to give up by itself:
    // seven reports, then the abort.
    EXPECT_EQ(count, 7u) << missing.out;
    EXPECT_NE(missing.out.find("Program aborted"), std::string::npos);

    fs::copy_file(other.file("x.n01"), dir.file("x.n01"));
    RunResult foreign = tool(dir, {"read", "l", "-y", "x.n"});
    EXPECT_EQ(foreign.exit_code, 6) << output_of(foreign);
    EXPECT_NE(foreign.out.find("\"x.n01\" is not requested volume"), std::string::npos) << foreign.out;

    // Without -y the prompt meets the end of the input: no endless wait.
    RunResult no_input = tool(dir, {"read", "l", "x.n"});
    EXPECT_NE(no_input.exit_code, 0);
    EXPECT_NE(output_of(no_input).find("Error reading standard input"), std::string::npos)
        << output_of(no_input);
}

TEST(ArchiveFiles, DiskSpaceChecks) {
    RunOptions nearly_full;
    nearly_full.env["ARCHIVE_TOOL_FAULT"] = "free_space";
    TempDir dir;
    // A plain -y does not carry the run past the shortage: it aborts before x.n exists.
    RunResult refused = tool(dir, {"write:1:100", "a", "-v50k", "-y", "x.n"}, nearly_full);
    EXPECT_EQ(refused.exit_code, 2) << output_of(refused);
    EXPECT_NE(refused.out.find("Not enough free disk space"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Program aborted"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("x.n")));
    EXPECT_TRUE(temporary_files(dir.path()).empty());

    // Under the same fault, -jyk lets the run go on and finish.
    RunResult accepted = tool(dir, {"write:1:100", "a", "-v50k", "-jyk", "x.n"}, nearly_full);
    EXPECT_EQ(accepted.exit_code, 0) << output_of(accepted);
    EXPECT_TRUE(fs::exists(dir.file("x.n")));
}

TEST(ArchiveFiles, OverwriteQueryAnsweredNo) {
    TempDir dir;
    dir.write("x.n01", "someone else's file");
    RunOptions answers;
    // The first line declines the overwriting; the empty line after it gives no other name, and
    // the run aborts.
    answers.input = "n\n\n";
    RunResult r = tool(dir, {"write:3:30000", "a", "-v50k", "-jyv", "x.n"}, answers);
    EXPECT_EQ(r.exit_code, 2) << output_of(r);
    EXPECT_NE(r.out.find("\"x.n01\" exists, Overwrite?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Program aborted"), std::string::npos);
    EXPECT_EQ(dir.read("x.n01"), "someone else's file");
    EXPECT_TRUE(temporary_files(dir.path()).empty());

    // This time the second line names another file for the first volume, and the run completes.
    // Number 0 in that file shows that it really is the first volume.
    answers.input = "n\nelsewhere.v1\n";
    RunResult renamed = tool(dir, {"write:3:30000", "a", "-v50k", "-jyv", "x.n"}, answers);
    EXPECT_EQ(renamed.exit_code, 0) << output_of(renamed);
    EXPECT_EQ(raw_volume(read_bytes(dir.file("elsewhere.v1"))).number, 0);
}

// Each failure while the new archive is written leaves the old one as it was.
TEST(ArchiveFiles, OldArchiveSurvivesFailures) {
    // extra holds switches placed before the archive name. A row with exit code 2 and an empty
    // message asks only for some failure, not for that code.
    struct Case {
        const char* fault;
        std::vector<std::string> extra;
        const char* message;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {"header", {}, "No space left on device", 5},
        {"sync", {}, "No space left on device", 5},
        {"rename", {}, "Can't rename file", 2},
        {"break", {}, "", 11},
        {"copy", {"-wwork"}, "", 2},
        {"compare", {"-wwork", "-jt"}, "Error during file copy operation", 2},
        {"rename", {"-wwork"}, "Can't rename file", 2},
    };
    for (const Case& c : cases) {
        // The switch is part of the trace because the rename fault occurs both with and without a
        // work directory.
        SCOPED_TRACE(std::string(c.fault) + (c.extra.empty() ? "" : " " + c.extra[0]));
        TempDir dir;
        // Created for every row, so that the search for leftovers in it at the end has a directory
        // to look at.
        fs::create_directory(dir.file("work"));
        ASSERT_EQ(tool(dir, {"write:2:5000", "a", "x.n"}).exit_code, 0);
        const std::string before = read_bytes(dir.file("x.n"));
        RunOptions options;
        options.env["ARCHIVE_TOOL_FAULT"] = c.fault;
        std::vector<std::string> args = {"write:1:100", "a"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("x.n");
        RunResult r = tool(dir, args, options);
        EXPECT_NE(r.exit_code, 0);
        if (c.exit_code != 2 || c.message[0] != 0) {
            EXPECT_EQ(r.exit_code, c.exit_code) << output_of(r);
        }
        // An empty message is found in any text, so for those rows this line checks nothing.
        EXPECT_NE(output_of(r).find(c.message), std::string::npos) << output_of(r);
        EXPECT_TRUE(read_bytes(dir.file("x.n")) == before);
        EXPECT_TRUE(temporary_files(dir.path()).empty());
        // With -wwork temporary files can lie in either directory, so both are searched.
        EXPECT_TRUE(temporary_files(dir.file("work")).empty());
    }
}

TEST(ArchiveFiles, TestedArchiveFailingItsTestIsNotPlaced) {
    TempDir dir;
    ASSERT_EQ(tool(dir, {"write:2:5000", "a", "x.n"}).exit_code, 0);
    const std::string before = read_bytes(dir.file("x.n"));
    RunOptions bad;
    bad.env["ARCHIVE_TOOL_BAD_TEST"] = "1";
    RunResult r = tool(dir, {"write:1:100", "a", "-jt", "x.n"}, bad);
    // The failed test of the new archive ends the run with code 3, and the old archive must still
    // be in place, byte for byte.
    EXPECT_EQ(r.exit_code, 3) << output_of(r);
    EXPECT_TRUE(read_bytes(dir.file("x.n")) == before);
    EXPECT_TRUE(temporary_files(dir.path()).empty());

    RunResult good = tool(dir, {"write:1:100", "a", "-jt", "-wwork_none", "x.n"});
    EXPECT_NE(good.exit_code, 0);  // the work directory does not exist
    fs::create_directory(dir.file("w"));
    // -ww is the switch -w followed by the directory w, created one line above.
    RunResult tested = tool(dir, {"write:1:100", "a", "-jt", "-ww", "x.n"});
    EXPECT_EQ(tested.exit_code, 0) << output_of(tested);
    EXPECT_NE(tested.out.find("tested"), std::string::npos);
    // Built in the work directory, the archive has to be copied to its place, which this message
    // shows.
    EXPECT_NE(tested.out.find("Copying temp"), std::string::npos);
    EXPECT_TRUE(read_bytes(dir.file("x.n")) != before);
}

TEST(ArchiveFiles, SecondWriterIsRefused) {
    TempDir dir;
    ASSERT_EQ(tool(dir, {"write:1:100", "a", "x.n"}).exit_code, 0);
    const int fd = open(dir.file("x.n").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file, so the tool's own open of the same archive conflicts
    // with it, and a read-only descriptor is enough to hold it. LOCK_NB makes the test fail
    // instead of hang if the lock is taken.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    RunResult r = tool(dir, {"write:1:100", "a", "x.n"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Can't modify file \"x.n\""), std::string::npos) << output_of(r);
    // Readers take no lock.
    EXPECT_EQ(tool(dir, {"read", "l", "x.n"}).exit_code, 0);
    close(fd);
}

TEST(ArchiveFiles, PermissionsAndLinksSurviveAnUpdate) {
    TempDir dir;
    ASSERT_EQ(tool(dir, {"write:1:100", "a", "x.n"}).exit_code, 0);
    // A mode without any group or other access, so a replacement created with common default
    // permissions would be noticed.
    ASSERT_EQ(chmod(dir.file("x.n").c_str(), 0600), 0);
    fs::create_directory(dir.file("real"));
    ASSERT_EQ(tool(dir, {"write:1:100", "a", "real/y.n"}).exit_code, 0);
    ASSERT_EQ(symlink("real/y.n", dir.file("link.n").c_str()), 0);

    ASSERT_EQ(tool(dir, {"write:1:100", "a", "x.n"}).exit_code, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("x.n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(tool(dir, {"write:1:100", "a", "link.n"}).exit_code, 0);
    // The update has to go through the link: the link itself stays, and the file it points to gets
    // the new block.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.n")));
    RunResult r = tool(dir, {"read", "l", "real/y.n"});
    // Block 1 at offset 100 follows the 100 bytes of the first run, so the target was updated and
    // not written anew.
    EXPECT_NE(r.out.find("block 1 100 100"), std::string::npos) << r.out;
    EXPECT_TRUE(temporary_files(dir.path()).empty());
    // Leftovers could lie beside the link or beside its target, so both places are searched.
    EXPECT_TRUE(temporary_files(dir.file("real")).empty());
}

TEST(ArchiveFiles, TerminationWhileAskingLeavesNothingBehind) {
    TempDir dir;
    dir.write("x.n01", "in the way");
    RunOptions options;
    options.use_pty = true;
    options.env["NUX_CFG_FILE"] = dir.file("nux.cfg");
    dir.write("nux.cfg", "; defaults\r\n");
    Program p(test_program_path("archive_tool"), {"write:3:30000", "a", "-v50k", "-jyv", "x.n"}, dir.path(),
              options);
    // The signal is sent only once the question is on the screen, so it reaches the tool while it
    // waits for an answer.
    ASSERT_TRUE(p.wait_for("Overwrite?"));
    p.send_signal(SIGTERM);
    RunResult r = p.finish();
    // An orderly exit with code 11, the same that the break fault gives, and not a death by the
    // signal.
    EXPECT_EQ(r.exit_code, 11) << r.out;
    EXPECT_TRUE(temporary_files(dir.path()).empty());
    EXPECT_EQ(dir.read("x.n01"), "in the way");
}

TEST(ArchiveFiles, ClosedStandardOutputEndsQuietly) {
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // With the read end closed before the start, the tool's first write to standard output already
    // fails.
    close(pipe_fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    // The relative name x.n is resolved in the temporary directory, as in the other tests.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    const std::string exe = test_program_path("archive_tool");
    const std::string cfg = "NUX_CFG_FILE=" + dir.file("nux.cfg");
    dir.write("nux.cfg", "; defaults\r\n");
    std::vector<std::string> args = {exe, "write:1:100", "a", "x.n"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change until the process has been
    // started.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env_entry = cfg;
    // The tool gets this one variable and nothing of the test's own environment.
    char* envp[] = {env_entry.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp), 0);
    close(pipe_fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. The tool
    // has to exit by itself instead, with code 2 and its temporary files removed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(temporary_files(dir.path()).empty());
}

}  // namespace
