/*
 * Builds helpers on the record database: temporary nodes under one shared parent, scope-allocated
 * strings copied from keys and attributes, fixed-size records, and renaming. The temporary area
 * exists from dbex_init to dbex_done, and dbex_new_temp depends on it. String readers query the
 * length first, then allocate and copy.
 */
#include "memory/record_db_ext.h"

#include <cstring>

#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/scope.h"

namespace {

bool g_started = false;
dbnode g_temp_area = 0;
uint32_t g_temp_counter = 0;

}  // namespace

dbnode dbex_temp_area() {
    return g_temp_area;
}

dbnode dbex_new_temp(uint32_t user_value) {
    if (!g_started) NUX_INTERNAL();
    dbnode node = 0;
    do {
        // Keys still in use make db_add return 1, so the loop steps on; the first key after
        // dbex_init is 1, and 0 comes up only after wrapping.
        g_temp_counter = g_temp_counter >= kDbexLastTempKey ? 0 : g_temp_counter + 1;
    } while (db_add(g_temp_area, g_temp_counter, nullptr, 0, &node) != 0);
    db_set_value(node, user_value);
    return node;
}

char* dbex_key_string(dbnode node, uint32_t* numeric_key) {
    int length = 0;
    db_info(node, numeric_key, nullptr, &length, nullptr, nullptr);
    if (length == 0) return scope_empty_string();
    char* text = static_cast<char*>(scope_alloc(static_cast<size_t>(length), true));
    if (db_info(node, nullptr, text, &length, nullptr, nullptr) != 0) NUX_INTERNAL();
    // The key must have been stored with its terminator, as key_length -1 does.
    if (text[length - 1] != '\0') NUX_INTERNAL();
    return text;
}

char* dbex_attr_string(dbnode node, int number) {
    int length = 0;
    if (db_get_attr(node, number, nullptr, &length) == -2) return nullptr;
    // The extra byte ends attributes stored without a terminator: "ab" stored as 2 bytes gets a
    // 3-byte block.
    char* block = static_cast<char*>(scope_alloc(static_cast<size_t>(length) + 1, true));
    if (db_get_attr(node, number, block, &length) != 0) NUX_INTERNAL();
    block[length] = '\0';
    return block;
}

void dbex_attr_exact(dbnode node, int number, void* buffer, int length) {
    int actual = length;
    // A longer attribute makes the read return -1; a shorter one reads successfully, so only the
    // length comparison catches it.
    if (db_get_attr(node, number, buffer, &actual) != 0 || actual != length) NUX_INTERNAL();
}

void dbex_get_info(dbnode node, void* record) {
    dbex_attr_exact(node, kDbAttrFileInfo, record, kDbexInfoSize);
}

void dbex_set_info(dbnode node, const void* record) {
    if (record == nullptr) NUX_INTERNAL();
    db_set_attr(node, kDbAttrFileInfo, record, kDbexInfoSize);
}

dbnode dbex_next_plain(dbnode node) {
    for (;;) {
        // The caller must have called db_iter_start on this node.
        const dbnode child = db_iter_next(node);
        if (child == 0) return 0;
        int length = 0;
        db_info(child, nullptr, nullptr, &length, nullptr, nullptr);
        if (length == 0) return child;
    }
}

dbnode dbex_rename(dbnode parent, uint32_t numeric_key, const void* key, int key_length,
                   dbnode node) {
    dbnode renamed = 0;
    if (db_add(parent, numeric_key, key, key_length, &renamed) != 0) NUX_INTERNAL();
    // The swap leaves the old node with the new one's empty table, so deleting it spares the moved
    // subtree. The old handle is dead afterwards.
    db_swap(node, renamed);
    db_delete(node);
    return renamed;
}

int dbex_node_count(dbnode node) {
    int count = 0;
    db_info(node, nullptr, nullptr, nullptr, &count, nullptr);
    return count;
}

bool dbex_has_attr(dbnode node, int number) {
    return db_get_attr(node, number, nullptr, nullptr) != -2;
}

int dbex_init() {
    MODULE_ENTER(g_started);
    if (db_add(db_root(), kDbexTempAreaKey, nullptr, 0, &g_temp_area) != 0) NUX_INTERNAL();
    g_temp_counter = 0;
    return 0;
}

int dbex_done() {
    if (!g_started) return 0;
    // Deleting would take remaining temporary nodes along, so a non-empty area stays.
    if (dbex_node_count(g_temp_area) == 0) db_delete(g_temp_area);
    g_temp_area = 0;
    g_started = false;
    return 0;
}
