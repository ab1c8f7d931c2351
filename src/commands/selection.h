// Selecting archive entries by the command's file arguments, -x, the
// attribute and date filters, the chapter range and -q, and applying the
// command's operation to each selected entry.
#pragma once

#include <cstdint>

#include "archive/chapters.h"
#include "memory/record_db.h"

enum SelectOperation : int {
    SELECT_READ = 0,              // listing and extraction: mark the selected entries
    SELECT_DELETE = 1,            // d: end the entry before the current chapter
    SELECT_DELETE_ALL = 2,        // da: drop the entry from every chapter
    SELECT_COMMENT = 16,          // c: set the file comment
    SELECT_DELETE_CHAPTERS = 32,  // dc: fit the ranges to the chapters left
};

struct SelectRequest {
    int operation = SELECT_READ;
    const ChapterRange* range = nullptr;  // entries must overlap it; nullptr for none
    bool all_by_default = true;  // no file argument selects every entry ("*")
    int first_type = 1;          // block types walked
    int last_type = 2;
    bool comment_files = true;   // c: ask and set file comments (not with -z or -hz)
};

// Clears every walked entry's mark, then marks (flag 1) the selected ones
// and applies the operation. Returns the number of entries selected.
long entries_select(dbnode catalogue, const SelectRequest& request);
