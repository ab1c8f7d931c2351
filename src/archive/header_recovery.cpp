/*
 * Rebuilds an archive from the compressed streams that can still be found in its volumes. The
 * volumes' data areas are joined into one span, which is scanned for frame signatures. Each hit is
 * then decoded as a solid stream or a version chain, and what decodes goes as a new block into a
 * fresh archive. Solid entries are compressed again, while version chains are copied byte for
 * byte. Blocks, file counts and the longest chain gather in one run record, and chapters can be
 * numbered only after the last block, because they depend on that longest chain.
 */
#include "archive/header_recovery.h"


#include <algorithm>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/anchor.h"
#include "archive/archive.h"
#include "archive/block_stream.h"
#include "archive/blocks.h"
#include "archive/catalogue.h"
#include "archive/chapters.h"
#include "archive/content.h"
#include "archive/recovery.h"
#include "archive/solid_block.h"
#include "archive/version_block.h"
#include "archive/volumes.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "engine/engine.h"
#include "engine/framing.h"
#include "fs/directory.h"
#include "fs/file_record.h"
#include "memory/record_db.h"
#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "stream/file_stream.h"
#include "stream/stream.h"

namespace {

constexpr int kMsgArchiveNotFound = 1049;
constexpr int kMsgNothingRecoverable = 1080;
constexpr int kMsgFoundVolume = 2141;
constexpr int kMsgFoundHeaders = 2142;
constexpr int kMsgFoundFiles = 2143;
constexpr int kMsgOutputAs = 2190;

constexpr char kRecoveredName[] = "$recover.n";
// The window is nine bytes longer than the step, so a signature that straddles two steps is still
// seen whole. A hit at index 4095, the last one of a step, has its flag byte at index 4103, inside
// the 4105 bytes read.
constexpr uint32_t kScanStep = 4096;
constexpr uint32_t kScanWindow = 4105;
constexpr uint32_t kSinksMax = 1024;
constexpr uint32_t kInfoKept = 512;
// Clears the bit worth 2 and those from 32 up before flags are compared. A first frame with flag 3
// counts as 1 (solid), and one with 27 counts as 25 (newest version).
constexpr int kFlagMask = 0x1D;
constexpr int kFirstSolid = 1;
constexpr int kFirstNewestVersion = 25;
constexpr uint32_t kStreamMin = 10;

// One volume file and the part of it that enters the span: length bytes from data_position.
struct FoundVolume {
    std::string name;
    uint32_t length = 0;
    int64_t data_position = kVolumeDataOffset;
};

// Returns nullptr instead of raising, and clears the pending error, because a volume that does not
// exist is a normal end of the search. With use_recovery set, the stream may be a wrapper that
// repairs pieces while they are read; closing that wrapper closes the file too.
Stream* open_file(const char* name) {
    Stream* file = nullptr;
    if (file_open(&file, name, FILE_READ | FILE_REGULAR) != 0) {
        error_pending_clear();
        return nullptr;
    }
    if (switch_settings().use_recovery) file = recovery_open(file);
    return file;
}

// Opens `name`; false when it cannot be opened. *record gets its volume
// record (*has_record whether one was found).
bool probe_volume(const char* name, FoundVolume* volume, VolumeRecord* record, bool* has_record) {
    Stream* file = open_file(name);
    if (file == nullptr) return false;
    // A record that does not fit its file (a cut volume) counts as none.
    bool found = false;
    // The lookup runs under a guard so that a damaged record leads to the recordless path below.
    // Other unwinds are raised again, after the file is closed so that it does not leak.
    const int code = FRAME_GUARD([&] { found = volume_record_find(file, record); });
    if (code != 0) {
        if (code != UNWIND_DAMAGED) {
            strm_close(file, STRM_TOLERATE);
            frame_raise(code);
        }
        error_pending_clear();
        found = false;
    }
    *has_record = found;
    int32_t size = 0;
    strm_get_size(file, &size, 0);
    volume->name = name;
    if (*has_record) {
        // A cut volume keeps what is left of its data area.
        const int64_t left = std::max<int64_t>(0, size - record->data_position);
        volume->length = static_cast<uint32_t>(std::min<int64_t>(record->data_length, left));
        volume->data_position = record->data_position;
    } else {
        // Without a record the length comes from the file size less one anchor, and it never falls
        // below 1, even for a tiny or empty file.
        volume->length = size > kAnchorSize + 1 ? static_cast<uint32_t>(size - kAnchorSize) : 1;
        volume->data_position = kVolumeDataOffset;
    }
    strm_close(file, STRM_TOLERATE);
    return true;
}

// The archive's derived volumes, then its own file as the last one.
std::vector<FoundVolume> find_volumes(const char* archive) {
    FoundVolume last;
    VolumeRecord last_record;
    bool last_has_record = false;
    if (!probe_volume(archive, &last, &last_record, &last_has_record)) {
        error_set(0, 6, kMsgArchiveNotFound, archive);
        frame_raise(UNWIND_ERROR);
    }
    std::vector<FoundVolume> volumes;
    for (int k = 0; k < kVolumeMaxNumber; ++k) {
        ScopeGuard scope;
        const char* name = volume_name(archive, k);
        FoundVolume volume;
        VolumeRecord record;
        bool has_record = false;
        // The first number that cannot be opened ends the series, so volumes after a gap are not
        // looked for.
        if (!probe_volume(name, &volume, &record, &has_record)) break;
        // Another archive's volume (or one out of place) is not ours.
        if (last_has_record && has_record &&
            (record.identifier != last_record.identifier || record.number != k)) {
            break;
        }
        volumes.push_back(volume);
    }
    volumes.push_back(last);
    for (const FoundVolume& v : volumes) msg_print(kMsgFoundVolume, v.name.c_str());
    return volumes;
}

// Gives the span reader its volumes by index. It keeps a pointer to the vector, not a copy, so the
// vector must outlive both this object and the span opened with it.
class FoundVolumes final : public ReadOnlyVolumes {
  public:
    explicit FoundVolumes(const std::vector<FoundVolume>* volumes) : volumes_(volumes) {}
    Stream* volume_open_read(int k) override {
        Stream* file = open_file((*volumes_)[k].name.c_str());
        // The file could be opened during the probe, so a failure here is raised as an error and
        // not taken as the end of the series.
        if (file == nullptr) {
            error_set(0, 6, kMsgArchiveNotFound, (*volumes_)[k].name.c_str());
            frame_raise(UNWIND_ERROR);
        }
        return file;
    }
    int32_t volume_data_offset(int k, Stream*) override {
        return static_cast<int32_t>((*volumes_)[k].data_position);
    }

  private:
    const std::vector<FoundVolume>* volumes_;
};

// A candidate start in the span. The flag is the raw byte, so it has to be masked again before it
// is compared.
struct FoundStream {
    uint32_t offset;
    int flag;
};

// Every position holding the signature and a plausible first frame head.
std::vector<FoundStream> scan_streams(Stream* span, uint32_t size) {
    std::vector<FoundStream> found;
    std::vector<uint8_t> window(kScanWindow);
    const uint32_t need = kFrameSignatureSize + kFrameHeadSize;
    for (uint32_t at = 0; at + need <= size; at += kScanStep) {
        const uint32_t count = std::min<uint32_t>(kScanWindow, size - at);
        strm_seek(span, static_cast<int32_t>(at), 0);
        strm_read(span, window.data(), static_cast<int32_t>(count), STRM_EXACT);
        // Starts are tried only within the step, not in the overlap, so no position is reported
        // twice. The second condition keeps the flag byte inside the data when the last window is
        // short.
        for (uint32_t i = 0; i < kScanStep && i + need <= count; ++i) {
            const uint8_t* p = window.data() + i;
            if (memcmp(p, kFrameSignature, kFrameSignatureSize) != 0) continue;
            const uint32_t length = p[6] | static_cast<uint32_t>(p[7]) << 8;
            const int flag = p[8] & kFlagMask;
            if (length > kFrameReadMax) continue;
            if (flag == kFirstSolid || flag == kFirstNewestVersion) found.push_back({at + i, p[8]});
        }
    }
    return found;
}

// The stream's bytes from its signature: its frames up to the last one, an
// impossible frame length or the end of the data.
uint32_t stream_length(Stream* span, uint32_t size, uint32_t offset) {
    uint32_t at = offset + kFrameSignatureSize;
    while (at + kFrameHeadSize <= size) {
        uint8_t head[kFrameHeadSize];
        strm_seek(span, static_cast<int32_t>(at), 0);
        strm_read(span, head, kFrameHeadSize, STRM_EXACT);
        const uint32_t length = head[0] | static_cast<uint32_t>(head[1]) << 8;
        // Stops before the position moves, so the head with the impossible length is not counted
        // as part of the stream.
        if (length > kFrameReadMax) break;
        at += kFrameHeadSize + length;
        if (head[2] & FRAME_LAST) break;
    }
    // A last frame may claim more bytes than the span has, hence the cut to size. The result is
    // raised to at least kStreamMin, and the final line cuts it again so that the minimum cannot
    // reach past the end of the span.
    uint64_t length = std::min(at, size) - (offset + kFrameSignatureSize);
    length = std::max<uint64_t>(kStreamMin, std::min<uint64_t>(length, kLogicalStreamMax));
    length += kFrameSignatureSize;
    return static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
}

// Every entry of a stream recorded in one take each.
class RecordingSinks final : public SinkList {
  public:
    explicit RecordingSinks(Recording* recording) : recorder_(recording) {}
    uint32_t count() const override { return kSinksMax; }
    ContentSink* sink(uint32_t) override { return &recorder_; }

  private:
    RecordingSink recorder_;
};

// What a recovered entry needs: the information record, the data size and
// the captured event check.
class EntryFacts final : public ContentSink {
  public:
    void event(uint16_t code) override {
        events = true;
        code_ = code;
        if (code == EVENT_CHECK) check_bytes_ = 0;
    }
    void data(const uint8_t* bytes, uint32_t count) override {
        if (code_ == EVENT_DATA) {
            size += count;
        } else if (code_ == EVENT_INFO) {
            // The room cannot wrap below zero, because each insert is limited to it. Once 512
            // bytes are kept, further bytes are dropped.
            const uint32_t room = kInfoKept - static_cast<uint32_t>(info.size());
            info.insert(info.end(), bytes, bytes + std::min(room, count));
        } else if (code_ == EVENT_CHECK) {
            for (uint32_t i = 0; i < count && check_bytes_ < 4; ++i, ++check_bytes_) {
                check |= static_cast<uint32_t>(bytes[i]) << (8 * check_bytes_);
            }
        }
    }
    // The stored path, or nullptr when the record holds no valid one.
    const char* path() const {
        if (!events || info.size() <= 5) return nullptr;
        const char* start = reinterpret_cast<const char*>(info.data()) + 5;
        const size_t room = info.size() - 5;
        const size_t length = strnlen(start, room);
        if (length == room || length == 0 || length > kStoredPathMax) return nullptr;
        ScopeGuard scope;
        // The conversion serves as a test here: a path that has no native form makes the entry
        // invalid. The converted name itself is not returned.
        if (stored_path_to_native(start) == nullptr) return nullptr;
        return start;
    }

    bool events = false;
    std::vector<uint8_t> info;
    uint64_t size = 0;
    uint32_t check = 0;

  private:
    uint16_t code_ = 0;
    uint32_t check_bytes_ = 0;
};

// The file record of a recovered entry; its chapter is set once all blocks are in.
void make_record(const EntryFacts& facts, uint8_t* record) {
    memset(record, 0, kFileRecordSize);
    TimeRecord date;
    // The year is little-endian: bytes E8 07 give 0x07E8, which is 2024.
    date.year = static_cast<uint16_t>(facts.info[0] | facts.info[1] << 8);
    date.month = facts.info[2];
    date.day = facts.info[3];
    time_pack(date, record + FREC_CREATED);
    time_pack(date, record + FREC_MODIFIED);
    time_pack(date, record + FREC_ACCESSED);
    const bool directory = (facts.info[4] & kInfoDirectory) != 0;
    record_put32(record, FREC_ATTRIBUTES, directory ? FATTR_DIRECTORY : FATTR_ARCHIVE);
    record_put32(record, FREC_SIZE_LOW, static_cast<uint32_t>(facts.size));
    record_put32(record, FREC_SIZE_HIGH, static_cast<uint32_t>(facts.size >> 32));
    record_put32(record, FREC_CHECK, facts.check);
    uint16_t platform = 0, version = 0, code_page = 0;
    system_info(&platform, &version, &code_page);
    record_put16(record, FREC_HOST, platform);
    record_put16(record, FREC_HOST_VERSION, version);
    record_put16(record, FREC_CODE_PAGE, code_page);
}

// The recovered takes of one stream, compressed again.
class RecoveredSources final : public SourceList {
  public:
    RecoveredSources(const Recording* recording, uint32_t count)
        : recording_(recording), count_(count) {}
    uint32_t count() const override { return count_; }
    ContentSource* source(uint32_t index) override {
        source_.emplace(recording_, static_cast<int32_t>(index));
        return &*source_;
    }

  private:
    const Recording* recording_;
    uint32_t count_;
    std::optional<RecordingSource> source_;
};

// State shared by the recover functions. The block count doubles as the index of the next block;
// it grows only when a block is really added, so indices run from 0 without gaps, as set_chapters
// needs.
struct RecoveryRun {
    Archive* archive;
    uint32_t blocks = 0;
    long files = 0;
    uint32_t longest = 0;  // versions in the longest chain
};

// An index that is already taken in the block is an internal error. The path is stored with its
// terminating zero, hence the length plus one.
void add_entry(dbnode block, uint32_t index, const uint8_t* record, const char* path) {
    dbnode entry = 0;
    if (db_add(block, index, nullptr, 0, &entry) != 0) NUX_INTERNAL();
    db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
    db_set_attr(entry, FIELD_PATH, path, static_cast<int>(strlen(path) + 1));
}

// Decodes the solid stream at `offset` and files its good entries as a new
// block of the recovered archive.
void recover_solid(RecoveryRun* run, Stream* span, uint32_t size, uint32_t offset) {
    const uint32_t length = stream_length(span, size, offset);
    Recording recording;
    RecordingSinks sinks(&recording);
    SolidProgress progress;
    // Damage does not discard the stream: entries completed before it are still used. Other
    // unwinds are passed on.
    const int code = FRAME_GUARD([&] {
        solid_decompress(span, offset, length, &sinks, &progress, false);
    });
    if (code != 0) {
        if (code != UNWIND_DAMAGED) frame_raise(code);
        error_pending_clear();
        // The entry being decoded when the damage came has a partial take, which is removed from
        // the recording.
        if (progress.open) recording.take_drop();
    }

    std::vector<EntryFacts> entries;
    for (uint32_t i = 0; i < progress.completed; ++i) {
        EntryFacts facts;
        recording.replay(static_cast<int32_t>(i), &facts);
        // Stops instead of skipping. The sources below are the takes 0 to count-1, so leaving one
        // out in the middle would pair later records with the wrong contents.
        if (facts.path() == nullptr) break;
        entries.push_back(std::move(facts));
    }
    if (entries.empty()) return;

    RecoveredSources sources(&recording, static_cast<uint32_t>(entries.size()));
    uint64_t expected = 0;
    for (const EntryFacts& e : entries) expected += e.size;
    uint32_t written_at = 0;
    // Writes a new stream holding just the accepted entries, because the found one may be broken
    // after them. written_at receives its place in the output for the block information.
    const uint32_t written =
        solid_compress(run->archive->output, &sources, expected, &written_at);
    const dbnode block = block_new_node(run->archive->catalogue, run->blocks++);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        uint8_t record[kFileRecordSize];
        make_record(entries[i], record);
        add_entry(block, i, record, entries[i].path());
    }
    block_info_write(block, BlockInfo{BLOCK_SOLID, written_at, written,
                                      static_cast<uint32_t>(entries.size())});
    run->files += static_cast<long>(entries.size());
    msg_print(kMsgFoundFiles, run->files);
}

// True when an older part of a version chain starts at `at`.
bool older_part_at(Stream* span, uint32_t size, uint32_t at) {
    if (at + kFrameSignatureSize + kFrameHeadSize > size) return false;
    uint8_t head[kFrameSignatureSize + kFrameHeadSize];
    strm_seek(span, static_cast<int32_t>(at), 0);
    strm_read(span, head, sizeof head, STRM_EXACT);
    if (memcmp(head, kFrameSignature, kFrameSignatureSize) != 0) return false;
    const uint8_t flag = head[kFrameSignatureSize + 2];
    // Bit 8 marks a part of a chain and bit 16 its newest part, so a newest part found here begins
    // another chain and ends this one.
    return (flag & 8) != 0 && (flag & 16) == 0;
}

// Decodes the version chain at `offset`, newest first, each part against the
// one before, and files its good versions as a new version block.
void recover_chain(RecoveryRun* run, Stream* span, uint32_t size, uint32_t offset) {
    std::vector<std::unique_ptr<Recording>> parts;
    std::vector<uint32_t> lengths;
    std::vector<EntryFacts> entries;
    uint32_t at = offset;
    do {
        const uint32_t length = stream_length(span, size, at);
        auto recording = std::make_unique<Recording>();
        RecordingSink sink(recording.get());
        // The previous part's contents prime the decoding of this one. A failed part therefore
        // ends the chain, as the next older one would have nothing to be decoded against.
        const Recording* primer = parts.empty() ? nullptr : parts.back().get();
        const int code =
            FRAME_GUARD([&] { version_part_decode(span, at, length, primer, 0, &sink, false); });
        if (code != 0) {
            if (code != UNWIND_DAMAGED) frame_raise(code);
            error_pending_clear();
            break;
        }
        EntryFacts facts;
        recording->replay(0, &facts);
        if (facts.path() == nullptr) break;
        entries.push_back(std::move(facts));
        parts.push_back(std::move(recording));
        lengths.push_back(length);
        at += length;
    } while (older_part_at(span, size, at));
    if (entries.empty()) return;

    uint32_t total = 0;
    for (uint32_t length : lengths) total += length;
    int32_t end = 0;
    // The size of the output before the copy is both the target position and the block's recorded
    // start.
    strm_get_size(run->archive->output, &end, 0);
    strm_copy(span, run->archive->output, static_cast<int32_t>(offset), end,
              static_cast<int32_t>(total));
    const dbnode block = block_new_node(run->archive->catalogue, run->blocks++);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        uint8_t record[kFileRecordSize];
        make_record(entries[i], record);
        // Each version records the length of its own part, since the block information holds only
        // the total.
        record_put32(record, FREC_PACKED, lengths[i]);
        add_entry(block, i, record, entries[i].path());
    }
    block_info_write(block, BlockInfo{BLOCK_VERSION, static_cast<uint32_t>(end), total,
                                      static_cast<uint32_t>(entries.size())});
    run->longest = std::max(run->longest, static_cast<uint32_t>(entries.size()));
    run->files += static_cast<long>(entries.size());
    msg_print(kMsgFoundFiles, run->files);
}

// Chapters 1..K, K the longest chain: solid entries and the newest versions
// are in K, the version i places older in K-i.
void set_chapters(RecoveryRun* run) {
    const uint32_t newest = std::max<uint32_t>(1, run->longest);
    const dbnode list = catalogue_node(run->archive->catalogue, kNodeNewBlocks);
    for (uint32_t k = 0; k < run->blocks; ++k) {
        const dbnode block = db_find(list, k, nullptr, 0);
        const BlockInfo info = block_info_read(block);
        for (uint32_t i = 0; i < info.count; ++i) {
            const dbnode entry = block_entry(block, i);
            uint8_t record[kFileRecordSize];
            entry_record(entry, record);
            const uint32_t chapter = info.type == BLOCK_VERSION ? newest - i : newest;
            record_put32(record, FREC_FIRST_CHAPTER, chapter);
            record_put32(record, FREC_LAST_CHAPTER, chapter);
            entry_set_record(entry, record);
        }
    }
    // Runs once for each chapter number assigned above.
    for (uint32_t k = 0; k < newest; ++k) chapter_current(run->archive->catalogue, true, false);
}

}  // namespace

void header_recovery_run() {
    const char* name = cmdln_archive();
    NUX_CHECK(name != nullptr);
    const std::vector<FoundVolume> volumes = find_volumes(name);
    std::vector<uint32_t> lengths;
    uint64_t total = 0;
    for (const FoundVolume& v : volumes) {
        lengths.push_back(v.length);
        total += v.length;
    }
    // Offsets in the span are limited to kLogicalStreamMax, so data beyond that in a very large
    // set is not scanned.
    const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(total, kLogicalStreamMax));
    // The volumes, their lengths and this callback are locals of this function, so they stay alive
    // until the span is closed.
    FoundVolumes callback(&volumes);
    Stream* span = span_open_read(&callback, lengths.data(), static_cast<int>(lengths.size()));

    msg_print(kMsgOutputAs, kRecoveredName);
    const std::vector<FoundStream> found = scan_streams(span, size);
    if (found.empty()) {
        strm_close(span, STRM_TOLERATE);
        error_set(0, 2, kMsgNothingRecoverable);
        frame_raise(UNWIND_ERROR);
    }
    msg_print(kMsgFoundHeaders, static_cast<long>(found.size()));

    // Always a new archive: an earlier "$recover.n" is not read, and is
    // replaced only when the new one is placed.
    Archive archive;
    archive_open(kRecoveredName, nullptr, ARCHIVE_WRITE | ARCHIVE_FRESH, &archive);
    blocks_begin(&archive);
    RecoveryRun run{&archive};
    for (const FoundStream& stream : found) {
        if ((stream.flag & kFlagMask) == kFirstSolid) {
            recover_solid(&run, span, size, stream.offset);
        } else {
            recover_chain(&run, span, size, stream.offset);
        }
    }
    // The span is needed until the last stream is handled, because chains are copied straight from
    // it.
    strm_close(span, STRM_TOLERATE);
    if (run.files == 0) {
        // Streams were found but no entry could be verified (a wrong
        // password, or damage everywhere): no empty archive is placed.
        archive_abandon(&archive);
        error_set(0, 2, kMsgNothingRecoverable);
        frame_raise(UNWIND_ERROR);
    }
    set_chapters(&run);
    blocks_finish(&archive);
    archive_close(&archive);
}
