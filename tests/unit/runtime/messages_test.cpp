/*
 * Checks the message look-ups: from an id to its text, from an id to its number, and from an errno
 * value to an id. Expected texts and numbers are spelled out here, so changing one of these table
 * rows means changing its case too. Unknown or duplicate ids end the process with code 10 and are
 * tested in death-test children.
 */
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "runtime/message_table.h"

namespace {

// Texts whose escapes are easy to get wrong (octal escapes: \001 is the colour byte).
TEST(Messages, TextsKeepTheirExactBytes) {
    // An octal escape takes at most three digits, so the letter after \001 stays a letter. Written
    // as \x01, the escape in "\001eERROR" would swallow the following "eE" as hex digits.
    const struct {
        int id;
        std::string text;
    } cases[] = {
        {2000, "\001gUsing archive\001a  %s\n"},
        {2163, "\001gElapsed time:\001a %d.%01d seconds\n"},
        {1035, "\n\001yBreak signaled!"},
        {2107,
         "Rev/Path/Long/Comment   Method/\n"
         "   Size    Attr   Host  Block  Chapters      Modified       Created/Last access\n"
         "---------- ----- ------ ------ -------- ------------------- -------------------\n"},
        {1003, "\n\001eERROR #%03ld:\001a\t%s\n"},
        {1501, "\n\001eWARNING #%03ld:\001a\t%s\n"},
        {1041, "Binary character parsed '\\x%02x'"},
        {2094, "(%ld)\\"},
        {3006, "\007Yes, No, or Quit? "},
        {2034, "%10lu %5s %5s % 7s %3ld-%-3ld %s %s\n"},
        {1061, "Can't rename file \"%s\" \n\t\tto \"%s\""},
        {2151, "NUX32 version 1.02, build date %s\n"},
        {2113, "Unix"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(msg_text(c.id)), c.text) << c.id;
}

// Numbers can't be computed from ids: 1075 has 171 while 1076 has 170. Some rows, such as 1003 and
// 2113, must give 0.
TEST(Messages, NumbersAreErrorWarningOrQueryNumbers) {
    const struct {
        int id, number;
    } cases[] = {
        {1000, 100}, {1012, 110}, {1075, 171}, {1076, 170}, {1097, 210}, {1098, 211},
        {1500, 300}, {1508, 307}, {1003, 0},   {1501, 0},   {2500, 200}, {2514, 107},
        {2530, 112}, {2505, 0},   {2113, 0},   {3506, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(msg_number(c.id), c.number) << c.id;
}

// Ids 1000 and 1064 share a cache entry: each look-up must still find its own row.
TEST(Messages, IdsSharingACacheEntryAlternate) {
    // From the second round on, id 1000 is looked up just after 1064 has used the shared entry. A
    // cache that skipped comparing the stored id would then return the wrong row.
    for (int round = 0; round < 3; ++round) {
        EXPECT_STREQ(msg_text(1000), "Can't open file \"%s\" for reading");
        EXPECT_STREQ(msg_text(1064), "Archive header damaged");
        EXPECT_EQ(msg_number(1064), 159);
    }
}

TEST(Messages, TableIdsAreUnique) {
    std::set<int> ids;
    // insert reports false for an id already in the set, and the failure output names that id.
    for (int i = 0; i < kMessageRowCount; ++i)
        EXPECT_TRUE(ids.insert(kMessageRows[i].id).second) << kMessageRows[i].id;
}

TEST(Messages, ErrnoValuesMapToTheirTexts) {
    const struct {
        int value;
        const char* text;  // nullptr: no text for this value
    } cases[] = {
        {0, "Error 0"},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {ENOSPC, "No space left on device"},
        {EDEADLK, "Resource deadlock would occur"},
        {EIO, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        const int id = msg_errno_id(c.value);
        if (c.text == nullptr) {
            EXPECT_EQ(id, -1) << c.value;
        } else {
            // An unexpected -1 must stop the test here, since passing it to msg_text as an unknown
            // id would end the whole test process.
            ASSERT_GE(id, 3500) << c.value;
            EXPECT_STREQ(msg_text(id), c.text) << c.value;
        }
    }
}

using MessagesDeathTest = ::testing::Test;

TEST_F(MessagesDeathTest, DuplicateIdIsAnInternalError) {
    // The two rows with id 2 are not neighbours, so comparing adjacent rows alone would miss them.
    // The second argument limits the check: 3 rows pass and 4 fail.
    const MessageRow rows[] = {{1, "a", 0}, {2, "b", 0}, {3, "c", 0}, {2, "d", 0}};
    msg_check_unique(rows, 3);  // the first three are distinct
    EXPECT_EXIT(msg_check_unique(rows, 4), ::testing::ExitedWithCode(10),
                "Wrong program flow detected at \\(runtime/messages\\.cpp,[0-9]+\\)");
}

TEST_F(MessagesDeathTest, UnknownIdIsAnInternalError) {
    // Each look-up is given the unknown id in its own child process, so both must detect it by
    // themselves.
    EXPECT_EXIT(msg_text(4242), ::testing::ExitedWithCode(10), "runtime/messages\\.cpp");
    EXPECT_EXIT(msg_number(4242), ::testing::ExitedWithCode(10), "runtime/messages\\.cpp");
}

}  // namespace
