// The rh command, run as a user would: an archive whose header is gone is
// rebuilt as "$recover.n" from its compressed blocks.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const char kRecovered[] = "$recover.n";

std::string noise_of(int seed, size_t size) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Overwrites the archive header: from the last compressed stream (the one
// holding the catalogue) to the end of the file.
void destroy_header(const std::string& path) {
    std::string bytes = read_bytes(path);
    const std::string signature("\x19\x96\x05\x30\x16\x30", 6);
    const size_t at = bytes.rfind(signature);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at + 8, bytes.size());
    // A first frame of the directory type, not file data.
    ASSERT_EQ(static_cast<unsigned char>(bytes[at + 8]) & 0x1D, 5);
    for (size_t i = at; i < bytes.size(); ++i) bytes[i] = 'U';
    write_bytes(path, bytes);
}

// Overwrites the header of a multi-volume archive wherever it begins: from
// its stream to the end of that volume, and all of every later volume but
// the volume record at its start.
void destroy_header_of_volumes(const TempDir& dir, const std::vector<std::string>& volumes) {
    const std::string signature("\x19\x96\x05\x30\x16\x30", 6);
    bool found = false;
    for (const std::string& name : volumes) {
        std::string bytes = read_bytes(dir.file(name));
        size_t from = 64;
        if (!found) {
            const size_t at = bytes.rfind(signature);
            if (at == std::string::npos || at + 8 >= bytes.size() ||
                (static_cast<unsigned char>(bytes[at + 8]) & 0x1D) != 5)
                continue;
            found = true;
            from = at;
        }
        for (size_t i = from; i < bytes.size(); ++i) bytes[i] = 'U';
        write_bytes(dir.file(name), bytes);
    }
    ASSERT_TRUE(found);
}

struct Recovery {
    std::vector<std::string> add;       // the command that makes t.n
    std::vector<std::string> rh;        // switches of rh
    std::vector<std::string> password;  // switches of t and x
    bool noisy_front = false;           // the volume record overwritten as well
};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more,
                              const std::string& last) {
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(last);
    return args;
}

// rh on t.n in `dir` gives every file of `files` back, and nothing else.
void expect_recovered(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files,
                      const Recovery& c) {
    const RunResult rh = run_nux(with({"rh"}, c.rh, "t.n"), {}, dir.path());
    ASSERT_EQ(rh.exit_code, 0) << output_of(rh);
    EXPECT_NE(rh.out.find("Found files:"), std::string::npos) << rh.out;
    ASSERT_TRUE(fs::exists(dir.file(kRecovered)));
    const RunResult test = run_nux(with({"t"}, c.password, kRecovered), {}, dir.path());
    EXPECT_EQ(test.exit_code, 0) << output_of(test);

    fs::remove_all(dir.file("out"));
    fs::create_directory(dir.file("out"));
    const RunResult x = run_nux(with({"x", "-y"}, c.password, std::string("../") + kRecovered), {},
                                dir.file("out"));
    ASSERT_EQ(x.exit_code, 0) << output_of(x);
    std::vector<std::string> extracted;
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("out"))) {
        if (entry.is_regular_file() && entry.path() != dir.file("out/nux.cfg"))
            extracted.push_back(entry.path().string());
    }
    EXPECT_EQ(extracted.size(), files.size()) << ::testing::PrintToString(extracted);
    for (const auto& [name, content] : files) {
        const std::string path = dir.file("out/" + name);
        ASSERT_TRUE(fs::exists(path)) << name;
        EXPECT_EQ(read_bytes(path), content) << name;
    }
}

const std::vector<std::pair<std::string, std::string>>& sample_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"src/a.txt", text_of(1, 70000)},
        {"src/sub/b.txt", text_of(2, 150000)},
        {"src/c.bin", noise_of(3, 90000)},
        {"src/empty", ""},
    };
    return files;
}

// Archives the files, destroys the header, and checks that rh brings every
// file back.
void recovers_all_files(const Recovery& c, bool volumes) {
    TempDir dir;
    for (const auto& [name, content] : sample_files()) write_bytes(dir.file(name), content);
    ASSERT_EQ(run_nux(c.add, {}, dir.path()).exit_code, 0);
    ASSERT_EQ(fs::exists(dir.file("t.n01")), volumes);
    destroy_header(dir.file("t.n"));
    if (c.noisy_front) {
        std::string bytes = read_bytes(dir.file("t.n"));
        bytes.replace(0, 64, noise_of(9, 64));
        write_bytes(dir.file("t.n"), bytes);
    }
    ASSERT_NE(run_nux(with({"t"}, c.password, "t.n"), {}, dir.path()).exit_code, 0);
    expect_recovered(dir, sample_files(), c);
}

TEST(HeaderRecovery, RebuildsEveryFileOfAnArchiveWithoutHeader) {
    const std::string password = "-grecover me 1";
    struct Case {
        const char* label;
        Recovery recovery;
        bool volumes;
    };
    const Case cases[] = {
        {"one volume", {{"a", "-r", "t.n", "src/*"}, {}, {}}, false},
        {"volumes", {{"a", "-y", "-v40000", "-r", "t.n", "src/*"}, {}, {}}, true},
        {"everything but the blocks is noise", {{"a", "-r", "t.n", "src/*"}, {}, {}, true}, false},
        {"recovery records read with -hx", {{"a", "-hk", "-r", "t.n", "src/*"}, {"-hx"}, {}}, false},
        // The method is named again: it was kept in the lost header.
        {"protected", {{"a", password, "-hg0", "-r", "t.n", "src/*"}, {password, "-hg0"}, {password}}, false},
        {"hidden contents",
         {{"a", password, "-hg0", "-jx", "-r", "t.n", "src/*"}, {password, "-hg0"}, {password}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        recovers_all_files(c.recovery, c.volumes);
    }
}

// Without the right password nothing can be verified, so nothing is recovered.
TEST(HeaderRecovery, WrongPasswordRecoversNothing) {
    TempDir dir;
    for (const auto& [name, content] : sample_files()) write_bytes(dir.file(name), content);
    ASSERT_EQ(run_nux({"a", "-gright password", "-hg0", "-r", "t.n", "src/*"}, {}, dir.path()).exit_code, 0);
    destroy_header(dir.file("t.n"));
    const RunResult rh = run_nux({"rh", "-gwrong password", "-hg0", "t.n"}, {}, dir.path());
    EXPECT_EQ(rh.exit_code, 2) << output_of(rh);
    EXPECT_NE(output_of(rh).find("No recoverable data"), std::string::npos) << output_of(rh);
    EXPECT_FALSE(fs::exists(dir.file(kRecovered)));
}

// Volumes sized so that the header begins in the volume before the last: two
// volumes of half the logical stream up to the middle of the header.
TEST(HeaderRecovery, HeaderBeginningInAnEarlierVolume) {
    TempDir dir;
    for (const auto& [name, content] : sample_files()) write_bytes(dir.file(name), content);
    ASSERT_EQ(run_nux({"a", "-r", "whole.n", "src/*"}, {}, dir.path()).exit_code, 0);
    const std::string whole = read_bytes(dir.file("whole.n"));
    size_t stream = 0;  // the header's offset in the logical stream
    for (int i = 3; i >= 0; --i) stream = stream << 8 | static_cast<uint8_t>(whole[32 + i]);
    const size_t header = whole.size() - 64 - stream;
    const size_t size = (stream + header / 2) / 2 + 64;
    ASSERT_EQ(run_nux({"a", "-y", "-v" + std::to_string(size), "-r", "t.n", "src/*"}, {}, dir.path()).exit_code,
              0);
    const std::vector<std::string> volumes = {"t.n01", "t.n02", "t.n"};
    for (const std::string& name : volumes) ASSERT_TRUE(fs::exists(dir.file(name))) << name;
    ASSERT_FALSE(fs::exists(dir.file("t.n03")));
    const std::string signature("\x19\x96\x05\x30\x16\x30", 6);
    ASSERT_EQ(read_bytes(dir.file("t.n")).find(signature), std::string::npos);
    destroy_header_of_volumes(dir, volumes);
    ASSERT_NE(run_nux({"t", "t.n"}, {}, dir.path()).exit_code, 0);
    fs::remove(dir.file("whole.n"));
    expect_recovered(dir, sample_files(), {});
}

// Volumes left over from an older, longer archive of the same name never bring
// its files back.
TEST(HeaderRecovery, StaleVolumesOfAnotherArchiveAreIgnored) {
    TempDir dir;
    for (int i = 0; i < 6; ++i) write_bytes(dir.file("old/o" + std::to_string(i)), noise_of(40 + i, 30000));
    ASSERT_EQ(run_nux({"a", "-y", "-v40000", "-r", "t.n", "old/*"}, {}, dir.path()).exit_code, 0);
    ASSERT_TRUE(fs::exists(dir.file("t.n04")));
    fs::remove(dir.file("t.n"));
    fs::remove_all(dir.file("old"));
    const std::vector<std::pair<std::string, std::string>> files = {{"new/a.txt", text_of(50, 60000)},
                                                                    {"new/b.bin", noise_of(51, 30000)}};
    for (const auto& [name, content] : files) write_bytes(dir.file(name), content);
    ASSERT_EQ(run_nux({"a", "-y", "-v40000", "-r", "t.n", "new/*"}, {}, dir.path()).exit_code, 0);
    ASSERT_TRUE(fs::exists(dir.file("t.n01")));
    ASSERT_TRUE(fs::exists(dir.file("t.n04")));  // the old archive's, still there
    destroy_header(dir.file("t.n"));
    expect_recovered(dir, files, {});
}

TEST(HeaderRecovery, RebuildsTheVersionsOfEveryChapter) {
    TempDir dir;
    const std::vector<std::string> versions = {text_of(10, 3000), text_of(11, 5000),
                                               text_of(12, 4000)};
    for (const std::string& version : versions) {
        write_bytes(dir.file("f.txt"), version);
        ASSERT_EQ(run_nux({"ac", "c.n", "f.txt"}, {}, dir.path()).exit_code, 0);
    }
    destroy_header(dir.file("c.n"));
    const RunResult rh = run_nux({"rh", "c.n"}, {}, dir.path());
    ASSERT_EQ(rh.exit_code, 0) << output_of(rh);
    const RunResult test = run_nux({"t", kRecovered}, {}, dir.path());
    EXPECT_EQ(test.exit_code, 0) << output_of(test);
    // Chapter k holds the k-th version.
    for (size_t k = 0; k < versions.size(); ++k) {
        const std::string out = "out" + std::to_string(k + 1);
        fs::create_directory(dir.file(out));
        const RunResult x = run_nux(
            {"x", "-y", "-jb" + std::to_string(k + 1), std::string("../") + kRecovered}, {},
            dir.file(out));
        ASSERT_EQ(x.exit_code, 0) << output_of(x);
        EXPECT_EQ(read_bytes(dir.file(out + "/f.txt")), versions[k]) << "chapter " << k + 1;
    }
}

TEST(HeaderRecovery, KeepsTheVerifiedEntriesOfADamagedBlock) {
    TempDir dir;
    std::vector<std::string> contents;
    for (int i = 0; i < 5; ++i) {
        contents.push_back(noise_of(20 + i, 30000));
        write_bytes(dir.file("src/f" + std::to_string(i)), contents.back());
    }
    ASSERT_EQ(run_nux({"a", "-r", "d.n", "src/*"}, {}, dir.path()).exit_code, 0);
    std::string bytes = read_bytes(dir.file("d.n"));
    const size_t header = bytes.rfind(std::string("\x19\x96\x05\x30\x16\x30", 6));
    ASSERT_GT(header, 2000u);
    // Damage inside the block's last file.
    for (size_t i = header - 1500; i < header - 1400; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    write_bytes(dir.file("d.n"), bytes);
    destroy_header(dir.file("d.n"));

    const RunResult rh = run_nux({"rh", "d.n"}, {}, dir.path());
    ASSERT_EQ(rh.exit_code, 0) << output_of(rh);
    const RunResult test = run_nux({"t", kRecovered}, {}, dir.path());
    EXPECT_EQ(test.exit_code, 0) << output_of(test);
    fs::create_directory(dir.file("out"));
    ASSERT_EQ(run_nux({"x", "-y", std::string("../") + kRecovered}, {}, dir.file("out")).exit_code, 0);
    int extracted = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string path = dir.file("out/src/f" + std::to_string(i));
        if (!fs::exists(path)) continue;
        ++extracted;
        EXPECT_EQ(read_bytes(path), contents[i]) << path;
    }
    EXPECT_GE(extracted, 1);
    EXPECT_LT(extracted, 5);
}

TEST(HeaderRecovery, NothingRecoverableLeavesNoArchive) {
    struct Case {
        const char* label;
        bool create;  // write a file that is not an archive
        int exit_code;
        const char* text;
    };
    const Case cases[] = {
        {"not an archive", true, 2, "No recoverable data"},
        {"missing archive", false, 6, "not found"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.create) write_bytes(dir.file("junk.n"), noise_of(7, 50000));
        const RunResult r = run_nux({"rh", "junk.n"}, {}, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.label << "\n" << output_of(r);
        EXPECT_NE(output_of(r).find(c.text), std::string::npos) << c.label << "\n" << output_of(r);
        EXPECT_FALSE(fs::exists(dir.file(kRecovered))) << c.label;
    }
}

}  // namespace
