// The database conveniences: temporary nodes, keys and attributes as
// temporary strings, fixed-size records and renaming.
#include "memory/record_db_ext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/scope.h"
#include "virt_fixture.h"

namespace {

// The pattern stops after "record_db", so it matches messages from any source file whose name
// begins that way. The parentheses are escaped because the text is a regular expression.
constexpr const char* kInternal = "Wrong program flow detected at \\(memory/record_db";

// Runs each test inside an open scope, which the temporary strings need. The scope opens after the
// database fixture is set up and closes before it is torn down.
class RecordDbExtTest : public RecordDbFixture {
  protected:
    void SetUp() override {
        RecordDbFixture::SetUp();
        scope_open();
    }
    void TearDown() override {
        scope_close();
        RecordDbFixture::TearDown();
    }
};

TEST_F(RecordDbExtTest, TemporaryNodesCountUpAndSkipKeysInUse) {
    uint32_t keys[3];
    dbnode nodes[3];
    for (int i = 0; i < 3; ++i) {
        nodes[i] = dbex_new_temp(100 + i);
        dbnode parent = 0;
        // Starts at -1 so that the 0 expected below must have been written by db_info.
        int key_length = -1;
        db_info(nodes[i], &keys[i], nullptr, &key_length, nullptr, &parent);
        EXPECT_EQ(parent, dbex_temp_area());
        EXPECT_EQ(key_length, 0);
        EXPECT_EQ(db_get_value(nodes[i]), 100u + i);
    }
    EXPECT_EQ(keys[0], 1u);
    EXPECT_EQ(keys[1], 2u);
    EXPECT_EQ(keys[2], 3u);
    EXPECT_NE(nodes[0], nodes[1]);
    EXPECT_NE(nodes[1], nodes[2]);
    EXPECT_EQ(dbex_node_count(dbex_temp_area()), 3);

    // A key already in use is passed over.
    db_add(dbex_temp_area(), 4, nullptr, 0, nullptr);
    uint32_t key = 0;
    db_info(dbex_new_temp(0), &key, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(key, 5u);

    // The temporary area sits under the root with the highest numeric key.
    EXPECT_EQ(db_find(db_root(), kDbexTempAreaKey, nullptr, 0), dbex_temp_area());
}

TEST_F(RecordDbExtTest, StopDeletesTheTemporaryAreaOnlyWhenEmpty) {
    // This one node keeps the area from being empty, so the stop below must leave it in place.
    dbex_new_temp(0);
    dbex_done();
    EXPECT_NE(db_find(db_root(), kDbexTempAreaKey, nullptr, 0), 0);
    // Starting again finds the area still there.
    EXPECT_EXIT(dbex_init(), ::testing::ExitedWithCode(10), "record_db_ext");
    // The refused start ran in a child process, so the module is still stopped here. Deleting the
    // area with its node clears the way for a new start.
    db_delete(db_find(db_root(), kDbexTempAreaKey, nullptr, 0));
    ASSERT_EQ(dbex_init(), 0);
    // Nothing was added since the start, so this time the stop removes the area.
    dbex_done();
    EXPECT_EQ(db_find(db_root(), kDbexTempAreaKey, nullptr, 0), 0);
    // Leaves the module started, as the test found it.
    ASSERT_EQ(dbex_init(), 0);
}

TEST_F(RecordDbExtTest, KeysAndAttributesAsStrings) {
    dbnode named = 0;
    db_add(db_root(), 42, "name.txt", -1, &named);
    uint32_t numeric = 0;
    EXPECT_STREQ(dbex_key_string(named, &numeric), "name.txt");
    EXPECT_EQ(numeric, 42u);
    const dbnode plain = dbex_new_temp(0);
    EXPECT_STREQ(dbex_key_string(plain, nullptr), "");

    db_set_attr(named, kDbAttrText, "C:/some/dir", -1);
    // The string call has to add the terminator itself here, as only three bytes are stored.
    db_set_attr(named, 7, "raw", 3);  // no terminator stored
    EXPECT_STREQ(dbex_attr_string(named, kDbAttrText), "C:/some/dir");
    EXPECT_STREQ(dbex_attr_string(named, 7), "raw");
    // A missing attribute gives null, whereas a node without key bytes gives an empty string.
    EXPECT_EQ(dbex_attr_string(named, 8), nullptr);
    EXPECT_TRUE(dbex_has_attr(named, 7));
    EXPECT_FALSE(dbex_has_attr(named, 8));

    // A key that is not a text.
    dbnode binary = 0;
    // The length 2 leaves out the terminator. Unlike an attribute, a key stored that way is
    // refused as a string.
    db_add(db_root(), 0, "ab", 2, &binary);
    EXPECT_EXIT(dbex_key_string(binary, nullptr), ::testing::ExitedWithCode(10), "record_db_ext");
}

TEST_F(RecordDbExtTest, FixedSizeRecords) {
    const dbnode node = dbex_new_temp(0);
    unsigned char info[kDbexInfoSize];
    for (int i = 0; i < kDbexInfoSize; ++i) info[i] = static_cast<unsigned char>(i * 7);
    dbex_set_info(node, info);
    unsigned char back[kDbexInfoSize] = {};
    dbex_get_info(node, back);
    EXPECT_EQ(std::memcmp(info, back, sizeof info), 0);
    int length = 0;
    // The record is an ordinary attribute under kDbAttrFileInfo; a null buffer asks for its length
    // alone.
    EXPECT_EQ(db_get_attr(node, kDbAttrFileInfo, nullptr, &length), 0);
    EXPECT_EQ(length, kDbexInfoSize);

    db_set_attr(node, 300, "short", 5);
    char buffer[16];
    dbex_attr_exact(node, 300, buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "short");
    // The stored length must match exactly: asking for 6 of 5 bytes ends the process even though
    // the buffer holds 16.
    EXPECT_EXIT(dbex_attr_exact(node, 300, buffer, 6), ::testing::ExitedWithCode(10),
                "record_db_ext");
    // A fresh node has no such record, and that is an error too, not an empty result.
    EXPECT_EXIT(dbex_get_info(dbex_new_temp(0), back), ::testing::ExitedWithCode(10),
                "record_db_ext");
}

TEST_F(RecordDbExtTest, NextPlainSkipsChildrenWithKeyBytes) {
    const dbnode node = dbex_new_temp(0);
    dbnode first = 0, second = 0;
    db_add(node, 1, nullptr, 0, &first);
    db_add(node, 0, "named", -1, nullptr);
    db_set_attr(node, 1, "attr", -1);
    db_add(node, 2, nullptr, 0, &second);
    db_add(node, 0, "last", -1, nullptr);
    // Starts after the last db_add, because creating a child ends a running iteration.
    db_iter_start(node);
    EXPECT_EQ(dbex_next_plain(node), first);
    EXPECT_EQ(dbex_next_plain(node), second);
    // The child "last" still follows, but it has key bytes, so the search runs past it to the end
    // and returns 0.
    EXPECT_EQ(dbex_next_plain(node), 0);
}

TEST_F(RecordDbExtTest, RenameMovesContentsUnderTheNewKey) {
    dbnode dir = 0, old_node = 0, sibling = 0;
    db_add(db_root(), 0, "dir", -1, &dir);
    db_add(dir, 0, "old", -1, &old_node);
    db_add(dir, 0, "sibling", -1, &sibling);
    db_set_value(old_node, 77);
    db_set_attr(old_node, 512, "stored", -1);
    dbnode grandchild = 0;
    db_add(old_node, 9, nullptr, 0, &grandchild);

    // The result is a different node: the value, attributes and children move to it and the old
    // handle dies, so callers must continue with the returned one.
    const dbnode renamed = dbex_rename(dir, 0, "new", -1, old_node);
    EXPECT_EQ(db_find(dir, 0, "old", -1), 0);
    EXPECT_EQ(db_find(dir, 0, "new", -1), renamed);
    EXPECT_EQ(db_get_value(renamed), 77u);
    EXPECT_STREQ(dbex_attr_string(renamed, 512), "stored");
    // Children keep their handles through a rename; only their parent link changes.
    EXPECT_EQ(db_find(renamed, 9, nullptr, 0), grandchild);
    dbnode parent = 0;
    db_info(grandchild, nullptr, nullptr, nullptr, nullptr, &parent);
    EXPECT_EQ(parent, renamed);
    // The sibling and the renamed node: the old entry is gone, not left beside the new one.
    EXPECT_EQ(dbex_node_count(dir), 2);
    EXPECT_EXIT(db_get_value(old_node), ::testing::ExitedWithCode(10), kInternal);
    // The new key must not exist yet.
    EXPECT_EXIT(dbex_rename(dir, 0, "sibling", -1, renamed), ::testing::ExitedWithCode(10),
                "record_db_ext");
}

}  // namespace
