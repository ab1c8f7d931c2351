// Chapters: the current chapter, chapter ranges, fitting entry ranges,
// carrying unchanged files, deleting and listing chapters, and the locks.
#include "archive/chapters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/catalogue.h"
#include "cli/command_line.h"
#include "cli/config.h"
#include "cli/options.h"
#include "fs/file_record.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "ui/comment.h"
#include "ui/format.h"
#include "ui/query.h"

namespace {

// Implements chapter selection, stamping, deletion, listing and locking on top of the catalogue
// tree. Operations that span chapters first take a validated, ascending snapshot of the numbered
// children of "CIN", then test, mark or delete through that snapshot. File records hold inclusive
// chapter ranges, which are checked when read and trimmed by binary search over the surviving
// numbers, so those numbers must stay sorted. Bad arguments, locked chapters and damaged records
// leave through a raised unwind instead of a return value, which is why lock tests run ahead of
// the changes they guard.
constexpr int kMsgHeaderFormat = 1032;
constexpr int kMsgWrongParameter = 1046;
constexpr int kMsgLockedChapter = 1058;
constexpr int kMsgChapterLimit = 1059;
constexpr int kMsgOutOfRange = 1060;
constexpr int kMsgCurrentChapter = 2054;
constexpr int kMsgMarking = 2065;
constexpr int kMsgChapterName = 2066;
constexpr int kMsgRangeSelected = 2069;
constexpr int kMsgListHeader = 2074;
constexpr int kMsgListTotal = 2075;
constexpr int kMsgLockingArchive = 2105;
constexpr int kMsgLockingChapters = 2106;
constexpr int kMsgListRow = 2116;
constexpr int kMsgMakingAutoLock = 2118;
constexpr int kMsgYes = 2132;
constexpr int kMsgDeleteQuery = 2503;
constexpr int kExitBadParameters = 7;

// -jl settings.
constexpr int kLockArchive = 1;   // -jl
constexpr int kLockChapters = 2;  // -jl1
constexpr int kLockAuto = 3;      // -jl2
// -js settings.
constexpr int kCarryNever = 0;      // -js-
constexpr int kCarryBothTimes = 1;  // -js0

// Pairs a number with its node so that callers can sort, mark and delete without iterating the
// tree again. The node handle is of no use once that chapter has been deleted.
struct Chapter {
    uint32_t number;
    dbnode node;
};

// Sets the error before unwinding. Because it never returns, callers can use the record or range
// they just checked without another test.
[[noreturn]] void damaged() {
    error_set(0, -1, kMsgHeaderFormat);
    frame_raise(UNWIND_DAMAGED);
}

// Raises an ordinary error, not UNWIND_DAMAGED: a lock is a refusal and says nothing about the
// state of the catalogue.
[[noreturn]] void locked(uint32_t number) {
    error_set(0, -1, kMsgLockedChapter, static_cast<long>(number));
    frame_raise(UNWIND_ERROR);
}

// The existing chapters in ascending order. A child of "CIN" with key bytes
// or with a number outside 1..kChapterMax is a damaged catalogue.
std::vector<Chapter> chapters_of(dbnode catalogue) {
    std::vector<Chapter> chapters;
    const dbnode cin = catalogue_node(catalogue, kNodeChapters);
    // A catalogue without "CIN" counts as having no chapters, not as damaged.
    if (cin == 0) return chapters;
    db_iter_start(cin);
    while (dbnode node = db_iter_next(cin)) {
        uint32_t number = 0;
        int key_length = 0;
        db_info(node, &number, nullptr, &key_length, nullptr, nullptr);
        // A child with key bytes is stored as number 0, which the check after the loop rejects
        // together with a real number 0.
        chapters.push_back({key_length == 0 ? number : 0, node});
    }
    for (const Chapter& c : chapters)
        if (c.number == 0 || c.number > kChapterMax) damaged();
    // Callers take back() as the highest chapter and run binary searches on these numbers, so the
    // order must not depend on how the database iterates.
    std::sort(chapters.begin(), chapters.end(),
              [](const Chapter& a, const Chapter& b) { return a.number < b.number; });
    return chapters;
}

ChapterInfo chapter_info_of(dbnode node) {
    uint8_t bytes[kChapterInfoSize];
    if (!catalogue_record_get(node, FIELD_RECORD, bytes, kChapterInfoSize)) damaged();
    return chapter_info_unpack(bytes);
}

void chapter_info_set(dbnode node, const ChapterInfo& info) {
    uint8_t bytes[kChapterInfoSize];
    chapter_info_pack(info, bytes);
    db_set_attr(node, FIELD_RECORD, bytes, kChapterInfoSize);
}

// `record` must have room for kFileRecordSize bytes. A missing field or one of another length
// raises the damaged error, so on return the buffer is filled.
void file_record_of(dbnode entry, uint8_t* record) {
    if (!catalogue_record_get(entry, FIELD_FILE_RECORD, record, kFileRecordSize)) damaged();
}

// Reads digits into *value; false when there are none. A value above
// kChapterOpenEnd sets *too_big (and stops growing).
bool read_number(const char** p, uint32_t* value, bool* too_big) {
    const char* start = *p;
    uint64_t n = 0;
    for (; **p >= '0' && **p <= '9'; ++*p) {
        n = n * 10 + static_cast<uint64_t>(**p - '0');
        // The limit itself is accepted: 16777217 passes and 16777218 sets *too_big.
        if (n > kChapterOpenEnd) {
            *too_big = true;
            // Clamping keeps the next multiplication far from overflow and lets the result fit 32
            // bits, while the loop still consumes the remaining digits. The caller must test
            // *too_big, as the clamped value is not what was typed.
            n = kChapterOpenEnd + 1;
        }
    }
    *value = static_cast<uint32_t>(n);
    // Success means at least one digit was consumed, so a typed 0 returns true and is left for the
    // caller to refuse.
    return *p != start;
}

// Fits `record` to the existing chapter numbers `numbers` (ascending);
// false (and ENTRY_DROPPED) when no chapter of its range is left.
bool fit_record(const std::vector<uint32_t>& numbers, uint8_t* record, bool end_before_current) {
    // The range was checked to have first >= 1 and last >= first, so lowering last by one cannot
    // wrap below 0.
    const ChapterRange range = chapter_entry_range(record);
    const uint32_t last = range.last - (end_before_current ? 1 : 0);
    // The highest existing chapter up to `last`, and the lowest from `first` on.
    const auto after_last = std::upper_bound(numbers.begin(), numbers.end(), last);
    // With chapters 1, 3, 5 and range 2..4, the lower bound gives 3 and the element before the
    // upper bound is also 3, so the entry becomes 3..3.
    const auto from_first = std::lower_bound(numbers.begin(), numbers.end(), range.first);
    // The two iterator tests must come first, since they guard the dereferences. The last test
    // catches a range that falls into a gap: with chapters 1, 3, 5 and range 4..4 the candidates
    // are 5 and 3, so nothing is left.
    if (after_last == numbers.begin() || from_first == numbers.end() ||
        *from_first > *(after_last - 1)) {
        // The range bytes stay as they were; the flag alone tells that the entry is gone. The
        // caller still has to write the record back.
        record[FREC_FLAGS] |= ENTRY_DROPPED;
        return false;
    }
    chapter_set_entry_range(record, ChapterRange{*from_first, *(after_last - 1)});
    return true;
}

std::vector<uint32_t> numbers_of(const std::vector<Chapter>& chapters) {
    std::vector<uint32_t> numbers;
    numbers.reserve(chapters.size());
    for (const Chapter& c : chapters) numbers.push_back(c.number);
    return numbers;
}

// Marks the chapters that the command's range arguments name (all of them
// with `all_without_arguments` and no arguments), less those of -x.
std::vector<bool> marked_chapters(const std::vector<Chapter>& chapters,
                                  bool all_without_arguments) {
    // An empty snapshot gives 0, but the arguments are still parsed below, so a malformed one is
    // reported even when there are no chapters.
    const uint32_t highest = chapters.empty() ? 0 : chapters.back().number;
    std::vector<bool> marked(chapters.size(), false);
    const auto apply = [&](ArgList list, bool mark) {
        const int count = cmdln_count(list);
        for (int i = 0; i < count; ++i) {
            ScopeGuard scope;
            ChapterRange range = chapter_range_parse(cmdln_item(list, i));
            range.last = std::min(range.last, highest);
            for (size_t k = 0; k < chapters.size(); ++k)
                if (chapters[k].number >= range.first && chapters[k].number <= range.last)
                    marked[k] = mark;
        }
    };
    // Exclusions do not count as arguments here: with -x alone, everything is marked first and the
    // exclusions are then taken away.
    if (all_without_arguments && cmdln_count(ArgList::files) == 0)
        std::fill(marked.begin(), marked.end(), true);
    // Exclusions are applied last so that they win whatever the order on the command line.
    // Arguments 2-5 with -x3 leave 2, 4 and 5 marked.
    apply(ArgList::files, true);
    apply(ArgList::exclusions, false);
    return marked;
}

// Fits every entry of the solid and version blocks to the chapters left;
// returns how many were dropped.
long fit_all_entries(dbnode catalogue, const std::vector<uint32_t>& numbers) {
    // `numbers` must be ascending and may be empty, in which case every entry not yet dropped in
    // these blocks is dropped.
    const dbnode abl = catalogue_node(catalogue, kNodeBlocks);
    if (abl == 0) return 0;
    long dropped = 0;
    db_iter_start(abl);
    while (dbnode block = db_iter_next(abl)) {
        uint8_t bytes[kBlockInfoSize];
        const dbnode bin = catalogue_node(block, kNodeBlockInfo);
        if (bin == 0 || !catalogue_record_get(bin, FIELD_RECORD, bytes, kBlockInfoSize)) damaged();
        const uint16_t type = block_info_unpack(bytes).type;
        // Entries in blocks of another type keep their ranges untouched.
        if (type != BLOCK_SOLID && type != BLOCK_VERSION) continue;
        // Starts a second iteration while the one over `abl` is still running, so the two must
        // keep separate positions.
        db_iter_start(block);
        while (dbnode entry = db_iter_next(block)) {
            int key_length = 0;
            db_info(entry, nullptr, nullptr, &key_length, nullptr, nullptr);
            if (key_length != 0) continue;  // "BIN"
            uint8_t record[kFileRecordSize];
            file_record_of(entry, record);
            // Skipping these keeps the returned count to entries dropped by this call and leaves
            // their old ranges alone.
            if (record[FREC_FLAGS] & ENTRY_DROPPED) continue;  // gone already
            if (!fit_record(numbers, record, false)) {
                // This mark is set here and not in fit_record, so chapter_fit_range reports a
                // dropped entry without marking it.
                record[FREC_FLAGS] |= ENTRY_MARK;
                ++dropped;
            }
            // Written in both cases: a kept entry has a new range, a dropped one has new flags.
            db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
        }
    }
    return dropped;
}

}  // namespace

uint32_t chapter_highest(dbnode catalogue) {
    const std::vector<Chapter> chapters = chapters_of(catalogue);
    return chapters.empty() ? 0 : chapters.back().number;
}

// Makes "CIN", and chapter 1 if there is none, even when both flags are false, so a caller that
// only wants the number may still change the catalogue. The result is therefore at least 1.
uint32_t chapter_current(dbnode catalogue, bool create_new, bool touch, bool* created) {
    const dbnode cin = catalogue_node_make(catalogue, kNodeChapters);
    const uint32_t highest = chapter_highest(catalogue);
    if (created != nullptr) *created = false;
    if (create_new || highest == 0) {
        // A highest chapter of 0xFFFFFF still allows 0x1000000, which equals kChapterMax. Going
        // one further would create a number that chapters_of rejects as damaged.
        if (highest > kChapterNewLimit) {
            error_set(0, -1, kMsgChapterLimit);
            frame_raise(UNWIND_ERROR);
        }
        ChapterInfo info;
        info.created = today();
        info.modified = today();
        dbnode node = 0;
        db_add(cin, highest + 1, nullptr, 0, &node);
        chapter_info_set(node, info);
        if (created != nullptr) *created = true;
        return highest + 1;
    }
    // Reached only for an existing chapter; a new one was stamped above and returned without a
    // lock test.
    if (touch) chapter_touch(catalogue, highest, true);
    return highest;
}

void chapter_touch(dbnode catalogue, uint32_t number, bool fail_if_locked) {
    const dbnode cin = catalogue_node(catalogue, kNodeChapters);
    if (cin == 0) return;
    const dbnode node = db_find(cin, number, nullptr, 0);
    if (node == 0) return;
    ChapterInfo info = chapter_info_of(node);
    // The lock is tested before the stamp changes, so a locked chapter keeps its modified time on
    // both paths.
    if (info.flags & CHAPTER_LOCKED) {
        if (fail_if_locked) locked(number);
        return;
    }
    info.modified = today();
    chapter_info_set(node, info);
}

void chapter_touch_range(dbnode catalogue, uint32_t first, uint32_t last, bool touch) {
    // Two passes on purpose: all locks in the range are tested before the first stamp is written,
    // so a refusal leaves no chapter half way touched.
    const std::vector<Chapter> chapters = chapters_of(catalogue);
    for (const Chapter& c : chapters)
        if (c.number >= first && c.number <= last &&
            (chapter_info_of(c.node).flags & CHAPTER_LOCKED))
            locked(c.number);
    if (!touch) return;
    for (const Chapter& c : chapters)
        if (c.number >= first && c.number <= last) chapter_touch(catalogue, c.number, true);
}

// Examples: "3" gives 3..3, "3-" gives 3..kChapterOpenEnd, "-7" gives 1..7 and "-" gives
// 1..kChapterOpenEnd. The open end is not yet fitted to the archive; callers lower it themselves.
ChapterRange chapter_range_parse(const char* text) {
    const char* p = text;
    bool too_big = false;
    uint32_t first = 0;
    uint32_t last = 0;
    const bool has_first = read_number(&p, &first, &too_big);
    const bool dash = *p == '-';
    if (dash) ++p;
    const bool has_last = dash && read_number(&p, &last, &too_big);
    ChapterRange range;
    range.first = has_first ? first : 1;
    range.last = !dash ? range.first : has_last ? last : kChapterOpenEnd;
    // Text left over after the numbers, as in "3-5x", fails on *p. An empty text has neither
    // number nor dash, and "-0" fails because its last chapter 0 lies below the default first
    // chapter 1.
    if (*p != 0 || (!has_first && !dash) || too_big || range.first == 0 ||
        range.last < range.first) {
        error_set(0, kExitBadParameters, kMsgWrongParameter, text);
        frame_raise(UNWIND_ERROR);
    }
    return range;
}

ChapterRange chapter_range_select(dbnode catalogue) {
    const uint32_t current = chapter_current(catalogue, false, false);
    const char* text = switch_settings().chapters.get();
    if (text == nullptr) {
        if (current > 1) msg_print(kMsgCurrentChapter, static_cast<long>(current));
        return ChapterRange{current, current};
    }
    ChapterRange range = chapter_range_parse(text);
    // Must precede the lowering of range.last. Once first <= current holds, the minimum below
    // cannot fall under first; with current chapter 5, "3-" becomes 3..5.
    if (range.first > current) {
        error_set(0, kExitBadParameters, kMsgOutOfRange, static_cast<long>(range.first));
        frame_raise(UNWIND_ERROR);
    }
    range.last = std::min(range.last, current);
    if (range.first == range.last) {
        msg_print(kMsgCurrentChapter, static_cast<long>(range.first));
    } else {
        msg_print(kMsgRangeSelected, static_cast<long>(range.first), static_cast<long>(range.last));
    }
    return range;
}

ChapterRange chapter_entry_range(const uint8_t* record) {
    const ChapterRange range{record_get32(record, FREC_FIRST_CHAPTER),
                             record_get32(record, FREC_LAST_CHAPTER)};
    // The rest of the code relies on this check: it lets last - 1 and last + 1 be computed without
    // wrapping.
    if (range.first == 0 || range.first > range.last || range.last > kChapterMax) damaged();
    return range;
}

void chapter_set_entry_range(uint8_t* record, const ChapterRange& range) {
    record_put32(record, FREC_FIRST_CHAPTER, range.first);
    record_put32(record, FREC_LAST_CHAPTER, range.last);
}

// Rereads the chapters on each call, so it sees chapters added or deleted since. The record is
// stored even when the result is false, because the dropped flag has to be kept.
bool chapter_fit_range(dbnode catalogue, dbnode entry, bool end_before_current) {
    uint8_t record[kFileRecordSize];
    file_record_of(entry, record);
    const bool kept = fit_record(numbers_of(chapters_of(catalogue)), record, end_before_current);
    db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
    return kept;
}

bool chapter_unchanged(const uint8_t* old_record, const uint8_t* new_record, int mode) {
    if (mode == kCarryNever) return false;
    const ChapterRange old_range = chapter_entry_range(old_record);
    // The old entry must end in the chapter directly before the new one. An entry 2..4 can be
    // carried into chapter 5; one ending at 3 cannot, as growing it by one would not reach 5.
    if (old_range.last + 1 != record_get32(new_record, FREC_FIRST_CHAPTER)) return false;
    const bool old_directory = (record_get32(old_record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
    const bool new_directory = (record_get32(new_record, FREC_ATTRIBUTES) & FATTR_DIRECTORY) != 0;
    if (old_directory != new_directory) return false;
    // Compares the packed bytes of both records at the same offset, so a field counts as equal
    // only when it is stored identically.
    const auto same = [&](int offset, int length) {
        return memcmp(old_record + offset, new_record + offset, static_cast<size_t>(length)) == 0;
    };
    // Times are ignored for directories, so a directory with a new modified time can still be
    // carried.
    if (!old_directory) {
        // Creation time matters in this one mode; any other nonzero mode goes by the modification
        // time.
        if (mode == kCarryBothTimes && !same(FREC_CREATED, kTimeRecordSize)) return false;
        if (!same(FREC_MODIFIED, kTimeRecordSize)) return false;
    }
    return same(FREC_SIZE_LOW, 8) && same(FREC_SPARE, 4) && same(FREC_PERMISSIONS, 4);
}

void chapter_carry(dbnode entry, const char* source_path) {
    uint8_t record[kFileRecordSize];
    file_record_of(entry, record);
    ChapterRange range = chapter_entry_range(record);
    // The new chapter exists, so the entry's last chapter is below the limit.
    NUX_CHECK(range.last < kChapterMax);
    // Only the end moves: 2..4 becomes 2..5, and the one stored file then serves both chapters.
    // Call it once per new chapter, after chapter_unchanged has accepted the entry.
    ++range.last;
    chapter_set_entry_range(record, range);
    db_set_attr(entry, FIELD_FILE_RECORD, record, kFileRecordSize);
    if (!config_settings().hide_marked_files) msg_print(kMsgMarking, source_path);
}

long chapter_delete(dbnode catalogue, long* dropped) {
    const std::vector<Chapter> chapters = chapters_of(catalogue);
    const std::vector<bool> marked = marked_chapters(chapters, false);
    // A locked chapter stops the command before anything is asked.
    for (size_t k = 0; k < chapters.size(); ++k)
        if (marked[k] && (chapter_info_of(chapters[k].node).flags & CHAPTER_LOCKED))
            locked(chapters[k].number);
    long deleted = 0;
    // Filled in snapshot order, so it stays ascending as the binary searches in fit_record
    // require.
    std::vector<uint32_t> left;
    for (size_t k = 0; k < chapters.size(); ++k) {
        bool remove = marked[k];
        if (remove && switch_settings().query_each != 0) {
            ScopeGuard scope;
            comment_show(chapters[k].node);
            out_end_line();
            // A zero answer keeps the chapter: it goes to `left`, and entries that reach it
            // survive.
            remove = ask(kMsgDeleteQuery, text_format(msg_text(kMsgChapterName),
                                                      static_cast<long>(chapters[k].number))) != 0;
        }
        if (!remove) {
            left.push_back(chapters[k].number);
            continue;
        }
        // Deleting is possible inside this loop because it walks the snapshot and not a running
        // database iteration.
        db_delete(chapters[k].node);
        ++deleted;
    }
    // Runs after all deletions, so each entry is fitted once to the final set. With chapters 1 to
    // 4 and 2 and 3 deleted, an entry 2..4 becomes 4..4 and an entry 2..3 is dropped.
    const long lost = fit_all_entries(catalogue, left);
    if (dropped != nullptr) *dropped = lost;
    return deleted;
}

long chapter_list(dbnode catalogue) {
    const std::vector<Chapter> chapters = chapters_of(catalogue);
    const std::vector<bool> marked = marked_chapters(chapters, true);
    long listed = 0;
    for (size_t k = 0; k < chapters.size(); ++k) {
        if (!marked[k]) continue;
        ScopeGuard scope;
        // The header waits for the first row, so an empty selection prints just the total.
        if (listed == 0) msg_print(kMsgListHeader);
        const ChapterInfo info = chapter_info_of(chapters[k].node);
        msg_print(kMsgListRow, static_cast<long>(chapters[k].number), format_datetime(info.created),
                  format_datetime(info.modified),
                  (info.flags & CHAPTER_LOCKED) ? msg_text(kMsgYes) : "");
        comment_show(chapters[k].node);
        out_end_line();
        ++listed;
    }
    msg_print(kMsgListTotal, listed);
    return listed;
}

// Sets the flag without changing the modified time. Locking an already locked chapter has no
// further effect.
void chapter_lock_all(dbnode catalogue) {
    for (const Chapter& c : chapters_of(catalogue)) {
        ChapterInfo info = chapter_info_of(c.node);
        info.flags |= CHAPTER_LOCKED;
        chapter_info_set(c.node, info);
    }
}

void chapter_apply_locks(dbnode catalogue) {
    const int lock = switch_settings().lock;
    // Works on a copy that is written back once at the end. chapter_lock_all changes only chapter
    // records, so the copy does not go stale in between.
    ArchiveInfo info = catalogue_archive_info(catalogue);
    if (lock == kLockArchive) {
        info.flags |= ARCHIVE_LOCKED;
        msg_print(kMsgLockingArchive);
    }
    // Starts a new chain instead of continuing the one above, so -jl on an auto-lock archive sets
    // the archive lock and still reaches the last branch, which locks the chapters.
    if (lock == kLockAuto) {
        info.flags |= ARCHIVE_AUTO_LOCK;
        chapter_lock_all(catalogue);
        msg_print(kMsgMakingAutoLock);
    } else if (lock == kLockChapters) {
        chapter_lock_all(catalogue);
        msg_print(kMsgLockingChapters);
    } else if (info.flags & ARCHIVE_AUTO_LOCK) {
        chapter_lock_all(catalogue);
        // Only the message depends on the command; the chapters have been locked by now in any
        // case.
        if (command_code() == CMD_ADD_CHAPTER) msg_print(kMsgLockingChapters);
    }
    catalogue_set_archive_info(catalogue, info);
}
