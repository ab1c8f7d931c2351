// Archives written with recovery records (-hk) and read through them (-hx):
// damaged pieces anywhere in a volume are rebuilt and reported, moved data
// is still found, and damage beyond repair is left to the format's checks.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kPiece = 1024;

int64_t groups_of(int64_t size) {
    return size / 100000 <= 30 ? size / 100000 + 1 : 32;
}

// Size of the records for `size` protected bytes, from the format.
int64_t overhead_of(int64_t size) {
    return groups_of(size) * 2055 + 6 * ((size + kPiece - 1) / kPiece) + 6 * 64;
}

// The protected size of a volume file whose records follow it (the size
// fits and a recovery anchor stands right after the protected bytes), or -1.
int64_t protected_size(const std::string& file) {
    const auto size = static_cast<int64_t>(file.size());
    for (int64_t l = size - 384; l > 0 && l > size - 70000; --l) {
        if (l + overhead_of(l) != size) continue;
        const auto at = static_cast<size_t>(l);
        if (file[at + 12] == 2 && file.compare(at + 14, 6, std::string("\x1ANux\x1B\0", 6)) == 0)
            return l;
    }
    return -1;
}

void damage(std::string* bytes, int64_t piece, int64_t size) {
    for (int64_t i = piece * kPiece; i < (piece + 1) * kPiece && i < size; ++i)
        (*bytes)[static_cast<size_t>(i)] = static_cast<char>((*bytes)[static_cast<size_t>(i)] ^ 0xA5);
}

std::string note_for(int64_t first) {
    char text[80];
    snprintf(text, sizeof text, "Damaged archive section %08lxH-%08lxH recovered",
             static_cast<unsigned long>(first), static_cast<unsigned long>(first + 1023));
    return text;
}

// Source files that compress little, so that the archive has many pieces.
std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

class Recovery : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(path("src"));
        for (int i = 0; i < 4; ++i) {
            sources_.push_back(noise(30000 + 7000 * i, 17 + i));
            write_bytes(path("src/f" + std::to_string(i) + ".bin"), sources_.back());
        }
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    RunResult nux(const std::vector<std::string>& args) const {
        return run_nux(args, {}, dir_.path());
    }
    // Writes t.n with recovery records; returns its bytes.
    std::string archive() {
        RunResult r = nux({"a", "-hk", "t.n", "src/*"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Adding data recovery records..done\n"), std::string::npos) << r.out;
        return read_bytes(path("t.n"));
    }
    void expect_extracted(const std::vector<std::string>& extra = {}) {
        fs::remove_all(path("out"));
        std::vector<std::string> args = {"x", "-y", "-oout", "t.n"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = nux(args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        for (size_t i = 0; i < sources_.size(); ++i)
            EXPECT_TRUE(read_bytes(path("out/src/f" + std::to_string(i) + ".bin")) == sources_[i])
                << i;
    }

    TempDir dir_;
    std::vector<std::string> sources_;
};

TEST_F(Recovery, RecordsFollowTheVolumeAndAreKept) {
    const std::string intact = archive();
    const int64_t l = protected_size(intact);
    ASSERT_GT(l, 0) << intact.size();
    EXPECT_EQ(groups_of(l), 2);
    RunResult r = nux({"t", "-hx", "t.n"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("recovered"), std::string::npos) << r.out;
    // Plain readers ignore the records.
    expect_extracted();

    // A later change without -hk keeps them; -hk- drops them.
    write_bytes(path("src/more.txt"), "more");
    ASSERT_EQ(nux({"a", "t.n", "src/more.txt"}).exit_code, 0);
    EXPECT_GT(protected_size(read_bytes(path("t.n"))), l);
    write_bytes(path("src/last.txt"), "last");
    ASSERT_EQ(nux({"a", "-hk-", "t.n", "src/last.txt"}).exit_code, 0);
    EXPECT_EQ(protected_size(read_bytes(path("t.n"))), -1);
}

TEST_F(Recovery, OneDamagedPieceAnywhereIsRepaired) {
    const std::string intact = archive();
    const int64_t l = protected_size(intact);
    ASSERT_GT(l, 0);
    const int64_t pieces = (l + kPiece - 1) / kPiece;
    // Header offset from the volume record (payload at 24: identifier,
    // number, flags, header offset).
    const auto* raw = reinterpret_cast<const uint8_t*>(intact.data());
    const int64_t header = 64 + (raw[32] | raw[33] << 8 | raw[34] << 16 | int64_t{raw[35]} << 24);
    ASSERT_LT(header, l);
    struct Case {
        const char* what;
        int64_t piece;
    } cases[] = {
        {"volume record", 0},
        {"first data", 1},
        {"middle", pieces / 2},
        {"header", header / kPiece},
        {"last", pieces - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = intact;
        damage(&file, c.piece, l);
        write_bytes(path("t.n"), file);
        RunResult plain = nux({"t", "t.n"});
        EXPECT_NE(plain.exit_code, 0);
        RunResult r = nux({"t", "-hx", "t.n"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(note_for(c.piece * kPiece)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Everything is ok"), std::string::npos) << r.out;
    }
    expect_extracted({"-hx"});
}

TEST_F(Recovery, TwoPiecesOfASlotAreRepairedThreeAreNot) {
    const std::string intact = archive();
    const int64_t l = protected_size(intact);
    ASSERT_GT(l, 0);
    const int64_t n = groups_of(l);
    // Pieces 5 and 5 + n are neighbours in their slot: whichever is rebuilt
    // first, the rounds are one apart in one direction or the other.
    std::string file = intact;
    damage(&file, 5, l);
    damage(&file, 5 + n, l);
    write_bytes(path("t.n"), file);
    RunResult r = nux({"t", "-hx", "t.n"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(note_for(5 * kPiece)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(note_for((5 + n) * kPiece)), std::string::npos) << r.out;
    expect_extracted({"-hx"});

    damage(&file, 5 + 3 * n, l);
    write_bytes(path("t.n"), file);
    r = nux({"t", "-hx", "t.n"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out.find("recovered"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Everything is ok"), std::string::npos) << r.out;
}

TEST_F(Recovery, MovedVolumeAndLostAnchorStillRead) {
    const std::string intact = archive();
    const int64_t l = protected_size(intact);
    ASSERT_GT(l, 0);

    // Bytes in front of the volume, and a damaged piece: the piece is found
    // where it moved to.
    std::string moved = intact;
    damage(&moved, 3, l);
    moved = std::string(777, '#') + moved;
    write_bytes(path("t.n"), moved);
    EXPECT_NE(nux({"t", "t.n"}).exit_code, 0);
    RunResult r = nux({"t", "-hx", "t.n"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(note_for(777 + 3 * kPiece)), std::string::npos) << r.out;
    expect_extracted({"-hx"});

    // The anchor record in front of the check list A destroyed, and a piece
    // damaged as well.
    std::string file = intact;
    for (int64_t i = l; i < l + 64; ++i) file[static_cast<size_t>(i)] = 0;
    damage(&file, 3, l);
    write_bytes(path("t.n"), file);
    r = nux({"t", "-hx", "t.n"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(note_for(3 * kPiece)), std::string::npos) << r.out;
}

TEST_F(Recovery, EveryVolumeCarriesItsRecords) {
    RunResult r = nux({"a", "-hk", "-v50k", "-y", "t.n", "src/*"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> volumes;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        if (entry.path().filename().string().rfind("t.", 0) == 0)
            volumes.push_back(entry.path().filename().string());
    ASSERT_GT(volumes.size(), 2u);
    for (const std::string& name : volumes) {
        std::string file = read_bytes(path(name));
        const int64_t l = protected_size(file);
        EXPECT_GT(l, 0) << name;
        EXPECT_LE(file.size(), 50000u) << name;
        if (name == "t.n") continue;
        damage(&file, 2, l);
        write_bytes(path(name), file);
    }
    r = nux({"t", "-hx", "t.n"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(note_for(2 * kPiece)), std::string::npos) << r.out;
    expect_extracted({"-hx"});
}

}  // namespace
