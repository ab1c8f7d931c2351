// Solid blocks (block type 1): several entries compressed one after another
// in one engine stream of frame type 0 whose events are BEGIN, each entry's
// events followed by NEXT, and END. Writing the new files of a run, rewriting
// an old block without its dropped entries (and turning replaced entries
// into version blocks), copying unchanged blocks, and reading blocks for
// extraction and testing.
//
// Writers take the Archive of an update: its input (the old archive), its
// output (the new one; blocks are appended at its end) and its catalogue,
// under whose "NBL" node the new blocks are numbered from `target` on, in
// the order they are written. The caller creates nothing there itself and,
// when every block is done, lets "NBL" replace "ABL" (blocks_finish). The
// old block node given to a rewrite or copy is consumed: moved under "NBL"
// or deleted. What the caller sets before a rewrite, per file entry:
//   - flag 1 (FREC_FLAGS) on entries replaced or deleted in this run: they
//     are announced on the progress line and counted, and the flag cleared;
//   - flag 4 on entries in no chapter any more: they are left out;
//   - the replacement, child 514 of an old entry that is not dropped: the
//     new file entry (fields 256, 257 and 513, its chapter range set) that
//     becomes its newer version.
// The line mode of the progress line must be set (note_mode_updating).
// Switches read: -m (method), -ht (verification), -jr (readers only).
#pragma once

#include <cstdint>

#include "archive/content.h"
#include "memory/darray.h"
#include "memory/record_db.h"

struct Archive;
struct Stream;

// A rewrite that leaves the block as it is: the caller copies it.
inline constexpr int kBlockUnchanged = -1;

// The entries of a stream being written, asked for in entry order.
class SourceList {
  public:
    virtual ~SourceList() = default;
    virtual uint32_t count() const = 0;
    // The source of entry `index`, valid until the next call.
    virtual ContentSource* source(uint32_t index) = 0;
    // Entry `index` has been delivered with event check `check`.
    virtual void delivered(uint32_t index, uint32_t check) {
        (void)index;
        (void)check;
    }
};

// The entries of a stream being decoded, asked for in entry order.
class SinkList {
  public:
    virtual ~SinkList() = default;
    virtual uint32_t count() const = 0;
    // The sink of entry `index`, asked for at the entry's first event and
    // valid until the next call.
    virtual ContentSink* sink(uint32_t index) = 0;
    // The event check the catalogue holds for entry `index`, which the
    // decoded one must equal; false when there is none to compare.
    virtual bool expected(uint32_t index, uint32_t* check) {
        (void)index;
        (void)check;
        return false;
    }
};

// How far a decoding got, kept current while it runs, so that a reader that
// catches damage knows which entries were completed.
struct SolidProgress {
    uint32_t completed = 0;  // entries ended, checked and closed
    bool open = false;       // the sink of entry `completed` is open
};

// Compresses the sources into one stream at the end of `output` (frame
// type 0, the method of -m, `expected` as size hint). *offset receives where
// it starts; returns its length.
uint32_t solid_compress(Stream* output, SourceList* sources, uint64_t expected, uint32_t* offset);
// Decodes the stream of `length` bytes at `offset` of `input` into the
// sinks, checking every entry's event check (and the catalogue's value,
// where given): damaged data 1020, a check that differs 1027 (exit code 3),
// both with the unwinding code for damaged data. `own`: the stream was just
// written by this run (a wrong end is then an internal error).
void solid_decompress(Stream* input, uint32_t offset, uint32_t length, SinkList* sinks,
                      SolidProgress* progress, bool own);

// Writes new files as new solid block `target`: the `count` entry nodes
// stored from index `first` in `entries` (a dynamic array of dbnode), each
// with its file record (256), stored path (257) and source path (513).
// Verifies with -ht0/-ht1. Each entry gets its event check (offset 49),
// loses field 513 and is moved under the new block (the handles in
// `entries` are dead afterwards). Returns 1.
uint32_t block_write_new(Archive* archive, darray entries, int32_t first, int32_t count,
                         uint32_t target);
// Rewrites old solid block `block`: announces flag-1 entries, leaves out
// dropped ones, and turns each replaced entry with its replacement into a
// version block. Returns kBlockUnchanged when nothing changes (the caller
// copies the block), else the number of new blocks (0 when every entry was
// dropped). A replacement that cannot become a version (either side beyond
// the version limits) leaves the old entry in the solid block, and the new
// entry is written as a solid block of its own. Damaged data always stops
// the rewrite (1020, 1027), whatever -jr says.
int block_rewrite_solid(Archive* archive, dbnode block, uint32_t target);
// Copies the compressed bytes of old block `block` (any type) unchanged to
// the end of the output and makes it new block `target`. Returns 1.
uint32_t block_copy(Archive* archive, dbnode block, uint32_t target);

// The sinks of the entries a reader extracts.
class EntrySinks {
  public:
    virtual ~EntrySinks() = default;
    // The sink of selected entry `entry` (a file entry node), valid until the
    // next call.
    virtual ContentSink* sink_for(dbnode entry) = 0;
};

struct BlockReadResult {
    uint32_t checked = 0;  // entries decoded and checked
    bool skipped = false;  // damaged data was skipped (-jr)
};

// Reads solid block `block` of `input` for extraction or testing. Entries
// carrying flag 1 are selected (`test`: every entry, and none gets a sink);
// without a selected entry the block is not read. Selected entries get the
// sinks of `sinks`, all others a null sink; every entry is checked. With -jr
// in a reading command, damaged data is skipped: 2139, every entry not
// completed is closed as damaged, and the run ends with exit code 3.
BlockReadResult block_read_solid(Stream* input, dbnode block, bool test, EntrySinks* sinks);
