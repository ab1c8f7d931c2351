/*
 * Checks the byte helpers for filling, copying, moving and comparing memory. The first test sends
 * one buffer through a chain of calls, so each expectation depends on the bytes the previous step
 * left behind. Null pointers must end the process with code 10, which is tested in death-test
 * children.
 */
#include "runtime/memops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

TEST(MemOps, FillCopyAndOverlappingMove) {
    char buffer[16];
    mem_fill(buffer, 'x', sizeof buffer);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, 'x'));
    mem_copy(buffer, "abcdefgh", 8);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghxx");

    // The target starts inside the source, so a plain front-to-back byte copy would read bytes it
    // had already overwritten and give "ababababab".
    mem_move(buffer + 2, buffer, 8);  // forwards over itself
    EXPECT_EQ(std::string(buffer, 10), "ababcdefgh");
    // Takes the 7 bytes "bcdefgh" from offset 3 to the front; the old "fgh" at offsets 7 to 9
    // stays.
    mem_move(buffer, buffer + 3, 7);  // backwards over itself
    EXPECT_EQ(std::string(buffer, 10), "bcdefghfgh");

    // Length 0 is allowed and changes nothing.
    mem_fill(buffer, 'z', 0);
    mem_copy(buffer, "zz", 0);
    mem_move(buffer, "zz", 0);
    EXPECT_EQ(std::string(buffer, 10), "bcdefghfgh");
}

TEST(MemOps, CompareOrdersByFirstDifferingUnsignedByte) {
    struct Case {
        const char* a;
        const char* b;
        size_t length;
        int expected;
    };
    // Results are exactly -1, 0 or 1. "\x80" against "\x01" must give 1, which a signed char
    // comparison would reverse, and "abX" equals "abY" because length 2 stops before the
    // difference.
    const Case cases[] = {
        {"abc", "abc", 3, 0},   {"abc", "abd", 3, -1},
        {"abd", "abc", 3, 1},   {"abX", "abY", 2, 0},
        {"\x80", "\x01", 1, 1}, {"\x01", "\xff", 1, -1},
        {"zaaa", "azzz", 4, 1}, {"aaaaaaaaaz", "aaaaaaaaaa", 10, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mem_compare(c.a, c.b, c.length), c.expected) << c.a << " / " << c.b;
}

TEST(MemOpsDeath, NullPointerOrEmptyCompareIsInternalError) {
    char buffer[4] = {};
    EXPECT_EXIT(mem_fill(nullptr, 0, 1), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(mem_copy(nullptr, buffer, 1), ::testing::ExitedWithCode(10), "");
    // A null source is refused even for length 0, so the pointer check does not depend on the
    // length. Comparing 0 bytes is refused as well, unlike filling, copying or moving 0 bytes.
    EXPECT_EXIT(mem_copy(buffer, nullptr, 0), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(mem_move(nullptr, buffer, 1), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(mem_move(buffer, nullptr, 1), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(mem_compare(nullptr, buffer, 1), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(mem_compare(buffer, nullptr, 1), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(mem_compare(buffer, buffer, 0), ::testing::ExitedWithCode(10), "");
}
