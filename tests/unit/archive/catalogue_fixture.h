// Shared helpers of the archive-format tests: a bitwise CRC-32 written apart
// from the program's, a fresh node to build catalogues under, snapshots of
// node trees for comparison, and byte streams in growable memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "archive/catalogue.h"
#include "memory/record_db.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "started_modules.h"
#include "stream/growable_stream.h"
#include "stream/stream.h"

namespace archive_test {

// Reflected CRC-32 (0xEDB88320), bit by bit, from `crc`, no final inversion.
inline uint32_t crc32_bitwise(uint32_t crc, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch. From crc = 1 one step gives 0 ^ 0xEDB88320; from crc = 2 it
        // gives plain 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

// Low byte first whatever the host's byte order: 0x0102 is appended as 02 01.
inline void put16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
// The explicit length keeps zero bytes, which a plain C string conversion would cut at.
inline std::string bytes_of(const uint8_t* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A node with its whole subtree, children ordered by key.
struct Snapshot {
    uint32_t key = 0;
    std::string name;  // key bytes
    std::map<int, std::string> fields;
    // Keyed by number and key bytes together, so comparing two snapshots ignores the order in
    // which the node table delivers the children.
    std::map<std::pair<uint32_t, std::string>, Snapshot> children;
    bool operator==(const Snapshot&) const = default;
};

// Fields are copied during the iteration, but child handles are only gathered and visited after
// it. db_iter_attr takes no node and depends on the iteration in progress, so recursing inside the
// loop would start another one in the middle of this one.
inline Snapshot snapshot_node(dbnode node) {
    Snapshot s;
    char key[kDbMaxKeyLength];
    int key_length = sizeof key;
    db_info(node, &s.key, key, &key_length, nullptr, nullptr);
    s.name.assign(key, static_cast<size_t>(key_length));
    std::vector<dbnode> children;
    db_iter_start(node);
    for (;;) {
        dbnode child = 0;
        int number = 0;
        if (db_iter_next_entry(node, &child, &number) == 0) {
            int length = 0;
            // The first call, without a buffer, asks for the length; the second fills a string of
            // exactly that size.
            db_iter_attr(nullptr, &length);
            std::string data(static_cast<size_t>(length), '\0');
            EXPECT_EQ(db_iter_attr(data.data(), &length), 0);
            s.fields[number] = data;
        } else if (child != 0) {
            children.push_back(child);
        } else {
            break;
        }
    }
    for (dbnode child : children) {
        Snapshot c = snapshot_node(child);
        s.children[{c.key, c.name}] = c;
    }
    return s;
}

// The tree below `root`: the root's own key is left out.
inline Snapshot snapshot(dbnode root) {
    // Clearing the root's key lets trees built under different temporary nodes compare equal.
    Snapshot s = snapshot_node(root);
    s.key = 0;
    s.name.clear();
    return s;
}

// Readable form of a snapshot for failure messages.
inline void describe(const Snapshot& s, int depth, std::string* out) {
    out->append(static_cast<size_t>(depth) * 2, ' ');
    *out += std::to_string(s.key);
    // The stored key bytes include a closing zero, and c_str() stops before it, so it does not
    // reach the message.
    if (!s.name.empty()) *out += " \"" + std::string(s.name.c_str()) + "\"";
    // Only the number and size of a field are printed, so snapshots that differ just in a field's
    // bytes look alike here.
    for (const auto& [number, data] : s.fields)
        *out += " [" + std::to_string(number) + ":" + std::to_string(data.size()) + "]";
    *out += "\n";
    for (const auto& [key, child] : s.children) describe(child, depth + 1, out);
}
inline std::string describe(const Snapshot& s) {
    std::string out;
    describe(s, 0, &out);
    return out;
}
// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// Snapshot.
inline void PrintTo(const Snapshot& s, std::ostream* out) {
    *out << "\n" << describe(s);
}

// Child nodes of `node` in table order.
inline std::vector<dbnode> children_of(dbnode node) {
    std::vector<dbnode> out;
    db_iter_start(node);
    while (dbnode c = db_iter_next(node)) out.push_back(c);
    return out;
}

// A node without key bytes gives its number as decimal text. Otherwise the reported length counts
// the closing zero, which is dropped: "ABL" comes back as 4 bytes and yields 3 characters.
inline std::string key_name(dbnode node) {
    char key[kDbMaxKeyLength];
    int key_length = sizeof key;
    uint32_t number = 0;
    db_info(node, &number, key, &key_length, nullptr, nullptr);
    if (key_length == 0) return std::to_string(number);
    return std::string(key, static_cast<size_t>(key_length - 1));
}

// The handle starts at 0, so a db_add that stores none makes this return 0.
inline dbnode child(dbnode parent, uint32_t key) {
    dbnode node = 0;
    db_add(parent, key, nullptr, 0, &node);
    return node;
}

inline void set_field(dbnode node, int number, const std::string& bytes) {
    db_set_attr(node, number, bytes.data(), static_cast<int>(bytes.size()));
}

// Reads from the start whatever the current position, and leaves the stream rewound. The stream
// stays open and still belongs to the caller.
inline std::string stream_bytes(Stream* stream) {
    int32_t size = 0;
    strm_get_size(stream, &size, 0);
    std::string out(static_cast<size_t>(size), '\0');
    strm_seek(stream, 0, 0);
    if (size > 0) strm_read(stream, out.data(), size, STRM_EXACT);
    strm_seek(stream, 0, 0);
    return out;
}

// The result is positioned at its first byte, ready for reading, and the caller has to close it.
inline Stream* stream_of(const std::string& bytes) {
    Stream* stream = vstrm_open();
    if (!bytes.empty())
        strm_write(stream, bytes.data(), static_cast<int32_t>(bytes.size()), STRM_EXACT);
    strm_seek(stream, 0, 0);
    return stream;
}

// Takes plain ints to keep the calls short; values are narrowed without a range check.
inline TimeRecord time_at(int year, int month, int day, int hour, int minute, int second,
                          uint32_t ticks) {
    TimeRecord t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint8_t>(month);
    t.day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    t.ticks = ticks;
    return t;
}

// Each test builds under a fresh temporary node and removes it afterwards.
class CatalogueFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
    void SetUp() override {
        // An error left pending by an earlier test would otherwise be read as this one's.
        error_pending_clear();
        root_ = dbex_new_temp(0);
    }
    void TearDown() override {
        for (dbnode node : extra_) db_delete(node);
        db_delete(root_);
    }
    // Another fresh node, removed with the test.
    dbnode fresh_node() {
        // The handle is kept in extra_, which TearDown deletes, so a test must not delete the node
        // itself.
        extra_.push_back(dbex_new_temp(0));
        return extra_.back();
    }

    dbnode root_ = 0;
    std::vector<dbnode> extra_;
};

}  // namespace archive_test
