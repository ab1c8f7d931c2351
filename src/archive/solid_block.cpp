// Solid blocks: writing, rewriting, copying and reading.
#include "archive/solid_block.h"

#include <optional>

#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "archive/block_stream.h"
#include "archive/version_block.h"
#include "cli/options.h"
#include "engine/framing.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/scope.h"
#include "stream/stream.h"

namespace {

constexpr int kTestCrc = 1;      // -ht0
constexpr int kTestCompare = 2;  // -ht1

// Decodes the events of a solid stream into the entries' sinks.
class SolidDecoding {
  public:
    SolidDecoding(SinkList* sinks, SolidProgress* progress)
        : sinks_(sinks), progress_(progress), count_(sinks->count()) {}

    // Matches the callback form of block_stream_decode, with `context` carrying the object. A null
    // `data` pointer marks an event; otherwise the call delivers content bytes and `code` is
    // ignored.
    static void consume(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
        auto* self = static_cast<SolidDecoding*>(context);
        if (data != nullptr) {
            self->on_data(data, count);
        } else {
            self->on_event(code);
        }
    }
    bool ended() const { return ended_; }

  private:
    void on_data(const uint8_t* data, uint32_t count) {
        // An empty run is dropped before the open test, so one that arrives between two entries
        // does not count as damage.
        if (count == 0) return;
        // Content is valid just between an entry's first event and its NEXT. Outside that span
        // sink_ is null or belongs to an entry already closed.
        if (!progress_->open) block_data_damaged();
        events_.data(data, count);
        sink_->data(data, count);
    }

    // Runs a small state machine on progress_->open: the first event of an entry opens its sink,
    // NEXT closes it, and END is accepted between entries. An order that breaks this is reported
    // as damaged data.
    void on_event(uint16_t code) {
        if (ended_) block_data_damaged();
        if (code == EVENT_END) {
            // The number of NEXT events must match the catalogue. With three entries listed, an
            // END after two of them is damage, even though both passed their checks.
            if (progress_->open || progress_->completed != count_) block_data_damaged();
            ended_ = true;
            return;
        }
        if (code == EVENT_NEXT) {
            // Each entry has at least one event before its NEXT, so two NEXT events in a row are
            // damage.
            if (!progress_->open) block_data_damaged();
            uint32_t expected = 0;
            const bool given = sinks_->expected(progress_->completed, &expected);
            // The check is compared before the sink is closed. When it differs, the unwinding
            // leaves `open` true and `completed` still at this entry, so the reader can close its
            // sink as damaged.
            events_.end(given ? &expected : nullptr);
            sink_->close();
            progress_->open = false;
            ++progress_->completed;
            return;
        }
        if (!progress_->open) {
            // The entry's sink opens with its first event.
            if (progress_->completed >= count_) block_data_damaged();
            events_.begin();
            events_.event(code);
            sink_ = sinks_->sink(progress_->completed);
            sink_->open();
            // Set once open() has returned. If opening unwinds, the entry counts as not open and
            // is not later closed as if it were.
            progress_->open = true;
            sink_->event(code);
            return;
        }
        events_.event(code);
        sink_->event(code);
    }

    SinkList* sinks_;
    SolidProgress* progress_;
    uint32_t count_;
    ContentSink* sink_ = nullptr;
    EntryEvents events_;
    bool ended_ = false;
};

// The entries of a solid block being written, in entry order: the sources
// for compressing (and, with `verifying`, for the compare pass of -ht1) and
// the entry nodes to move under the new block.
class NewEntries : public SourceList {
  public:
    virtual dbnode entry(uint32_t index) = 0;
    // Handed to each FileSource as it is built, so it must be set before the verifying pass asks
    // for its first source.
    bool verifying = false;
};

// New files: entry nodes in a dynamic array, read from disk.
class FileEntries : public NewEntries {
  public:
    FileEntries(darray entries, int32_t first, int32_t count)
        : entries_(entries), first_(first), count_(count) {}
    uint32_t count() const override { return static_cast<uint32_t>(count_); }
    dbnode entry(uint32_t index) override {
        dbnode node = 0;
        darray_get(entries_, &node, first_ + static_cast<int32_t>(index));
        return node;
    }
    ContentSource* source(uint32_t index) override {
        // Building the new source destroys the one before, so at most one FileSource exists at a
        // time and the returned pointer lasts until the next call.
        source_.emplace(entry(index), verifying);
        return &*source_;
    }
    // Stores the check in the record straight after compression, where VerifySinks::expected and
    // later readers find it. The packed length becomes 0, since that field holds part lengths in
    // version blocks and a solid block has none.
    void delivered(uint32_t index, uint32_t check) override {
        const dbnode node = entry(index);
        uint8_t record[kFileRecordSize];
        entry_record(node, record);
        record_put32(record, FREC_CHECK, check);
        record_put32(record, FREC_PACKED, 0);
        entry_set_record(node, record);
    }

  private:
    darray entries_;
    int32_t first_;
    int32_t count_;
    std::optional<FileSource> source_;
};

// Entries of an old block, decoded into takes of a recording.
struct RecordedEntry {
    dbnode entry;
    int32_t take;
};

// Leaves delivered() at its default, which does nothing: these entries keep the check in their old
// record, and the decoding that filled the recording has already compared it.
class RecordedEntries : public NewEntries {
  public:
    RecordedEntries(darray list, const Recording* recording) : list_(list), recording_(recording) {}
    uint32_t count() const override { return static_cast<uint32_t>(darray_count(list_)); }
    dbnode entry(uint32_t index) override { return at(index).entry; }
    ContentSource* source(uint32_t index) override {
        source_.emplace(recording_, at(index).take);
        return &*source_;
    }

  private:
    RecordedEntry at(uint32_t index) const {
        RecordedEntry e;
        darray_get(list_, &e, static_cast<int32_t>(index));
        return e;
    }
    darray list_;
    const Recording* recording_;
    std::optional<RecordingSource> source_;
};

// Sinks for verifying a stream just written: null sinks (-ht0) or compare
// sinks against a fresh recording of each source (-ht1); the expected
// checks are those the entries just got.
class VerifySinks : public SinkList {
  public:
    VerifySinks(NewEntries* entries, bool compare) : entries_(entries), compare_(compare) {}
    uint32_t count() const override { return entries_->count(); }
    ContentSink* sink(uint32_t index) override {
        if (!compare_) return &null_;
        // The recording is emptied for each entry, so the compare pass holds the contents of one
        // entry at a time. The compare sink refers to this take until the next call.
        again_.clear();
        const int32_t take = again_.record(entries_->source(index), nullptr);
        compare_sink_.emplace(&again_, take);
        return &*compare_sink_;
    }
    bool expected(uint32_t index, uint32_t* check) override {
        uint8_t record[kFileRecordSize];
        entry_record(entries_->entry(index), record);
        *check = record_get32(record, FREC_CHECK);
        return true;
    }

  private:
    NewEntries* entries_;
    bool compare_;
    NullSink null_;
    Recording again_;
    std::optional<CompareSink> compare_sink_;
};

// Adds content size and extra bytes as the size hint for the encoder. Entries of 1,000 and 500
// bytes with 20 extra bytes each give 1,540. The sum is 64 bits wide, so large sets do not wrap.
uint64_t expected_size(NewEntries* entries) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < entries->count(); ++i) {
        uint8_t record[kFileRecordSize];
        entry_record(entries->entry(i), record);
        total += record_size(record) + record_get32(record, FREC_EXTRA);
    }
    return total;
}

// Compresses, verifies (-ht) and files the entries as new block `target`.
void write_solid(Archive* archive, NewEntries* entries, uint32_t target) {
    uint32_t offset = 0;
    // Compression comes before verification because delivered() stores the new files' checks
    // during it, and the verifying sinks read their expected values from those records.
    const uint32_t length =
        solid_compress(archive->output, entries, expected_size(entries), &offset);
    const int test = switch_settings().test_new;
    if (test == kTestCrc || test == kTestCompare) {
        entries->verifying = true;
        VerifySinks sinks(entries, test == kTestCompare);
        SolidProgress progress;
        solid_decompress(archive->output, offset, length, &sinks, &progress, true);
        entries->verifying = false;
    }
    const dbnode block = block_new_node(archive->catalogue, target);
    const uint32_t count = entries->count();
    // Attaching moves the entry's node, which ends the handle in the list. Each handle is
    // therefore fetched once here, after the verifying pass has finished with it.
    for (uint32_t i = 0; i < count; ++i) block_attach_entry(block, i, entries->entry(i));
    block_info_write(block, BlockInfo{BLOCK_SOLID, offset, length, count});
}

// Whether a replacement may turn its old entry into a version.
bool versionable(dbnode entry, dbnode replacement) {
    uint8_t old_record[kFileRecordSize];
    uint8_t new_record[kFileRecordSize];
    entry_record(entry, old_record);
    entry_record(replacement, new_record);
    return version_size_fits(old_record) && version_size_fits(new_record);
}

// The sinks of a rewrite: dropped entries are only checked, the others are
// recorded (one take each, in entry order).
class RewriteSinks : public SinkList {
  public:
    RewriteSinks(dbnode block, uint32_t count, Recording* recording)
        : block_(block), count_(count), recorder_(recording) {}
    uint32_t count() const override { return count_; }
    ContentSink* sink(uint32_t index) override {
        // A dropped entry still has to be decoded, since the entries share one stream. It gets no
        // take, which the numbering in block_rewrite_solid relies on.
        if (entry_flags(block_entry(block_, index)) & ENTRY_DROPPED) return &null_;
        return &recorder_;
    }
    bool expected(uint32_t index, uint32_t* check) override {
        uint8_t record[kFileRecordSize];
        entry_record(block_entry(block_, index), record);
        *check = record_get32(record, FREC_CHECK);
        return true;
    }

  private:
    dbnode block_;
    uint32_t count_;
    NullSink null_;
    RecordingSink recorder_;
};

// Owns a temporary node and a dynamic array for the length of a rewrite.
struct RewriteHolds {
    dbnode holder = 0;
    darray kept = 0;
    darray versions = 0;
    darray alone = 0;
    ~RewriteHolds() {
        // Deletes the holder with whatever is still under it. After a completed rewrite
        // write_alone has already moved the set-aside entries to their new blocks.
        if (holder != 0) db_delete(holder);
        if (kept != 0) darray_free(kept);
        if (versions != 0) darray_free(versions);
        if (alone != 0) darray_free(alone);
    }
};

// Moves the replacement of `entry` out of the block (under `holder`) and
// lists it in `alone`.
void set_aside(RewriteHolds* holds, dbnode entry) {
    if (holds->holder == 0) holds->holder = dbex_new_temp(0);
    const int32_t index = darray_count(holds->alone);
    // The array must store the handle of the moved node. The move also takes the replacement away
    // from `entry`, so entry_replacement gives 0 from here on and the old entry is treated as one
    // that simply stays.
    const dbnode moved = dbex_rename(holds->holder, static_cast<uint32_t>(index), nullptr, 0,
                                     entry_replacement(entry));
    darray_write(holds->alone, &moved, index, 1);
}

// New files that could not become versions, one solid block each.
uint32_t write_alone(Archive* archive, RewriteHolds* holds, uint32_t target) {
    // Block numbers follow the array: with target 7 and two entries, blocks 7 and 8 are written
    // and 2 is returned. An empty array writes nothing and returns 0.
    const int32_t count = darray_count(holds->alone);
    for (int32_t i = 0; i < count; ++i) {
        FileEntries one(holds->alone, i, 1);
        write_solid(archive, &one, target + static_cast<uint32_t>(i));
    }
    return static_cast<uint32_t>(count);
}

}  // namespace

// Two entries give BEGIN, events of entry 0, NEXT, events of entry 1, NEXT, END. The NEXT after
// the last entry is needed too, because the decoder completes an entry there.
uint32_t solid_compress(Stream* output, SourceList* sources, uint64_t expected, uint32_t* offset) {
    BlockEncoder encoder(output, FRAME_TYPE_DATA, false, expected);
    *offset = encoder.offset();
    EncoderSink sink(&encoder);
    encoder.event(EVENT_BEGIN);
    const uint32_t count = sources->count();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t check = sources->source(i)->play(&sink);
        encoder.event(EVENT_NEXT);
        sources->delivered(i, check);
    }
    encoder.event(EVENT_END);
    return encoder.close();
}

void solid_decompress(Stream* input, uint32_t offset, uint32_t length, SinkList* sinks,
                      SolidProgress* progress, bool own) {
    *progress = SolidProgress{};
    SolidDecoding decoding(sinks, progress);
    block_stream_decode(input, offset, length, nullptr, 0, SolidDecoding::consume, &decoding, own);
    // Decoding can finish without an END event, which means the stream stops short. In an old
    // archive that is damage; in a stream this run has just written it is an internal error.
    if (!decoding.ended()) {
        if (own) NUX_INTERNAL();
        block_data_damaged();
    }
}

uint32_t block_write_new(Archive* archive, darray entries, int32_t first, int32_t count,
                         uint32_t target) {
    // A block needs at least one entry, and the whole range must lie inside the array, as
    // FileEntries reads it without further tests.
    NUX_CHECK(count > 0 && first >= 0 && first + count <= darray_count(entries));
    FileEntries list(entries, first, count);
    write_solid(archive, &list, target);
    return 1;
}

// Works in two passes. The first looks at flags and replacements alone and settles the cases that
// need no decoding. The second decodes the whole block and shares the staying entries out to new
// blocks.
int block_rewrite_solid(Archive* archive, dbnode block, uint32_t target) {
    ScopeGuard scope;
    const BlockInfo info = block_info_read(block);
    NUX_CHECK(info.type == BLOCK_SOLID);
    block_announce_deletions(block, info.count);

    RewriteHolds holds;
    // Created before the first pass because its count is read even when nothing was set aside. The
    // other two arrays are created after decoding.
    holds.alone = darray_create(sizeof(dbnode), 0);
    uint32_t dropped = 0;
    uint32_t versions = 0;
    for (uint32_t i = 0; i < info.count; ++i) {
        const dbnode entry = block_entry(block, i);
        const dbnode replacement = entry_replacement(entry);
        if (entry_flags(entry) & ENTRY_DROPPED) {
            // A dropped entry has no newer version: the caller links only
            // entries that stay.
            if (replacement != 0) NUX_INTERNAL();
            ++dropped;
        } else if (replacement != 0) {
            if (versionable(entry, replacement)) {
                ++versions;
            } else {
                set_aside(&holds, entry);
            }
        }
    }
    const bool alone = darray_count(holds.alone) > 0;
    if (dropped == 0 && versions == 0) {
        // Nothing has been written and the block node has not moved, so the caller can still copy
        // it.
        if (!alone) return kBlockUnchanged;
        // The old stream can be reused as it is. Copying moves the whole node, so the replacements
        // had to leave it first. With target 4 and two set aside, the copy is block 4, the others
        // are 5 and 6, and 3 is returned.
        block_copy(archive, block, target);
        return static_cast<int>(1 + write_alone(archive, &holds, target + 1));
    }
    // Dropped entries have no replacements, so here nothing waits to be written apart and the
    // block goes without being decoded.
    if (dropped == info.count) {
        db_delete(block);
        return 0;
    }

    // Every entry is decoded and checked; those that stay are recorded.
    Recording recording;
    RewriteSinks sinks(block, info.count, &recording);
    SolidProgress progress;
    // Decoding completes before the first byte of this block's replacements is written, so damage
    // stops the rewrite with nothing of it in the output.
    solid_decompress(archive->input, info.offset, info.length, &sinks, &progress, false);

    holds.kept = darray_create(sizeof(RecordedEntry), 0);
    holds.versions = darray_create(sizeof(RecordedEntry), 0);
    int32_t take = 0;
    for (uint32_t i = 0; i < info.count; ++i) {
        const dbnode entry = block_entry(block, i);
        if (entry_flags(entry) & ENTRY_DROPPED) continue;
        // Takes count the staying entries alone, in step with RewriteSinks. If entry 1 of three is
        // dropped, entries 0 and 2 have takes 0 and 1.
        const RecordedEntry recorded{entry, take++};
        // A replacement still present passed versionable() in the first pass; the others have been
        // moved away, so their old entries land in `kept`.
        const darray list = entry_replacement(entry) != 0 ? holds.versions : holds.kept;
        darray_write(list, &recorded, darray_count(list), 1);
    }

    uint32_t written = 0;
    // Empty when each staying entry gets a newer version; no solid block is written then.
    if (darray_count(holds.kept) > 0) {
        RecordedEntries kept(holds.kept, &recording);
        write_solid(archive, &kept, target + written++);
    }
    // Each replaced entry becomes a version block of its own. With target 10, some kept entries,
    // one version and one set aside, the blocks are 10, 11 and 12, and 3 is returned.
    for (int32_t i = 0; i < darray_count(holds.versions); ++i) {
        RecordedEntry replaced;
        darray_get(holds.versions, &replaced, i);
        written += version_block_start(archive, recording, replaced.take, replaced.entry,
                                       target + written);
    }
    written += write_alone(archive, &holds, target + written);
    // Must come last: the staying entries have moved to new blocks by now, so this removes the
    // dropped ones and the block itself.
    db_delete(block);
    return static_cast<int>(written);
}

uint32_t block_copy(Archive* archive, dbnode block, uint32_t target) {
    BlockInfo info = block_info_read(block);
    int32_t end = 0;
    // The size before the copy is where the copied bytes will start. It becomes the block's new
    // offset, the one field that changes; part lengths are relative and stay valid.
    strm_get_size(archive->output, &end, 0);
    strm_copy(archive->input, archive->output, static_cast<int32_t>(info.offset), end,
              static_cast<int32_t>(info.length));
    info.offset = static_cast<uint32_t>(end);
    block_info_write(block, info);
    // Moves the node with everything under it, so anything that must not follow the block has to
    // be taken out beforehand.
    dbex_rename(catalogue_node_make(archive->catalogue, kNodeNewBlocks), target, nullptr, 0, block);
    return 1;
}

namespace {

// The sinks of a reader: selected entries go to the caller's sinks.
class ReadSinks : public SinkList {
  public:
    ReadSinks(dbnode block, uint32_t count, bool test, EntrySinks* sinks)
        : block_(block), count_(count), test_(test), sinks_(sinks) {}
    uint32_t count() const override { return count_; }
    bool selected(uint32_t index) const {
        return test_ || (entry_flags(block_entry(block_, index)) & ENTRY_MARK) != 0;
    }
    // `sinks_` may be null; selected entries are then checked without being extracted.
    bool extracts(uint32_t index) const { return !test_ && sinks_ != nullptr && selected(index); }
    ContentSink* sink(uint32_t index) override {
        // Remembered so that close_unfinished can reach the sink that was open when damage struck.
        current_ = extracts(index) ? sinks_->sink_for(block_entry(block_, index)) : &null_;
        return current_;
    }
    bool expected(uint32_t index, uint32_t* check) override {
        uint8_t record[kFileRecordSize];
        entry_record(block_entry(block_, index), record);
        *check = record_get32(record, FREC_CHECK);
        return true;
    }
    // After skipped damage: every entry from `from` on is closed as damaged.
    void close_unfinished(uint32_t from, bool open) {
        for (uint32_t i = from; i < count_; ++i) {
            if (!extracts(i)) continue;
            ContentSink* sink =
                i == from && open ? current_ : sinks_->sink_for(block_entry(block_, i));
            sink->close_damaged(i == from && open);
        }
    }

  private:
    dbnode block_;
    uint32_t count_;
    bool test_;
    EntrySinks* sinks_;
    NullSink null_;
    ContentSink* current_ = nullptr;
};

}  // namespace

BlockReadResult block_read_solid(Stream* input, dbnode block, bool test, EntrySinks* sinks) {
    const BlockInfo info = block_info_read(block);
    ReadSinks read(block, info.count, test, sinks);
    bool any = false;
    // One selected entry is enough to decode the whole block, because the stream has to be
    // followed to its END.
    for (uint32_t i = 0; i < info.count && !any; ++i) any = read.selected(i);
    if (!any) return BlockReadResult{};

    // Lives outside the guarded call, so its counts are still there after an unwinding.
    SolidProgress progress;
    auto decode = [&] {
        solid_decompress(input, info.offset, info.length, &read, &progress, false);
    };
    if (!blocks_skip_damage()) {
        decode();
        return BlockReadResult{progress.completed, false};
    }
    const int code = FRAME_GUARD(decode);
    if (code == 0) return BlockReadResult{progress.completed, false};
    // Damaged data is the one failure skipped here; other codes go on to the outer frame.
    if (code != UNWIND_DAMAGED) frame_raise(code);
    blocks_note_skipped();
    read.close_unfinished(progress.completed, progress.open);
    return BlockReadResult{progress.completed, true};
}
