// Comments of archives, files and chapters: typed on the console, taken from
// a file (-z, -jz, -hz), written to a file, and shown; and the archive's header
// notice (dates, flag words and comment).
//
// A comment is attribute 259 of its record: the archive information node
// ("AIN" under the catalogue root), a chapter node (under "CIN") or a file
// entry. It holds at most 4096 bytes, lines separated by "\r\n"; an absent
// and an empty comment are the same.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

inline constexpr int kCommentMax = 4096;
inline constexpr int kCommentLines = 50;
inline constexpr int kCommentAttr = 259;

// Shows the record's comment (nothing when it has none): ANSI art is played
// when EmulateANSIComments is on, otherwise control bytes show as "?".
void comment_show(dbnode record);
// Sets the comment of one record from `file` (nullptr: typed on the console).
// "nul" as file, a comment of exactly one blank, or "!nul" typed remove it; an
// empty file or typed text changes nothing. show_range names a file entry
// with its chapter range even when it is a single chapter. Returns true when
// the comment was set or removed.
bool comment_edit(dbnode record, const char* file, bool is_archive, bool is_chapter,
                  bool show_range);
// -z: the archive comment of the catalogue `archive`, typed when the -z text
// is empty, else from the named file.
void comment_archive(dbnode archive);
// -hz: the comments of the chapters first to last (those that exist), asking
// before each with -q.
void comment_chapters(dbnode archive, long first, long last);
// -z with a file name on extraction: writes the archive comment (a single
// blank when there is none) to that file, asking before overwriting.
void comment_to_file(dbnode archive);
// Prints the archive's dates and flag words, and its comment.
void archive_notice(dbnode archive);

// Totals of the comment command.
long comment_files_count();
long comment_chapters_count();
void comment_counts_reset();
