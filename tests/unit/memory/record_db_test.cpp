// The record database: child tables, look-ups, attributes, iteration,
// deletion and swapping. Most tests run twice, with the look-up index off and
// with it on for every table of four entries or more, since both must give the
// same answers and keep the same table order.
#include "memory/record_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "memory/record_db_ext.h"
#include "runtime/checksum.h"
#include "virt_fixture.h"

namespace {

// What a consistency failure inside the database reports.
constexpr const char* kInternal = "Wrong program flow detected at \\(memory/record_db";

// Every test starts from a fresh root.
class RecordDbTest : public RecordDbFixture, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        RecordDbFixture::SetUp();
        previous_threshold_ = db_index_threshold(GetParam());
    }
    void TearDown() override {
        db_index_threshold(previous_threshold_);
        RecordDbFixture::TearDown();
    }

    static dbnode add(dbnode parent, const char* text) {
        dbnode node = 0;
        EXPECT_EQ(db_add(parent, 0, text, -1, &node), 0) << text;
        return node;
    }
    static dbnode add_numeric(dbnode parent, uint32_t key) {
        dbnode node = 0;
        EXPECT_EQ(db_add(parent, key, nullptr, 0, &node), 0) << key;
        return node;
    }
    // Child nodes in iteration order.
    static std::vector<dbnode> children(dbnode node) {
        std::vector<dbnode> out;
        db_iter_start(node);
        while (dbnode c = db_iter_next(node)) out.push_back(c);
        return out;
    }
    // Every entry in table order: child handles, attributes as -(number + 1).
    static std::vector<int> entries(dbnode node) {
        std::vector<int> out;
        db_iter_start(node);
        for (;;) {
            dbnode child = 0;
            int number = -1;
            if (db_iter_next_entry(node, &child, &number) == 0) {
                out.push_back(-(number + 1));
            } else if (child == 0) {
                return out;
            } else {
                out.push_back(child);
            }
        }
    }
    static std::string attr(dbnode node, int number) {
        int length = 0;
        if (db_get_attr(node, number, nullptr, &length) != 0) return "<none>";
        std::string out(static_cast<size_t>(length), '\0');
        EXPECT_EQ(db_get_attr(node, number, out.data(), &length), 0);
        return out;
    }

    int previous_threshold_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Index, RecordDbTest, ::testing::Values(0, 4),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_P(RecordDbTest, ChildTableGrowsInlineThen8Then17Then35) {
    const dbnode parent = add(db_root(), "parent");
    struct Step {
        int children;
        int capacity;
    };
    const Step steps[] = {{1, 3}, {3, 3}, {4, 8}, {8, 8}, {9, 17}, {17, 17}, {18, 35}, {36, 71}};
    std::vector<dbnode> added;
    for (const Step& step : steps) {
        while (static_cast<int>(added.size()) < step.children) {
            added.push_back(add_numeric(parent, static_cast<uint32_t>(added.size())));
        }
        const DbTableInfo info = db_table_info(parent);
        EXPECT_EQ(info.entries, step.children);
        EXPECT_EQ(info.node_count, step.children);
        EXPECT_EQ(info.capacity, step.capacity) << step.children << " children";
        EXPECT_EQ(info.table == 0, step.capacity == 3) << step.children << " children";
    }
    EXPECT_EQ(children(parent), added);
    for (size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(db_find(parent, static_cast<uint32_t>(i), nullptr, 0), added[i]);
    }
    // Attributes take table entries but do not count as child nodes.
    db_set_attr(parent, 7, "x", 1);
    EXPECT_EQ(db_table_info(parent).entries, 37);
    EXPECT_EQ(db_table_info(parent).node_count, 36);
}

TEST_P(RecordDbTest, RemovalMovesTheLastEntryIntoThePlace) {
    const dbnode parent = add(db_root(), "p");
    std::vector<dbnode> c;
    for (uint32_t k = 1; k <= 5; ++k) c.push_back(add_numeric(parent, k));
    db_delete(c[1]);
    EXPECT_EQ(children(parent), (std::vector<dbnode>{c[0], c[4], c[2], c[3]}));
    EXPECT_EQ(db_find(parent, 2, nullptr, 0), 0);
    EXPECT_EQ(db_find(parent, 5, nullptr, 0), c[4]);
    // Removing the last entry leaves the others where they are.
    db_delete(c[3]);
    EXPECT_EQ(children(parent), (std::vector<dbnode>{c[0], c[4], c[2]}));
    EXPECT_EQ(db_table_info(parent).node_count, 3);
    // The table keeps its capacity.
    EXPECT_EQ(db_table_info(parent).capacity, 8);
}

TEST_P(RecordDbTest, AttributesSetGetReplaceDelete) {
    const dbnode n = add(db_root(), "n");
    const dbnode child = add(n, "child");
    db_set_attr(n, 1, "twenty bytes of data", 20);
    db_set_attr(n, 2, "text", -1);  // the terminator is stored too
    EXPECT_EQ(attr(n, 1), "twenty bytes of data");
    EXPECT_EQ(attr(n, 2), std::string("text", 5));
    EXPECT_EQ(entries(n), (std::vector<int>{child, -2, -3}));

    // Same length: overwritten in place, order unchanged.
    db_set_attr(n, 1, "TWENTY BYTES OF DATA", 20);
    EXPECT_EQ(attr(n, 1), "TWENTY BYTES OF DATA");
    EXPECT_EQ(entries(n), (std::vector<int>{child, -2, -3}));
    // Another length: the old entry is removed (the last moves up) and the new one appended.
    db_set_attr(n, 1, "short", 5);
    EXPECT_EQ(attr(n, 1), "short");
    EXPECT_EQ(entries(n), (std::vector<int>{child, -3, -2}));

    // A missing attribute, a buffer too small, the length alone.
    char buffer[10];
    std::memset(buffer, '#', sizeof buffer);
    int length = sizeof buffer;
    EXPECT_EQ(db_get_attr(n, 3, buffer, &length), -2);
    db_set_attr(n, 3, "01234567890123456789", 20);
    length = sizeof buffer;
    EXPECT_EQ(db_get_attr(n, 3, buffer, &length), -1);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(10, '#'));
    EXPECT_EQ(db_get_attr(n, 3, nullptr, &length), 0);
    EXPECT_EQ(length, 20);

    // Null data or length 0 deletes; deleting a missing attribute changes nothing.
    db_set_attr(n, 2, nullptr, 0);
    db_set_attr(n, 3, "x", 0);
    db_set_attr(n, 9, nullptr, 0);
    EXPECT_EQ(attr(n, 2), "<none>");
    EXPECT_EQ(attr(n, 3), "<none>");
    EXPECT_EQ(entries(n), (std::vector<int>{child, -2}));
    EXPECT_EQ(db_table_info(n).node_count, 1);

    // Attribute numbers are distinct up to 4095, and lengths up to 65,535.
    const std::string big(65535, 'b');
    db_set_attr(n, 4095, big.data(), 65535);
    db_set_attr(n, 0, "zero", -1);
    EXPECT_EQ(attr(n, 4095), big);
    EXPECT_EQ(attr(n, 0), std::string("zero", 5));
    EXPECT_EQ(attr(n, 1), "short");
}

TEST_P(RecordDbTest, LookupsByNumericKeyAndKeyBytes) {
    const dbnode p = add(db_root(), "p");
    dbnode a0 = 0, again = 0;
    EXPECT_EQ(db_add(p, 0, "A", -1, &a0), 0);
    EXPECT_EQ(db_add(p, 0, "A", 2, &again), 1);  // the same key, length given
    EXPECT_EQ(again, a0);
    const dbnode a1 = add_numeric(p, 0);  // no key bytes: another child
    dbnode a_key1 = 0;
    EXPECT_EQ(db_add(p, 1, "A", -1, &a_key1), 0);  // same bytes, other numeric key
    const dbnode n5 = add_numeric(p, 5);
    const dbnode n6 = add_numeric(p, 6);
    dbnode bin = 0;
    EXPECT_EQ(db_add(p, 0, "A\0B", 3, &bin), 0);  // key bytes with an inner zero
    EXPECT_EQ(db_add(p, 0, "A", 1, nullptr), 0);  // "A" without its terminator
    EXPECT_EQ(std::set<dbnode>({a0, a1, a_key1, n5, n6, bin}).size(), 6u);  // all distinct
    EXPECT_EQ(db_find(p, 0, "A", -1), a0);
    EXPECT_EQ(db_find(p, 1, "A", -1), a_key1);
    EXPECT_EQ(db_find(p, 0, nullptr, 0), a1);
    EXPECT_EQ(db_find(p, 5, nullptr, 0), n5);
    EXPECT_EQ(db_find(p, 6, nullptr, 0), n6);
    EXPECT_EQ(db_find(p, 0, "A\0B", 3), bin);
    EXPECT_EQ(db_find(p, 7, nullptr, 0), 0);
    EXPECT_EQ(db_find(p, 0, "B", -1), 0);
    EXPECT_NE(db_find(p, 0, "A", 1), a0);

    // Two keys whose codes collide are told apart by their key bytes.
    const uint32_t crc_x = crc32_update(0, "X", 2);
    const uint32_t crc_y = crc32_update(0, "Y", 2);
    const uint32_t numeric_y = (100 + crc_x - crc_y) & 0x3FFFFFFF;
    dbnode x = 0, y = 0;
    EXPECT_EQ(db_add(p, 100, "X", -1, &x), 0);
    EXPECT_EQ(db_add(p, numeric_y, "Y", -1, &y), 0);
    EXPECT_NE(x, y);
    EXPECT_EQ(db_find(p, 100, "X", -1), x);
    EXPECT_EQ(db_find(p, numeric_y, "Y", -1), y);
    EXPECT_EQ(db_find(p, numeric_y, "X", -1), 0);
    EXPECT_EQ(db_find(p, 100, "Y", -1), 0);

    // The key comes back through db_info.
    char key[8];
    int length = sizeof key;
    uint32_t numeric = 0;
    dbnode parent = 0;
    EXPECT_EQ(db_info(bin, &numeric, key, &length, nullptr, &parent), 0);
    EXPECT_EQ(std::string(key, length), std::string("A\0B", 3));
    EXPECT_EQ(parent, p);
    length = 2;
    EXPECT_EQ(db_info(bin, nullptr, key, &length, nullptr, nullptr), -1);
    EXPECT_EQ(length, 3);
}

TEST_P(RecordDbTest, IterationSkipsAttributesAndAddingEndsIt) {
    const dbnode p = add(db_root(), "p");
    const dbnode a = add(p, "a");
    db_set_attr(p, 5, "five", -1);
    const dbnode b = add(p, "b");
    EXPECT_EQ(children(p), (std::vector<dbnode>{a, b}));
    EXPECT_EQ(entries(p), (std::vector<int>{a, -6, b}));

    // The attribute met by the entry iteration can be read back.
    db_iter_start(p);
    dbnode child = 0;
    int number = -1;
    EXPECT_EQ(db_iter_next_entry(p, &child, &number), 1);
    EXPECT_EQ(db_iter_next_entry(p, &child, &number), 0);
    EXPECT_EQ(number, 5);
    char text[8];
    int length = sizeof text;
    EXPECT_EQ(db_iter_attr(text, &length), 0);
    EXPECT_EQ(std::string(text, length), std::string("five", 5));

    // Finding an existing child keeps the iteration; creating one ends it.
    db_iter_start(p);
    EXPECT_EQ(db_iter_next(p), a);
    EXPECT_EQ(db_add(p, 0, "a", -1, nullptr), 1);
    EXPECT_EQ(db_iter_next(p), b);
    db_iter_start(p);
    EXPECT_EQ(db_iter_next(p), a);
    add(p, "c");
    EXPECT_DEATH(db_iter_next(p), kInternal);
}

TEST_P(RecordDbTest, DeleteRemovesTheWholeSubtree) {
    const dbnode p = add(db_root(), "p");
    const dbnode keep = add(p, "keep");
    // Builds a small tree with attributes on every level (16 nodes at most).
    auto build = [&] {
        const dbnode top = add(p, "top");
        db_set_attr(top, 1, "top attribute", -1);
        std::vector<dbnode> nodes{top};
        for (int i = 0; i < 3; ++i) {
            const dbnode mid = add_numeric(top, static_cast<uint32_t>(i));
            db_set_attr(mid, 256, std::string(93, 'i').data(), 93);
            nodes.push_back(mid);
            for (int j = 0; j < 3; ++j) {
                const dbnode leaf = add_numeric(mid, static_cast<uint32_t>(j));
                db_set_attr(leaf, 512, "leaf name", -1);
                db_set_attr(leaf, 0, std::string(300, 'x').data(), 300);
                nodes.push_back(leaf);
            }
        }
        return nodes;
    };
    const std::vector<dbnode> first = build();
    const int64_t high_water = virt_high_water();
    EXPECT_EQ(db_table_info(p).node_count, 2);

    db_delete(first[0]);
    EXPECT_EQ(db_table_info(p).node_count, 1);
    EXPECT_EQ(children(p), (std::vector<dbnode>{keep}));
    EXPECT_EQ(db_find(p, 0, "top", -1), 0);
    // A deleted node's handle is dead.
    EXPECT_DEATH(db_get_value(first[5]), kInternal);

    // Everything was freed: the same tree fits in the same blocks again.
    const std::vector<dbnode> second = build();
    EXPECT_EQ(second, first);
    EXPECT_EQ(virt_high_water(), high_water);
}

TEST_P(RecordDbTest, DeleteOfManyDescendantsGrowsTheWorkList) {
    const dbnode p = add(db_root(), "p");
    const dbnode top = add(p, "top");
    std::vector<dbnode> all;
    for (uint32_t i = 0; i < 40; ++i) {
        const dbnode mid = add_numeric(top, i);
        all.push_back(mid);
        for (uint32_t j = 0; j < 5; ++j) all.push_back(add_numeric(mid, j));
    }
    db_delete(top);
    EXPECT_EQ(db_table_info(p).entries, 0);
    EXPECT_DEATH(db_get_value(all.back()), kInternal);
}

TEST_P(RecordDbTest, SwapExchangesContentsAndReparentsChildren) {
    const dbnode a = add(db_root(), "a");
    const dbnode b = add(db_root(), "b");
    std::vector<dbnode> under_a;
    for (uint32_t k = 0; k < 10; ++k) under_a.push_back(add_numeric(a, k));  // external table
    db_set_attr(a, 3, "a's", -1);
    const dbnode under_b = add(b, "only");  // inline table
    db_set_value(a, 7);
    db_set_value(b, 9);

    db_swap(a, b);
    EXPECT_EQ(children(b), under_a);
    EXPECT_EQ(children(a), (std::vector<dbnode>{under_b}));
    EXPECT_EQ(attr(b, 3), std::string("a's", 4));
    EXPECT_EQ(attr(a, 3), "<none>");
    EXPECT_EQ(db_get_value(a), 9u);
    EXPECT_EQ(db_get_value(b), 7u);
    EXPECT_EQ(db_table_info(b).capacity, 17);
    EXPECT_EQ(db_table_info(a).capacity, 3);
    for (dbnode c : under_a) {
        dbnode parent = 0;
        db_info(c, nullptr, nullptr, nullptr, nullptr, &parent);
        EXPECT_EQ(parent, b);
    }
    dbnode parent = 0;
    db_info(under_b, nullptr, nullptr, nullptr, nullptr, &parent);
    EXPECT_EQ(parent, a);
    // Keys stay with the nodes.
    EXPECT_EQ(db_find(db_root(), 0, "a", -1), a);
    EXPECT_EQ(db_find(b, 4, nullptr, 0), under_a[4]);
    EXPECT_EQ(db_find(a, 0, "only", -1), under_b);
    // Swapping back, and swapping two large tables, keeps every look-up right.
    db_swap(b, a);
    EXPECT_EQ(children(a), under_a);
    EXPECT_EQ(db_find(a, 4, nullptr, 0), under_a[4]);
    EXPECT_EQ(db_find(b, 0, "only", -1), under_b);
    const dbnode c = add(db_root(), "c");
    std::vector<dbnode> under_c;
    for (int k = 0; k < 6; ++k) under_c.push_back(add(c, std::to_string(k).c_str()));
    db_swap(a, c);
    EXPECT_EQ(db_find(a, 0, "5", -1), under_c[5]);
    EXPECT_EQ(db_find(a, 4, nullptr, 0), 0);
    EXPECT_EQ(db_find(c, 4, nullptr, 0), under_a[4]);
    EXPECT_EQ(db_find(c, 0, "5", -1), 0);
    // Deleting a swapped node takes its new children with it.
    db_swap(c, b);
    db_delete(b);
    EXPECT_DEATH(db_get_value(under_a[0]), kInternal);
}

// A random mix of adds, deletions and attribute changes under one node,
// checked against a plain model of the table: entries are appended, and a
// removed entry's place is taken by the last one.
TEST_P(RecordDbTest, RandomOperationsFollowTheTableModel) {
    const dbnode p = add(db_root(), "p");
    struct ModelEntry {
        bool attribute;
        int id;  // key number or attribute number
        dbnode node;
        int length;
    };
    std::vector<ModelEntry> model;
    auto remove_at = [&](size_t i) {
        model[i] = model.back();
        model.pop_back();
    };
    auto find_key = [&](int id) {
        for (size_t i = 0; i < model.size(); ++i) {
            if (!model[i].attribute && model[i].id == id) return static_cast<int>(i);
        }
        return -1;
    };
    auto find_attr = [&](int id) {
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i].attribute && model[i].id == id) return static_cast<int>(i);
        }
        return -1;
    };
    auto key_of = [](int id) { return "name-" + std::to_string(id); };

    std::mt19937 random(12345);
    for (int step = 0; step < 4000; ++step) {
        // Phases that mostly add and phases that mostly delete, so tables grow
        // past the index threshold and shrink far below it again.
        const bool growing = step / 500 % 2 == 0;
        const int roll = static_cast<int>(random() % 10);
        const int op = roll < (growing ? 6 : 1) ? 0 : roll < 7 ? 1 : 2;
        const int id = static_cast<int>(random() % 150);
        if (op == 0) {  // add a child, keyed by text or by number
            const bool text = id % 2 == 0;
            const std::string key = key_of(id);
            dbnode node = 0;
            const int existed = text ? db_add(p, static_cast<uint32_t>(id), key.c_str(), -1, &node)
                                     : db_add(p, static_cast<uint32_t>(id), nullptr, 0, &node);
            const int at = find_key(id);
            ASSERT_EQ(existed, at >= 0 ? 1 : 0) << step;
            if (at >= 0) {
                ASSERT_EQ(node, model[at].node) << step;
            } else {
                model.push_back({false, id, node, 0});
            }
        } else if (op == 1) {  // delete some existing child
            std::vector<size_t> nodes;
            for (size_t i = 0; i < model.size(); ++i) {
                if (!model[i].attribute) nodes.push_back(i);
            }
            if (!nodes.empty()) {
                const size_t at = nodes[random() % nodes.size()];
                db_delete(model[at].node);
                remove_at(at);
            }
        } else {  // set, replace or delete an attribute
            const int number = id % 20;
            const int length = static_cast<int>(random() % 4);
            const std::string data(static_cast<size_t>(length), static_cast<char>('a' + step % 26));
            db_set_attr(p, number, data.data(), length);
            const int at = find_attr(number);
            if (at >= 0 && length == model[at].length) continue;
            if (at >= 0) remove_at(at);
            if (length > 0) model.push_back({true, number, 0, length});
        }
        if (step % 50 == 49) {
            std::vector<int> expected;
            for (const ModelEntry& e : model)
                expected.push_back(e.attribute ? -(e.id + 1) : e.node);
            ASSERT_EQ(entries(p), expected) << step;
            for (int k = 0; k < 150; ++k) {
                const std::string key = key_of(k);
                const dbnode found = k % 2 == 0
                                         ? db_find(p, static_cast<uint32_t>(k), key.c_str(), -1)
                                         : db_find(p, static_cast<uint32_t>(k), nullptr, 0);
                const int at = find_key(k);
                ASSERT_EQ(found, at >= 0 ? model[at].node : 0) << step << " key " << k;
            }
        }
    }
}

TEST_P(RecordDbTest, HeadersSurviveTheHeaderCache) {
    // Far more nodes than cached headers, each changed through its cached copy.
    std::vector<dbnode> nodes;
    for (uint32_t k = 0; k < 40; ++k) {
        const dbnode n = add_numeric(db_root(), k + 1);
        db_set_value(n, k * 3);
        for (uint32_t c = 0; c < k % 6; ++c) add_numeric(n, c);
        nodes.push_back(n);
    }
    for (uint32_t k = 0; k < 40; ++k) {
        EXPECT_EQ(db_get_value(nodes[k]), k * 3);
        EXPECT_EQ(db_table_info(nodes[k]).node_count, static_cast<int>(k % 6));
        EXPECT_EQ(db_find(db_root(), k + 1, nullptr, 0), nodes[k]);
    }
}

TEST_P(RecordDbTest, MisuseIsAnInternalError) {
    const dbnode p = add(db_root(), "p");
    db_set_attr(p, 1, "data", -1);
    struct Case {
        const char* what;
        void (*call)(dbnode);
    };
    const Case cases[] = {
        {"null handle", [](dbnode) { db_get_value(0); }},
        {"handle inside a node", [](dbnode n) { db_get_value(n + 8); }},
        {"iteration not started", [](dbnode n) { db_iter_next(n); }},
        {"attribute number 4096", [](dbnode n) { db_set_attr(n, 4096, "x", 1); }},
        {"attribute of 65,536 bytes",
         [](dbnode n) { db_set_attr(n, 1, std::string(65536, 'x').data(), 65536); }},
        {"numeric key above 0x7FFFFFFF",
         [](dbnode n) { db_add(n, 0x80000000u, nullptr, 0, nullptr); }},
        {"key of 965 bytes",
         [](dbnode n) { db_add(n, 0, std::string(965, 'k').data(), 965, nullptr); }},
        {"deleting the root", [](dbnode) { db_delete(db_root()); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(c.call(p), ::testing::ExitedWithCode(10), kInternal) << c.what;
    }
    // The longest key is accepted.
    dbnode longest = 0;
    EXPECT_EQ(db_add(p, 0, std::string(964, 'k').data(), 964, &longest), 0);
    EXPECT_EQ(db_find(p, 0, std::string(964, 'k').data(), 964), longest);
}

}  // namespace
