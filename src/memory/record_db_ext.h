// Conveniences over the record database: numbered temporary nodes, keys and
// attributes as temporary strings, fixed-size attribute records, and renaming
// a node by swapping its contents into a new one.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

inline constexpr uint32_t kDbexTempAreaKey = 0x7FFFFFFF;  // the temporary area under the root
inline constexpr uint32_t kDbexLastTempKey = 0x6FFFFFFF;  // temporary keys wrap to 0 after this
inline constexpr int kDbexInfoSize = 93;                  // the file information record

// The node that holds the temporary nodes.
dbnode dbex_temp_area();
// A new empty temporary node with its user value set. Keys count up from 1.
dbnode dbex_new_temp(uint32_t user_value);

// The key bytes as a zero-terminated text in the innermost string scope (an
// empty text for a node without key bytes); *numeric_key (may be null)
// receives the numeric key. A key without a final zero byte is internal.
char* dbex_key_string(dbnode node, uint32_t* numeric_key);
// The attribute as a block in the innermost string scope, with one zero byte
// added after it, or null when the node has no such attribute.
char* dbex_attr_string(dbnode node, int number);
// Reads an attribute that must exist with exactly `length` bytes.
void dbex_attr_exact(dbnode node, int number, void* buffer, int length);
// The file information record (attribute 256, exactly 93 bytes).
void dbex_get_info(dbnode node, void* record);
void dbex_set_info(dbnode node, const void* record);

// Continues an iteration of child nodes (db_iter_start) and returns the next
// child without key bytes, or 0 at the end.
dbnode dbex_next_plain(dbnode node);
// Creates a new child of `parent` under the given key (which must be new),
// moves the node's contents into it, deletes the node and returns the new one.
dbnode dbex_rename(dbnode parent, uint32_t numeric_key, const void* key, int key_length,
                   dbnode node);

int dbex_node_count(dbnode node);
bool dbex_has_attr(dbnode node, int number);

int dbex_init();
int dbex_done();
