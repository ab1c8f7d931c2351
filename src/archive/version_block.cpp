// Version blocks: starting one, adding a newer version, leaving out dropped
// versions, and reading the chain for extraction and testing.
#include "archive/version_block.h"

#include <optional>

#include "archive/archive.h"
#include "archive/block_catalogue.h"
#include "archive/block_stream.h"
#include "cli/options.h"
#include "engine/framing.h"
#include "memory/record_db_ext.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/scope.h"
#include "stream/stream.h"

namespace {

constexpr int kTestNone = 0;
constexpr int kTestCompare = 2;  // -ht1

uint32_t part_length(dbnode entry) {
    uint8_t record[kFileRecordSize];
    entry_record(entry, record);
    return record_get32(record, FREC_PACKED);
}

uint32_t entry_check(dbnode entry) {
    uint8_t record[kFileRecordSize];
    entry_record(entry, record);
    return record_get32(record, FREC_CHECK);
}

void set_part(dbnode entry, uint32_t length, const uint32_t* check) {
    uint8_t record[kFileRecordSize];
    entry_record(entry, record);
    record_put32(record, FREC_PACKED, length);
    if (check != nullptr) record_put32(record, FREC_CHECK, *check);
    entry_set_record(entry, record);
}

// The parts must fill the block exactly and entry 0 must have one: values
// from the archive, checked before anything relies on them.
void check_layout(dbnode block, const BlockInfo& info) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < info.count; ++i) {
        const uint32_t length = part_length(block_entry(block, i));
        if (i == 0 && length == 0) block_catalogue_damaged();
        total += length;
    }
    if (total != info.length) block_catalogue_damaged();
}

// A group: entries [first, end) sharing the part at `offset`.
struct Group {
    uint32_t first = 0;
    uint32_t end = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t kept = 0;  // entries not dropped
};

// The group that starts at entry `first`, whose part starts at `offset`.
Group group_at(dbnode block, uint32_t count, uint32_t first, uint32_t offset) {
    Group g;
    g.first = first;
    g.offset = offset;
    g.length = part_length(block_entry(block, first));
    g.end = first + 1;
    while (g.end < count && part_length(block_entry(block, g.end)) == 0) ++g.end;
    for (uint32_t i = first; i < g.end; ++i)
        if ((entry_flags(block_entry(block, i)) & ENTRY_DROPPED) == 0) ++g.kept;
    return g;
}

// Decodes the one entry of a version part into a sink.
class PartDecoding {
  public:
    explicit PartDecoding(ContentSink* sink) : sink_(sink) {}
    static void consume(void* context, const uint8_t* data, uint32_t count, uint16_t code) {
        auto* self = static_cast<PartDecoding*>(context);
        if (data != nullptr) {
            self->on_data(data, count);
        } else {
            self->on_event(code);
        }
    }
    bool ended() const { return ended_; }
    uint32_t check() const { return check_; }

  private:
    void on_data(const uint8_t* data, uint32_t count) {
        if (count == 0) return;
        if (!open_ || ended_) block_data_damaged();
        events_.data(data, count);
        sink_->data(data, count);
    }
    void on_event(uint16_t code) {
        if (ended_) block_data_damaged();
        if (code == EVENT_END) {
            if (!open_) block_data_damaged();
            check_ = events_.end(nullptr);
            ended_ = true;
            return;
        }
        if (!open_) {
            events_.begin();
            events_.event(code);
            sink_->open();
            open_ = true;
            sink_->event(code);
            return;
        }
        events_.event(code);
        sink_->event(code);
    }

    ContentSink* sink_;
    EntryEvents events_;
    bool open_ = false;
    bool ended_ = false;
    uint32_t check_ = 0;
};

}  // namespace

uint32_t version_part_decode(Stream* input, uint32_t offset, uint32_t length,
                             const Recording* primer, int32_t primer_take, ContentSink* sink,
                             bool own) {
    PartDecoding decoding(sink);
    block_stream_decode(input, offset, length, primer, primer_take, PartDecoding::consume,
                        &decoding, own);
    if (!decoding.ended()) {
        if (own) NUX_INTERNAL();
        block_data_damaged();
    }
    sink->close();
    return decoding.check();
}

namespace {

// Decodes a group into a new take of `into` and checks every entry's
// event check against it.
int32_t decode_group(Stream* input, dbnode block, const Group& g, const Recording* primer,
                     int32_t primer_take, Recording* into) {
    into->clear();
    RecordingSink sink(into);
    const uint32_t check =
        version_part_decode(input, g.offset, g.length, primer, primer_take, &sink, false);
    for (uint32_t i = g.first; i < g.end; ++i)
        if (entry_check(block_entry(block, i)) != check) block_check_failed();
    return sink.take();
}

// Writes take `take` of `recording` as a part at the end of the output:
// against the primer (frame type 8) or by itself (frame type 24). The
// primer's length counts in the engine's size hint, so that its window
// reaches back over the whole primer.
uint32_t write_part(Stream* output, const Recording& recording, int32_t take,
                    const Recording* primer, int32_t primer_take, uint32_t* offset) {
    uint64_t expected = recording.data_size(take);
    if (primer != nullptr) expected += primer->data_size(primer_take);
    BlockEncoder encoder(output, primer != nullptr ? FRAME_TYPE_VERSION : FRAME_TYPE_VERSION_NEW,
                         true, expected);
    *offset = encoder.offset();
    EncoderSink sink(&encoder);
    if (primer != nullptr) primer->replay(primer_take, &sink);
    encoder.event(EVENT_BEGIN);
    recording.replay(take, &sink);
    encoder.event(EVENT_END);
    return encoder.close();
}

// -ht0/-ht1: decodes a part just written and checks it (against
// `expected`, and with -ht1 event by event against take `take` of `against`).
void verify_part(Stream* output, uint32_t offset, uint32_t length, const Recording* primer,
                 int32_t primer_take, const Recording* against, int32_t take, uint32_t expected) {
    const int test = switch_settings().test_new;
    if (test == kTestNone) return;
    NullSink null;
    std::optional<CompareSink> compare;
    ContentSink* sink = &null;
    if (test == kTestCompare) sink = &compare.emplace(against, take);
    if (version_part_decode(output, offset, length, primer, primer_take, sink, true) != expected)
        block_check_failed();
}

// Reads the file of new entry `entry` into a new take of `into`; *check
// receives its event check.
int32_t record_file(dbnode entry, bool verifying, Recording* into, uint32_t* check) {
    FileSource source(entry, verifying);
    return into->record(&source, check);
}

// The -ht1 compare pass of a new entry reads its file a second time.
void verify_new_part(Stream* output, uint32_t offset, uint32_t length, dbnode entry,
                     uint32_t check) {
    const int test = switch_settings().test_new;
    if (test == kTestNone) return;
    Recording again;
    int32_t take = -1;
    if (test == kTestCompare) take = record_file(entry, true, &again, nullptr);
    verify_part(output, offset, length, nullptr, 0, &again, take, check);
}

uint32_t output_end(Archive* archive) {
    int32_t size = 0;
    strm_get_size(archive->output, &size, 0);
    return static_cast<uint32_t>(size);
}

// Copies `length` stored bytes of the old archive to the end of the new one.
void copy_part(Archive* archive, uint32_t offset, uint32_t length) {
    strm_copy(archive->input, archive->output, static_cast<int32_t>(offset),
              static_cast<int32_t>(output_end(archive)), static_cast<int32_t>(length));
}

// Adds `replacement` as the newest version of `block` (whose layout was
// checked); the old block is consumed. Returns 1.
uint32_t add_version(Archive* archive, dbnode block, const BlockInfo& info, dbnode replacement,
                     uint32_t target) {
    const dbnode newest = block_entry(block, 0);
    const uint32_t newest_length = part_length(newest);

    Recording incoming;
    uint32_t incoming_check = 0;
    const int32_t incoming_take = record_file(replacement, false, &incoming, &incoming_check);
    Recording current;
    const Group first = group_at(block, info.count, 0, info.offset);
    const int32_t current_take = decode_group(archive->input, block, first, nullptr, 0, &current);

    const uint32_t start = output_end(archive);
    if (incoming.same(incoming_take, current, current_take)) {
        // Unchanged contents: the newest part moves to the new entry as it is.
        copy_part(archive, info.offset, newest_length);
        verify_new_part(archive->output, start, newest_length, replacement, incoming_check);
        set_part(replacement, newest_length, &incoming_check);
        set_part(newest, 0, nullptr);
    } else {
        uint32_t offset = 0;
        const uint32_t length =
            write_part(archive->output, incoming, incoming_take, nullptr, 0, &offset);
        verify_new_part(archive->output, offset, length, replacement, incoming_check);
        set_part(replacement, length, &incoming_check);
        const uint32_t older =
            write_part(archive->output, current, current_take, &incoming, incoming_take, &offset);
        verify_part(archive->output, offset, older, &incoming, incoming_take, &current,
                    current_take, entry_check(newest));
        set_part(newest, older, nullptr);
    }
    // The older parts were compressed against contents that did not change.
    copy_part(archive, info.offset + newest_length, info.length - newest_length);

    const dbnode fresh = block_new_node(archive->catalogue, target);
    block_attach_entry(fresh, 0, replacement);
    for (uint32_t i = 0; i < info.count; ++i)
        block_attach_entry(fresh, i + 1, block_entry(block, i));
    block_info_write(fresh,
                     BlockInfo{BLOCK_VERSION, start, output_end(archive) - start, info.count + 1});
    db_delete(block);
    return 1;
}

// Writes the groups that keep entries as new block `target`; the old
// block is consumed. A group is copied when the group before it stays (its
// part was compressed against contents still there), otherwise decoded and
// compressed again against the last group that stays, or by itself.
uint32_t drop_versions(Archive* archive, dbnode block, const BlockInfo& info, uint32_t target) {
    // The last group that keeps an entry, and the last one to re-encode.
    uint32_t last_kept_end = 0;
    uint32_t last_redo_end = 0;
    {
        bool previous_kept = true;
        for (uint32_t first = 0, offset = info.offset; first < info.count;) {
            const Group g = group_at(block, info.count, first, offset);
            if (g.kept > 0) {
                last_kept_end = g.end;
                if (!previous_kept) last_redo_end = g.end;
            }
            previous_kept = g.kept > 0;
            first = g.end;
            offset += g.length;
        }
    }

    Recording pool[3];
    Recording* decoded = nullptr;  // contents of the group before, when decoded
    Recording* kept = nullptr;     // contents of the last group that stays
    int32_t decoded_take = -1;
    int32_t kept_take = -1;
    bool previous_kept = true;
    const uint32_t start = output_end(archive);
    for (uint32_t first = 0, offset = info.offset; first < last_kept_end;) {
        const Group g = group_at(block, info.count, first, offset);
        first = g.end;
        offset += g.length;
        const bool redo = g.kept > 0 && !previous_kept;
        previous_kept = g.kept > 0;

        Recording* contents = nullptr;
        int32_t take = -1;
        if (g.end <= last_redo_end) {
            contents = &pool[0];
            while (contents == decoded || contents == kept) ++contents;
            take = decode_group(archive->input, block, g, decoded, decoded_take, contents);
            decoded = contents;
            decoded_take = take;
        }
        if (g.kept == 0) continue;

        uint32_t length = g.length;
        if (redo) {
            uint32_t at = 0;
            length = write_part(archive->output, *contents, take, kept, kept_take, &at);
            verify_part(archive->output, at, length, kept, kept_take, contents, take,
                        entry_check(block_entry(block, g.first)));
        } else {
            copy_part(archive, g.offset, g.length);
        }
        kept = contents;
        kept_take = take;
        // The first entry that stays carries the group's part.
        bool carried = false;
        for (uint32_t i = g.first; i < g.end; ++i) {
            const dbnode entry = block_entry(block, i);
            if (entry_flags(entry) & ENTRY_DROPPED) continue;
            set_part(entry, carried ? 0 : length, nullptr);
            carried = true;
        }
    }

    const dbnode fresh = block_new_node(archive->catalogue, target);
    uint32_t count = 0;
    for (uint32_t i = 0; i < info.count; ++i) {
        const dbnode entry = block_entry(block, i);
        if ((entry_flags(entry) & ENTRY_DROPPED) == 0) block_attach_entry(fresh, count++, entry);
    }
    block_info_write(fresh, BlockInfo{BLOCK_VERSION, start, output_end(archive) - start, count});
    db_delete(block);
    return 1;
}

// A new entry that the block cannot take is written as a solid block of its own.
uint32_t write_alone(Archive* archive, dbnode entry, uint32_t target) {
    const darray list = darray_create(sizeof(dbnode), 1);
    darray_put(list, &entry, 0);
    block_write_new(archive, list, 0, 1, target);
    darray_free(list);
    return 1;
}

}  // namespace

bool version_size_fits(const uint8_t* record) {
    const uint64_t size = record_get32(record, FREC_SIZE_LOW) |
                          static_cast<uint64_t>(record_get32(record, FREC_SIZE_HIGH)) << 32;
    return size <= kVersionSizeMax && size + record_get32(record, FREC_EXTRA) <= kVersionSizeMax;
}

bool version_block_accepts(dbnode block, const uint8_t* new_record) {
    const BlockInfo info = block_info_read(block);
    if (info.type != BLOCK_VERSION || info.count == 0 || info.count >= kVersionEntriesMax ||
        info.length >= kVersionLengthMax || !version_size_fits(new_record)) {
        return false;
    }
    uint8_t record[kFileRecordSize];
    entry_record(block_entry(block, 0), record);
    if (!version_size_fits(record)) return false;
    for (uint32_t i = 0; i < info.count; ++i)
        if (entry_flags(block_entry(block, i)) & ENTRY_DROPPED) return false;
    return true;
}

uint32_t version_block_start(Archive* archive, const Recording& recording, int32_t take,
                             dbnode entry, uint32_t target) {
    ScopeGuard scope;
    const dbnode replacement = entry_replacement(entry);
    NUX_CHECK(replacement != 0);
    Recording incoming;
    uint32_t incoming_check = 0;
    const int32_t incoming_take = record_file(replacement, false, &incoming, &incoming_check);

    uint32_t start = 0;
    const uint32_t newest =
        write_part(archive->output, incoming, incoming_take, nullptr, 0, &start);
    verify_new_part(archive->output, start, newest, replacement, incoming_check);
    set_part(replacement, newest, &incoming_check);

    uint32_t older = 0;
    if (!recording.same(take, incoming, incoming_take)) {
        uint32_t offset = 0;
        older = write_part(archive->output, recording, take, &incoming, incoming_take, &offset);
        verify_part(archive->output, offset, older, &incoming, incoming_take, &recording, take,
                    entry_check(entry));
    }
    set_part(entry, older, nullptr);

    const dbnode block = block_new_node(archive->catalogue, target);
    block_attach_entry(block, 0, replacement);
    block_attach_entry(block, 1, entry);
    block_info_write(block, BlockInfo{BLOCK_VERSION, start, newest + older, 2});
    return 1;
}

int block_rewrite_version(Archive* archive, dbnode block, uint32_t target) {
    ScopeGuard scope;
    const BlockInfo info = block_info_read(block);
    NUX_CHECK(info.type == BLOCK_VERSION);
    check_layout(block, info);
    block_announce_deletions(block, info.count);

    uint32_t dropped = 0;
    for (uint32_t i = 0; i < info.count; ++i) {
        const dbnode entry = block_entry(block, i);
        // Only the newest version can get a newer one, and only if it stays.
        if (entry_replacement(entry) != 0 && (i > 0 || (entry_flags(entry) & ENTRY_DROPPED)))
            NUX_INTERNAL();
        if (entry_flags(entry) & ENTRY_DROPPED) ++dropped;
    }
    dbnode replacement = info.count > 0 ? entry_replacement(block_entry(block, 0)) : 0;
    if (replacement != 0) {
        uint8_t record[kFileRecordSize];
        entry_record(replacement, record);
        if (version_block_accepts(block, record))
            return static_cast<int>(add_version(archive, block, info, replacement, target));
    }

    uint32_t written = 0;
    if (dropped == 0) {
        if (replacement == 0) return kBlockUnchanged;
        // The block stays as it is; the new entry goes apart. It leaves the
        // block first, since copying moves the whole block.
        const dbnode holder = dbex_new_temp(0);
        replacement = dbex_rename(holder, 0, nullptr, 0, replacement);
        written += block_copy(archive, block, target);
        written += write_alone(archive, replacement, target + written);
        db_delete(holder);
        return static_cast<int>(written);
    }
    if (dropped == info.count) {
        db_delete(block);
    } else {
        const dbnode holder = dbex_new_temp(0);
        if (replacement != 0) replacement = dbex_rename(holder, 0, nullptr, 0, replacement);
        written += drop_versions(archive, block, info, target);
        if (replacement != 0) written += write_alone(archive, replacement, target + written);
        db_delete(holder);
    }
    return static_cast<int>(written);
}

namespace {

// The reader's view of the entries: selected ones go to the caller's sinks.
struct VersionReading {
    dbnode block;
    bool test;
    EntrySinks* sinks;
    uint32_t next = 0;  // first entry not completed
    bool open = false;  // its sink is open
    ContentSink* current = nullptr;

    bool selected(uint32_t index) const {
        return test || (entry_flags(block_entry(block, index)) & ENTRY_MARK) != 0;
    }
    bool extracts(uint32_t index) const { return !test && sinks != nullptr && selected(index); }
};

void read_groups(Stream* input, const BlockInfo& info, uint32_t last_end, VersionReading* r,
                 BlockReadResult* result) {
    Recording pool[2];
    Recording* previous = nullptr;
    int32_t previous_take = -1;
    for (uint32_t first = 0, offset = info.offset; first < last_end;) {
        const Group g = group_at(r->block, info.count, first, offset);
        Recording* contents = previous == &pool[0] ? &pool[1] : &pool[0];
        const int32_t take = decode_group(input, r->block, g, previous, previous_take, contents);
        for (uint32_t i = g.first; i < g.end; ++i) {
            if (r->extracts(i)) {
                r->current = r->sinks->sink_for(block_entry(r->block, i));
                r->current->open();
                r->open = true;
                contents->replay(take, r->current);
                r->current->close();
                r->open = false;
            }
            r->next = i + 1;
        }
        result->checked += g.end - g.first;
        previous = contents;
        previous_take = take;
        first = g.end;
        offset += g.length;
    }
}

}  // namespace

BlockReadResult block_read_version(Stream* input, dbnode block, bool test, EntrySinks* sinks) {
    const BlockInfo info = block_info_read(block);
    VersionReading reading{block, test, sinks};
    BlockReadResult result;
    auto read = [&] {
        check_layout(block, info);
        // Only the groups up to the last selected entry need decoding.
        uint32_t last_end = 0;
        for (uint32_t first = 0, offset = info.offset; first < info.count;) {
            const Group g = group_at(block, info.count, first, offset);
            for (uint32_t i = g.first; i < g.end; ++i)
                if (reading.selected(i)) last_end = g.end;
            first = g.end;
            offset += g.length;
        }
        read_groups(input, info, last_end, &reading, &result);
    };
    if (!blocks_skip_damage()) {
        read();
        return result;
    }
    const int code = FRAME_GUARD(read);
    if (code == 0) return result;
    if (code != UNWIND_DAMAGED) frame_raise(code);
    blocks_note_skipped();
    for (uint32_t i = reading.next; i < info.count; ++i) {
        if (!reading.extracts(i)) continue;
        const bool opened = i == reading.next && reading.open;
        ContentSink* sink = opened ? reading.current : sinks->sink_for(block_entry(block, i));
        sink->close_damaged(opened);
    }
    result.skipped = true;
    return result;
}
