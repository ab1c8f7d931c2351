// The record database: one tree of nodes in virtual memory that holds every
// list growing with the number of files (scanned files, directories, the
// archive's catalogue, chapters, volumes, command-line arguments, work lists).
//
// A node has a numeric key with optional key bytes, a parent, one free 32-bit
// user value, and a child table whose entries are either child nodes or
// numbered attributes (byte strings). Handles are the nodes' virtual addresses.
//
// The child table keeps insertion order, except that removing an entry moves
// the last entry into its place; iteration follows the table order.
#pragma once

#include <cstdint>

#include "memory/virtual_memory.h"

// A node handle: the node's virtual address; 0 means no node.
using dbnode = vaddr;

inline constexpr uint16_t kDbNodeTag = 0x594B;            // tag of a live node
inline constexpr int32_t kDbHeaderSize = 60;              // node header bytes
inline constexpr int kDbMaxKeyLength = 964;               // key bytes per node
inline constexpr uint32_t kDbMaxNumericKey = 0x7FFFFFFF;  // highest numeric key
inline constexpr int kDbMaxAttrNumber = 4095;             // attributes 0 to 4095
inline constexpr int kDbMaxAttrLength = 65535;            // bytes per attribute
inline constexpr int kDbInlineEntries = 3;                // entries kept in the header
inline constexpr int kDbCacheSlots = 9;                   // cached node headers

// Attribute numbers of scanned files and file arguments.
inline constexpr int kDbAttrText = 0;          // a text value (path, pattern, name)
inline constexpr int kDbAttrFileInfo = 256;    // the 93-byte file information record
inline constexpr int kDbAttrArchivePath = 257;  // the path within the archive
inline constexpr int kDbAttrShortName = 258;   // the 8.3 name when it differs
inline constexpr int kDbAttrStoredName = 512;  // the name as stored
inline constexpr int kDbAttrSourcePath = 513;  // the full path of the source on disk
inline constexpr int kDbAttrStorePath = 515;   // the path the file is stored under

// The root node, which lives from start-up to shut-down.
dbnode db_root();

// Finds the child with this key or creates it; key_length -1 takes the key as
// a zero-terminated text with its terminator. Stores the handle in *result
// (may be null) and returns 1 when the child existed, 0 when it was created.
// Creating a child ends any iteration on the parent.
int db_add(dbnode parent, uint32_t numeric_key, const void* key, int key_length, dbnode* result);
// The child with this key, or 0.
dbnode db_find(dbnode parent, uint32_t numeric_key, const void* key, int key_length);

// Iterates the child nodes in table order, skipping attributes; db_iter_next
// returns 0 at the end and ends the iteration. One iteration per node at a time.
void db_iter_start(dbnode node);
dbnode db_iter_next(dbnode node);
// Iterates every entry: a child node stores its handle in *child and returns 1;
// an attribute stores its number in *attr_number, is remembered for
// db_iter_attr and returns 0; the end stores 0 in *child and returns 1.
int db_iter_next_entry(dbnode node, dbnode* child, int* attr_number);
// Reads the attribute last met by db_iter_next_entry, like db_get_attr.
int db_iter_attr(void* buffer, int* length);

// Describes a node; every output may be null. *key_length holds the buffer
// size on entry (when key_buffer is given) and the key length on return.
// Returns -1 (key not copied) when the buffer is smaller than the key, else 0.
int db_info(dbnode node, uint32_t* numeric_key, void* key_buffer, int* key_length, int* node_count,
            dbnode* parent);

// Sets attribute `number`; length -1 takes a zero-terminated text with its
// terminator; null data or length 0 deletes it. Same length: overwritten in
// place; another length: the old entry is removed and the new one appended.
void db_set_attr(dbnode node, int number, const void* data, int length);
// Reads attribute `number`: -2 when it does not exist; -1 when *length (the
// buffer size) is smaller than the attribute (nothing copied); else copies it
// and returns 0. *length receives the attribute's length in every case but -2.
// With no buffer only the length is reported.
int db_get_attr(dbnode node, int number, void* buffer, int* length);

// Deletes the node with its whole subtree and attributes, and removes it from
// its parent. The root cannot be deleted.
void db_delete(dbnode node);
// Exchanges the child tables, counts, capacities and user values of two nodes
// (keys and parents stay) and points every moved child to its new parent.
void db_swap(dbnode a, dbnode b);

void db_set_value(dbnode node, uint32_t value);
uint32_t db_get_value(dbnode node);

// The shape of a node's child table, for tests and diagnostics.
struct DbTableInfo {
    int32_t entries;     // entries in the table (child nodes and attributes)
    int32_t capacity;    // 3 while inline, then 8, 17, 35, ...
    vaddr table;         // the external table block, 0 while inline
    int32_t node_count;  // entries that are child nodes
};
DbTableInfo db_table_info(dbnode node);

// Tables with at least this many entries get a look-up index in ordinary
// memory; returns the previous threshold. 0 turns the index off. Results and
// table order are the same either way; tests and the benchmark compare both.
int db_index_threshold(int entries);

int db_init();
int db_done();
