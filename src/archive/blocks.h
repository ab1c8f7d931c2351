// One entry point per task for the commands that work on blocks: the
// update commands rewrite or copy every old block into the new archive and
// then write their new files; extraction and testing read each block. Block
// types 1 (solid) and 2 (version) are understood; updates copy any other
// type unchanged and readers pass it over.
//
// An update, with the archive open for writing (archive.h):
//   blocks_begin(archive);
//   for each old block k of "ABL" in number order:
//       target += blocks_rewrite(archive, block_k, target);
//   for each group of new files: target += block_write_new(archive, ...);
//   blocks_finish(archive);
// What the caller sets on the entries first is described in solid_block.h.
#pragma once

#include <cstdint>

#include "archive/block_catalogue.h"
#include "archive/solid_block.h"
#include "archive/version_block.h"

// Starts the new block list "NBL" of the catalogue (it must not exist yet).
void blocks_begin(Archive* archive);
// Moves old block `block` into the new archive as new block `target` and
// the ones after it: rewritten (solid and version blocks whose entries
// change), or copied byte for byte (unchanged blocks and unknown types).
// Returns how many new blocks were written; 0 when the block disappeared.
// The old block node is consumed.
uint32_t blocks_rewrite(Archive* archive, dbnode block, uint32_t target);
// Copies old block `block` unchanged as new block `target` (the copy and
// comment commands); returns 1.
uint32_t blocks_copy(Archive* archive, dbnode block, uint32_t target);
// The new block list replaces "ABL" (whatever is left there is deleted).
void blocks_finish(Archive* archive);

// Reads block `block` of `input` for extraction (`test` false: entries with
// flag 1 go to `sinks`) or for testing (every entry checked). Types other
// than 1 and 2 are passed over.
BlockReadResult blocks_read(Stream* input, dbnode block, bool test, EntrySinks* sinks);
