// Version blocks (block type 2): the versions of one file, newest first.
// Entry 0's part is an engine stream of its own (frame type 24: BEGIN, the
// entry's events, END); each older entry's part is compressed with the next
// newer version's events given to the engine as primer before BEGIN (frame
// type 8). An entry whose part length (file record offset 59) is 0 equals
// the next newer version. The parts lie one after another in entry order.
//
// A group is an entry with a part followed by the entries of length 0 after
// it; all entries of a group hold the same contents.
//
// The writers follow the conventions of solid_block.h (Archive of an update,
// new blocks under "NBL" from `target`, the old block consumed, flags 1 and
// 4 and the replacement child 514 set by the caller).
#pragma once

#include <cstdint>

#include "archive/solid_block.h"

inline constexpr uint64_t kVersionSizeMax = 0x80000;     // bytes of a file kept as a version
inline constexpr uint32_t kVersionEntriesMax = 64;       // entries of a version block
inline constexpr uint32_t kVersionLengthMax = 0x100000;  // compressed bytes of a version block

// True when a file with this file record may be kept as a version: its size
// and its size plus the extra stream bytes are at most kVersionSizeMax.
bool version_size_fits(const uint8_t* record);
// True when version block `block` takes a newer version of its entry 0:
// fewer than 64 entries, fewer than 0x100000 compressed bytes, no entry
// dropped, and both entry 0 and `new_record` within the size limit.
bool version_block_accepts(dbnode block, const uint8_t* new_record);

// Starts version block `target` from entry `entry` of an old solid block,
// whose events are take `take` of `recording` (decoded and checked), and its
// replacement (child 514): the replacement's file is read whole, compressed
// by itself as entry 0, and the old entry compressed against it as entry 1
// (length 0 when both hold the same events). Returns 1.
uint32_t version_block_start(Archive* archive, const Recording& recording, int32_t take,
                             dbnode entry, uint32_t target);

// Rewrites old version block `block`: announces flag-1 entries; adds the
// replacement of entry 0 as the newest version when the block accepts it;
// leaves out dropped versions, copying the parts that still hold and
// re-encoding only those whose next newer version went away. Returns
// kBlockUnchanged when nothing changes, else the number of new blocks (0
// when every version was dropped). A replacement the block does not accept
// is written as a solid block of its own. Old parts that are re-encoded are
// always decoded and checked first (1020, 1027, never skipped).
int block_rewrite_version(Archive* archive, dbnode block, uint32_t target);

// Decodes the version part of `length` bytes at `offset` of `input` (against
// the primer's first `primer_take` events, when given) into `sink`, which is
// closed after the entry's check passed; returns the check. A part that ends
// early is damaged data, or an internal error when `own` (we just wrote it).
uint32_t version_part_decode(Stream* input, uint32_t offset, uint32_t length,
                             const Recording* primer, int32_t primer_take, ContentSink* sink,
                             bool own);

// Reads version block `block` for extraction or testing, as block_read_solid
// does: the groups up to the last one with a selected entry are decoded in
// order, each against the one before, and replayed into the sinks of their
// selected entries. In a test every entry of the decoded groups is checked.
BlockReadResult block_read_version(Stream* input, dbnode block, bool test, EntrySinks* sinks);
