// Sorting by index, the new-file list built from a scan result, its sort keys
// and its groups.
#include "select/new_files.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fs/file_record.h"
#include "memory/record_db_ext.h"
#include "patterns_fixture.h"
#include "runtime/frame.h"
#include "select/sort.h"

namespace {

class NewFilesTest : public SelectionTest {};

// Returns positions, not values: {30, 10, 20} gives {1, 2, 0}. The order array belongs to this
// function, which copies it into a vector and frees it.
std::vector<int32_t> sorted_values(const std::vector<int>& values) {
    auto compare = [](int32_t a, int32_t b, void* context) {
        const auto& v = *static_cast<const std::vector<int>*>(context);
        return v[a] < v[b] ? -1 : v[a] > v[b] ? 1 : 0;
    };
    // The compare function receives its context as a non-const pointer, which the const argument
    // cannot supply, so a copy is sorted over.
    std::vector<int> copy = values;
    const darray order = sort_indexes(static_cast<int32_t>(values.size()), compare, &copy);
    std::vector<int32_t> result(darray_count(order));
    for (size_t i = 0; i < result.size(); ++i)
        darray_get(order, &result[i], static_cast<int32_t>(i));
    darray_free(order);
    return result;
}

TEST_F(NewFilesTest, SortIndexesOrdersAnyInput) {
    EXPECT_TRUE(sorted_values({}).empty());
    EXPECT_EQ(sorted_values({42}), std::vector<int32_t>{0});

    // The fixed seed gives the same numbers on every run, so a failure can be repeated. With 1500
    // values below 200 there must be many ties.
    std::mt19937 random(7);
    std::vector<int> shuffled(1500);
    for (int& v : shuffled) v = static_cast<int>(random() % 200);  // many equal values
    std::vector<int> ascending(3000);
    for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<int>(i);
    std::vector<int> descending(ascending.rbegin(), ascending.rend());
    for (const std::vector<int>* values : {&shuffled, &ascending, &descending}) {
        const std::vector<int32_t> order = sorted_values(*values);
        ASSERT_EQ(order.size(), values->size());
        // Sorted, the result has to read 0, 1, 2 and so on, which proves that each index occurs
        // exactly once. The comparison of neighbours below would not notice an index that is
        // repeated or lost. That comparison allows equality, so the order among equal values is
        // left open.
        std::vector<int32_t> seen = order;
        std::sort(seen.begin(), seen.end());
        for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int32_t>(i));
        for (size_t i = 1; i < order.size(); ++i) {
            ASSERT_LE((*values)[order[i - 1]], (*values)[order[i]]) << i;
        }
    }
}

// A scan result as the scan leaves it: directories with their text, entries
// with their file record, name and stored prefix.
struct ScanFile {
    std::string directory;
    std::string name;
    std::string prefix;  // stored path prefix ("" for none)
    uint64_t size = 10;
    bool is_directory = false;
};

// Builds a two-level tree: directories below the result, file entries below their directory. The
// names are given in the order of the vector, and the tests choose it to differ from the expected
// order where that matters.
dbnode scan_result(const std::vector<ScanFile>& files) {
    const dbnode result = dbex_new_temp(0);
    for (const ScanFile& f : files) {
        dbnode dir = 0;
        // The text is set only when db_add returns 0, but dir is used as the parent in either
        // case. That lets several files name the same directory, as the two src/ entries of the
        // first build test do.
        if (db_add(result, 0, f.directory.c_str(), -1, &dir) == 0) {
            db_set_attr(dir, kDbAttrText, f.directory.c_str(), -1);
        }
        dbnode entry = 0;
        db_add(dir, 0, f.name.c_str(), -1, &entry);
        uint8_t record[kFileRecordSize] = {};
        // The size is split over two 32-bit fields. For 0x100000000 the low half is 0 and the high
        // half 1, so only the high half tells this file from an empty one.
        record_put32(record, FREC_SIZE_LOW, static_cast<uint32_t>(f.size));
        record_put32(record, FREC_SIZE_HIGH, static_cast<uint32_t>(f.size >> 32));
        record_put32(record, FREC_EXTRA, kExtraStreamBytes);
        if (f.is_directory) record_put32(record, FREC_ATTRIBUTES, FATTR_DIRECTORY);
        dbex_set_info(entry, record);
        db_set_attr(entry, kDbAttrStoredName, f.name.c_str(), -1);
        if (!f.prefix.empty()) db_set_attr(entry, kDbAttrStorePath, f.prefix.c_str(), -1);
    }
    return result;
}

// c.c comes from another directory than its neighbours in the archive, so
// its source path is not that of its directory.
TEST_F(NewFilesTest, BuildKeysFilesByTheirPathInTheArchive) {
    // An archive path is made of the build prefix, the stored prefix and the name: dest, src/ and
    // c.c give dest/src/c.c, with the slash after dest added on the way. The directory other/
    // appears only in the source path.
    const dbnode list = newfiles_build("dest", scan_result({{"src/", "a.c", "src/"},
                                                            {"src/", "b.h", "src/"},
                                                            {"", "top.txt", ""},
                                                            {"other/", "c.c", "src/"}}));
    const darray flat = newfiles_flatten(list);
    ASSERT_EQ(darray_count(flat), 4);
    std::vector<std::string> paths, sources;
    for (int32_t i = 0; i < 4; ++i) {
        dbnode file = 0;
        darray_get(flat, &file, i);
        paths.push_back(newfiles_path(file));
        sources.push_back(newfiles_source(file));
        uint8_t record[kFileRecordSize];
        dbex_get_info(file, record);
        EXPECT_EQ(record_get32(record, FREC_SIZE_LOW), 10u);
        // The stored name belongs to the scan entry and must not be carried into the list, where
        // the name is part of the archive path.
        EXPECT_FALSE(dbex_has_attr(file, kDbAttrStoredName));
    }
    // c.c was added last but comes third, so the flattened list follows the archive paths and not
    // the order of the scan.
    EXPECT_EQ(paths, (std::vector<std::string>{"dest/src/a.c", "dest/src/b.h", "dest/src/c.c",
                                               "dest/top.txt"}));
    EXPECT_EQ(sources, (std::vector<std::string>{"src/a.c", "src/b.h", "other/c.c", "top.txt"}));
    darray_free(flat);
    db_delete(list);
}

TEST_F(NewFilesTest, BuildRefusals) {
    struct Case {
        const char* what;
        const char* prefix;
        std::vector<ScanFile> files;
        int message;
    };
    // With the prefix dir/ this makes a path of 384 characters, which is refused with 1028.
    const std::string long_name(380, 'n');
    // 0x3EFFFC00 is the smallest size refused with 1031, as the file of 0x3EFFFBFF bytes after the
    // loop is accepted. The row above 4 GB has a low half of 0, so it is refused only if the high
    // half is read too.
    const std::vector<Case> cases = {
        {"two files, one path", "", {{"a/", "x.c", "p/"}, {"b/", "x.c", "p/"}}, 1030},
        {"1 GB with its extra bytes", "", {{"", "big", "", 0x3EFFFC00}}, 1031},
        {"above 4 GB", "", {{"", "huge", "", 0x100000000ull}}, 1031},
        {"path too long", "", {{"", long_name, "dir/"}}, 1028},
        {"invalid prefix", "a/../b", {{"", "x", ""}}, 1029},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        error_pending_clear();
        // The scan result is built outside the guard, so an error caught below can only come from
        // newfiles_build.
        const dbnode scan = scan_result(c.files);
        EXPECT_EQ(FRAME_GUARD([&] { newfiles_build(c.prefix, scan); }), UNWIND_ERROR);
        EXPECT_EQ(error_pending_id(), c.message);
    }
    error_pending_clear();
    const dbnode list = newfiles_build("", scan_result({{"", "fits", "", 0x3EFFFBFF}}));
    EXPECT_EQ(dbex_node_count(list), 1);
    db_delete(list);
}

// Keys order directories first, then by the extension table, then unknown
// extensions, then large files.
TEST_F(NewFilesTest, SortKeysFollowTheExtensionTable) {
    const dbnode list = newfiles_build("", scan_result({{"", "big.txt", "", 2 * 1024 * 1024},
                                                        {"", "notes.zzz", ""},
                                                        {"", "prog.exe", ""},
                                                        {"", "lib.dll", ""},
                                                        {"", "sub", "", 0, true},
                                                        {"", "README", ""},
                                                        {"", ".profile", ""},
                                                        {"", "m.Cpp", ""}}));
    const darray flat = newfiles_flatten(list);
    darray sorted = 0, groups = 0;
    newfiles_group(flat, &sorted, &groups, nullptr, false);
    std::vector<std::string> order;
    for (int32_t i = 0; i < darray_count(sorted); ++i) {
        dbnode file = 0;
        darray_get(sorted, &file, i);
        order.push_back(newfiles_path(file));
    }
    // ".profile" has no extension, like README; "m.Cpp" folds to CPP.
    EXPECT_EQ(order, (std::vector<std::string>{"sub", "lib.dll", "prog.exe", "m.Cpp", ".profile",
                                               "README", "notes.zzz", "big.txt"}));
    // Byte 0 of the key holds the class, the extension starts at byte 1 and the name at byte 6,
    // both in upper case. Position 2 in the sorted array is prog.exe, as the order checked above
    // shows.
    uint8_t key[kSortKeySize];
    dbnode exe = 0;
    darray_get(sorted, &exe, 2);
    newfiles_sort_key(exe, key, false);
    EXPECT_EQ(key[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 1), 3), "EXE");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 6), 8), "PROG.EXE");
    // The size is stored as its complement, so a larger file gets a smaller number: 10 becomes
    // 0xFFFFFFF5.
    EXPECT_EQ(record_get32(key, 16), ~10u);
    // With -m4 a 2 MB file is not large.
    dbnode big = 0;
    darray_get(sorted, &big, 7);
    // 255 is the highest value a byte can hold, which puts large files behind the other classes.
    // With the last argument true the same file falls back to 51, the class of its extension.
    newfiles_sort_key(big, key, false);
    EXPECT_EQ(key[0], 255);
    newfiles_sort_key(big, key, true);
    EXPECT_EQ(key[0], 51);
    darray_free(flat);
    darray_free(sorted);
    darray_free(groups);
    db_delete(list);
}

TEST_F(NewFilesTest, GroupsRespectTheBudgetAndLargeFilesStandAlone) {
    std::vector<ScanFile> files;
    for (int i = 0; i < 300; ++i)
        files.push_back({"", "t" + std::to_string(i) + ".txt", "", 10240});
    files.push_back({"", "large.txt", "", 2 * 1024 * 1024});
    for (int i = 0; i < 40; ++i) files.push_back({"", "c" + std::to_string(i) + ".c", "", 10240});
    const dbnode list = newfiles_build("", scan_result(files));
    const darray flat = newfiles_flatten(list);
    darray sorted = 0, groups = 0;
    newfiles_group(flat, &sorted, &groups, nullptr, false);
    // The groups array holds only lengths, so the place where a group begins in the sorted array
    // has to be added up. At the end the sum must be 300 + 1 + 40 = 341, which shows that the
    // groups cover the whole list.
    int32_t start = 0;
    std::vector<int32_t> sizes;
    for (int32_t g = 0; g < darray_count(groups); ++g) {
        int32_t length = 0;
        darray_get(groups, &length, g);
        sizes.push_back(length);
        uint64_t total = 0;
        for (int32_t i = start; i < start + length; ++i) {
            dbnode file = 0;
            darray_get(sorted, &file, i);
            uint8_t record[kFileRecordSize];
            dbex_get_info(file, record);
            // The low half is enough here, since the largest file has 2 MB.
            const uint64_t size = record_get32(record, FREC_SIZE_LOW);
            if (size > 1000000) {
                EXPECT_EQ(length, 1) << "the large file shares its group";
                EXPECT_EQ(i, darray_count(sorted) - 1) << "the large file sorts last";
            }
            total += size + kExtraStreamBytes + 16384;
        }
        // The limit of 0x180000 is 1572864 bytes, and besides its extra stream bytes a small file
        // counts 10240 + 16384 = 26624. A group of one file is exempt, because the large file
        // alone has 2097152 bytes and could never fit.
        if (length > 1) {
            EXPECT_LE(total, 0x180000u);
        }
        start += length;
    }
    EXPECT_EQ(start, 341);
    // The 40 C files sort before the text files, and their group ends where
    // the class changes, since it then holds the minimum; text groups end at
    // a change of the name only once they hold the minimum (38 files here);
    // the large file comes last on its own.
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(sizes.front(), 40);
    EXPECT_EQ(sizes.back(), 1);
    // The first group is checked above, the last one is the large file, and the one before it may
    // hold fewer than 38 files because it takes what is left of the text files. Writing g + 2
    // avoids a subtraction from an unsigned size.
    for (size_t g = 1; g + 2 < sizes.size(); ++g) EXPECT_GE(sizes[g], 38) << g;
    darray_free(flat);
    darray_free(sorted);
    darray_free(groups);
    db_delete(list);
}

}  // namespace
