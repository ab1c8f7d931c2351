/*
 * Pushes the virtual memory's pages out to its swap file and checks what lands there and what
 * comes back. The tests write a known byte pattern through the block calls, shrink or grow the
 * page cache to move pages, then compare the data read back or the raw file. The last test instead
 * restarts the memory under different directory settings and looks at the file's path and
 * lifetime.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "memory/virtual_memory.h"
#include "run_program.h"
#include "stream/memory_stream.h"
#include "stream/page_cache.h"
#include "virt_fixture.h"

namespace {

using VirtSwap = VirtTest;

// Reads the file directly, bypassing the page cache, so only pages already written back show up. A
// short read shortens the result, which is why callers assert the size before indexing.
std::vector<uint8_t> swap_bytes(int64_t from, int64_t count) {
    std::ifstream in(virt_swap_name(), std::ios::binary);
    in.seekg(from);
    std::vector<uint8_t> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), count);
    bytes.resize(in.gcount());
    return bytes;
}

// 4096 is a multiple of 256, so without the extra 13 per 4096 bytes every page would hold the same
// bytes and a mixed-up page would go unnoticed. With seed 5, byte 0 is 5 and byte 4096 is 18.
std::vector<uint8_t> pattern(size_t size, int seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i + i / 4096 * 13 + seed);
    return data;
}

TEST_F(VirtSwap, DataRoundTripsThroughTheSubstitutedSwapFile) {
    constexpr int32_t kBytes = 64 * kVirtPageSize;
    // Four resident pages for a 64-page block force most of the data out during the write itself,
    // so the raw file can be examined below.
    strm_cache_set_limit(virt_stream(), 4);
    const vaddr block = virt_alloc(kBytes);
    ASSERT_EQ(block, kVirtReserved + 4);
    const std::vector<uint8_t> data = pattern(kBytes, 5);
    virt_write(data.data(), block, kBytes);

    std::vector<uint8_t> back(kBytes);
    virt_read(back.data(), block, kBytes);
    EXPECT_EQ(back, data);

    // The page at 8192 went to the swap file through a byte permutation that
    // is not the identity.
    const std::vector<uint8_t> raw = swap_bytes(2 * kVirtPageSize, kVirtPageSize);
    ASSERT_EQ(raw.size(), static_cast<size_t>(kVirtPageSize));
    std::map<uint8_t, uint8_t> forward;
    std::map<uint8_t, uint8_t> inverse;
    bool identity = true;
    for (int32_t i = 0; i < kVirtPageSize; ++i) {
        // The block starts at 4100, so the page at 8192 begins with data[4092].
        const uint8_t plain = data[2 * kVirtPageSize - block + i];
        // emplace keeps the first pairing seen, so a later byte that contradicts it fails one of
        // the two checks below. Together the maps show that the substitution is one-to-one.
        forward.emplace(plain, raw[i]);
        inverse.emplace(raw[i], plain);
        EXPECT_EQ(forward[plain], raw[i]);
        EXPECT_EQ(inverse[raw[i]], plain);
        if (plain != raw[i]) identity = false;
    }
    EXPECT_EQ(forward.size(), 256u);
    EXPECT_FALSE(identity);

    // Fill and copy in chunks across pages while pages keep moving out.
    virt_fill(block + 1000, 0xA5, 10000);
    // The source starts 100 bytes before the fill and ends 100 bytes after it, so the copy carries
    // both edges. The target lies well beyond the source and does not overlap it.
    virt_copy(block + 150000, block + 900, 10200);
    std::vector<uint8_t> expect(data.begin() + 900, data.begin() + 11100);
    std::fill(expect.begin() + 100, expect.begin() + 10100, 0xA5);
    std::vector<uint8_t> copied(10200);
    virt_read(copied.data(), block + 150000, 10200);
    EXPECT_EQ(copied, expect);

    // Reading again with the cache back at full size loads from the swap file.
    strm_cache_set_limit(virt_stream(), 384);
    // Bytes 20000 to 24000 lie between the fill, which ends at 11000, and the copy at 150000, so
    // they still hold the original pattern.
    std::vector<uint8_t> head(4000);
    virt_read(head.data(), block + 20000, 4000);
    EXPECT_EQ(head, std::vector<uint8_t>(data.begin() + 20000, data.begin() + 24000));
}

TEST_F(VirtSwap, PagesOfFreedBlocksAreNeverWrittenBack) {
    constexpr int32_t kBytes = 100000;  // block from 4096 to 104104
    const vaddr block = virt_alloc(kBytes);
    ASSERT_EQ(block, kVirtReserved + 4);
    const std::vector<uint8_t> data = pattern(kBytes, 1);
    virt_write(data.data(), block, kBytes);
    EXPECT_EQ(virt_free(block), 0);
    // This has to follow the free: the 25 pages touched fit in the cache, so until now they had no
    // need to go out.
    strm_cache_set_limit(virt_stream(), 0);  // write back everything still cached

    // Only the last page, partly outside the block, reached the file.
    const std::vector<uint8_t> raw = swap_bytes(0, 26 * kVirtPageSize);
    ASSERT_EQ(raw.size(), static_cast<size_t>(26 * kVirtPageSize));
    EXPECT_EQ(std::count(raw.begin() + kVirtPageSize, raw.begin() + 25 * kVirtPageSize, 0),
              24 * kVirtPageSize);
    // The last page starts at 102400 and the user bytes end at 104100, hence 1700. The pattern
    // repeats each value about seven times there, so a written page has few zeros and an unwritten
    // one 1700.
    EXPECT_LT(
        std::count(raw.begin() + 25 * kVirtPageSize, raw.begin() + 25 * kVirtPageSize + 1700, 0),
        100);
}

TEST_F(VirtSwap, PoolStreamsRaiseAndLowerTheResidentPages) {
    EXPECT_EQ(virt_pool_bytes(), 384 * kVirtPageSize);
    Stream* extra[2] = {};
    for (Stream*& s : extra) ASSERT_EQ(mem_open(&s, 256 * kVirtPageSize, 0x001), 0);
    virt_pool_add(extra[0]);
    EXPECT_EQ(virt_pool_bytes(), 640 * kVirtPageSize);
    virt_pool_add(extra[1]);
    EXPECT_EQ(virt_pool_bytes(), 640 * kVirtPageSize);  // capped

    // Fill more pages than the first stream holds, then take the streams back.
    constexpr int32_t kBytes = 700 * kVirtPageSize;
    const vaddr block = virt_alloc(kBytes);
    const std::vector<uint8_t> data = pattern(kBytes, 9);
    virt_write(data.data(), block, kBytes);
    // The block needs more than 640 pages, so every slot is taken and the rest is in the swap
    // file.
    EXPECT_EQ(strm_cache_slots_in_use(virt_stream()), 640);

    // The remaining stream still gives 384 + 256 = 640 pages, so the total does not drop until the
    // second removal.
    virt_pool_remove(extra[0]);
    EXPECT_EQ(virt_pool_bytes(), 640 * kVirtPageSize);
    virt_pool_remove(extra[1]);
    EXPECT_EQ(virt_pool_bytes(), 384 * kVirtPageSize);
    EXPECT_EQ(strm_cache_slots_in_use(virt_stream()), 384);
    // The streams are closed only after the pool has let go of them. The read below then shows
    // that no page was lost with their storage.
    for (Stream* s : extra) strm_close(s, 0);

    std::vector<uint8_t> back(kBytes);
    virt_read(back.data(), block, kBytes);
    EXPECT_EQ(back, data);
}

TEST_F(VirtSwap, PoolMisuseIsAnInternalError) {
    Stream* stranger = nullptr;
    ASSERT_EQ(mem_open(&stranger, kVirtPageSize, 0x001), 0);
    EXPECT_EXIT(virt_pool_remove(stranger), ::testing::ExitedWithCode(10), "Wrong program flow");
    // The statement runs in a child process, so the streams added there leave the parent's pool
    // unchanged.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 8; ++i) {
                Stream* s = nullptr;
                mem_open(&s, kVirtPageSize, 0x001);
                virt_pool_add(s);  // the ninth stream is refused
            }
        },
        ::testing::ExitedWithCode(10), "Wrong program flow");
    strm_close(stranger, 0);
}

TEST_F(VirtSwap, SwapDirectoryFallsBackFromSettingToTmpdirToTmp) {
    TempDir configured;
    TempDir tmpdir;
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer only
    // tells whether the variable was set.
    const std::string saved_tmpdir = saved ? saved : "";
    setenv("TMPDIR", tmpdir.path().c_str(), 1);

    struct Case {
        std::string setting;
        std::string expected;
    };
    // Trailing blanks are dropped and a missing slash is added, while an existing slash is not
    // doubled. A directory that does not exist gives way to $TMPDIR.
    const Case cases[] = {
        {configured.path() + "  ", configured.path() + "/"},
        {configured.path() + "/", configured.path() + "/"},
        {configured.file("missing"), tmpdir.path() + "/"},
        {"", tmpdir.path() + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // The setting is read at start, so it must be in place before the restart.
        std::snprintf(virt_settings().swap_file_directory,
                      sizeof virt_settings().swap_file_directory, "%s", c.setting.c_str());
        restart_virtual_memory();
        ASSERT_NE(virt_swap_dir(), nullptr);
        EXPECT_EQ(std::string(virt_swap_dir()), c.expected);
        const std::string name = virt_swap_name();
        ASSERT_EQ(name.substr(0, c.expected.size()), c.expected);
        const std::string leaf = name.substr(c.expected.size());
        EXPECT_EQ(leaf.size(), 12u);
        EXPECT_EQ(leaf.substr(8), ".tmp");
        // Index 8 is the dot, so the eight characters before it are all lower-case hex digits.
        EXPECT_EQ(leaf.find_first_not_of("0123456789abcdef"), 8u);
        EXPECT_TRUE(std::filesystem::exists(name));
        virt_done();
        EXPECT_FALSE(std::filesystem::exists(name));
        // Started again because the next restart, like TearDown, begins by stopping a running
        // virtual memory.
        ASSERT_EQ(virt_init(), 0);
    }

    // Without a usable $TMPDIR the system directory is used.
    setenv("TMPDIR", tmpdir.file("missing").c_str(), 1);
    virt_settings().swap_file_directory[0] = '\0';
    restart_virtual_memory();
    EXPECT_STREQ(virt_swap_dir(), "/tmp/");

    // The environment outlives this test, so a variable that was unset before is removed again
    // rather than left empty.
    if (saved) {
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    restart_virtual_memory();
}

}  // namespace
