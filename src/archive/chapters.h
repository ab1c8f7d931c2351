// Chapters: the numbered generations of an archive. Every file entry records
// the first and last chapter it exists in; the highest chapter is the
// archive's current contents. Here: the current chapter and its stamps,
// chapter ranges (-jb and the arguments of dc and lc), fitting entry ranges
// to the chapters that exist, carrying unchanged files into a new chapter
// (-js), deleting (dc) and listing (lc) chapters, and the locks.
//
// Every function takes the catalogue root; the chapters are the numbered
// children of its "CIN" node. Chapter numbers and entry ranges read from an
// archive are checked where they are read (1032 for a damaged catalogue).
#pragma once

#include <cstdint>

#include "memory/record_db.h"

inline constexpr uint32_t kChapterMax = 0x1000000;      // highest chapter number
inline constexpr uint32_t kChapterNewLimit = 0xFFFFFF;  // a new chapter only up to here
inline constexpr uint32_t kChapterOpenEnd = 0x1000001;  // last chapter of "N-"

// first..last, both inclusive.
struct ChapterRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const ChapterRange&) const = default;
};

// The chapter to work in. Creates "CIN" when missing. A new chapter (N+1,
// stamped now, unlocked) is made when `create_new` is set or there is none
// yet; "Chapter limit reached" (1059) when the highest one is above
// kChapterNewLimit. Otherwise, with `touch`, the current chapter is touched
// (1058 when it is locked). *created (may be null) tells whether a chapter
// was made.
uint32_t chapter_current(dbnode catalogue, bool create_new, bool touch, bool* created = nullptr);
// Sets the modified time of chapter `number` to now. A missing chapter is
// ignored; a locked one is 1058 with `fail_if_locked`, else left alone.
void chapter_touch(dbnode catalogue, uint32_t number, bool fail_if_locked);
// Every existing chapter of first..last must be unlocked (1058 names the
// first locked one); with `touch` each is touched as well. For comments and
// deletions that reach into older chapters.
void chapter_touch_range(dbnode catalogue, uint32_t first, uint32_t last, bool touch);
// The highest chapter number, 0 when there is none.
uint32_t chapter_highest(dbnode catalogue);

// "N", "N-M", "N-", "-M" or "-": a missing first number is 1, an open end
// is kChapterOpenEnd. Anything else (a number 0, above kChapterOpenEnd, M
// below N, other characters, an empty text) is "Wrong parameter" (1046,
// exit code 7).
ChapterRange chapter_range_parse(const char* text);
// The chapters the reading commands (e, x, l, v, ls, and c with -jb) work
// on. With -jb: its range, the last lowered to the current chapter; 1060
// (exit code 7) when it starts after the current chapter; prints 2054 for a
// single chapter, else 2069. Without -jb: the current chapter, printed with
// 2054 when above 1.
ChapterRange chapter_range_select(dbnode catalogue);
// True when an entry of range `entry` belongs to the selection.
inline bool chapter_range_overlaps(const ChapterRange& selected, const ChapterRange& entry) {
    return selected.first <= entry.last && entry.first <= selected.last;
}

// The chapter range of a 93-byte file record read from an archive: 1032
// unless 0 < first <= last <= kChapterMax.
ChapterRange chapter_entry_range(const uint8_t* record);
void chapter_set_entry_range(uint8_t* record, const ChapterRange& range);

// Trims a file entry's range to the chapters that exist, first lowering its
// last chapter by one with `end_before_current` (a file replaced or deleted
// in the current chapter). An entry left in no chapter keeps its range and
// gets ENTRY_DROPPED; returns false then.
bool chapter_fit_range(dbnode catalogue, dbnode entry, bool end_before_current);

// The -js rule of ac: true when the new file (its file record, with the
// new chapter as its first chapter) is the old entry unchanged, so that the
// entry is carried instead of storing the file again. `mode` is the -js
// setting: 0 (js-) never, 1 (js0) creation and modification times, 2 (js1)
// modification time; always the chapter order, kind, size, the spare bytes
// and the permission bits.
bool chapter_unchanged(const uint8_t* old_record, const uint8_t* new_record, int mode);
// Carries an unchanged entry into the new chapter (its last chapter grows by
// one) and prints "Marking  %s" with the source path unless
// HideMarkedFiles is on.
void chapter_carry(dbnode entry, const char* source_path);

// dc: marks the chapters of the command's file arguments less those of -x,
// refuses a locked one (1058, before any question), asks with -q, deletes
// them, then fits every file entry of the solid and version blocks; entries
// left without chapters get ENTRY_DROPPED and ENTRY_MARK (their blocks drop
// them when rewritten). Returns the number of chapters deleted; *dropped
// (may be null) receives the number of entries dropped.
long chapter_delete(dbnode catalogue, long* dropped = nullptr);
// lc: lists the chapters of the command's file arguments (all without
// arguments) less those of -x, with their comments; returns how many.
long chapter_list(dbnode catalogue);

// Sets the lock flag of every chapter.
void chapter_lock_all(dbnode catalogue);
// The locks a changing command applies when it finishes, before the archive
// is closed: -jl locks the archive (2105), -jl1 locks every chapter (2106),
// -jl2 makes it an auto-lock archive and locks every chapter (2118); an
// auto-lock archive locks every chapter again on each update (2106 for ac).
void chapter_apply_locks(dbnode catalogue);
