// Deciding, file by file, what a scanning command does: which scanned files
// replace which archive entries, which are carried into a new chapter
// unchanged, which become newer versions of an entry, and which are stored
// as new files.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

// How scanned files that match an entry are treated.
enum MatchMode : int {
    MATCH_REPLACE = 0,   // a, m, ac
    MATCH_UPDATE = 1,    // u: only newer files
    MATCH_FRESHEN = 2,   // f: only newer files of entries that exist
    MATCH_ONLY_NEW = 4,  // a -n: never replace
};

struct MatchResult {
    long added = 0;       // files added to the archive (carried ones too)
    long compressed = 0;  // files read from disk and stored in this run
};

// Matches the new-file list against the catalogue's entries in chapter
// `current` and decides every file. Afterwards the list holds only the
// files to store in new solid blocks (stored paths, chapter range
// current..current, flags 0); files that become newer versions hang under
// their old entry as its replacement; replaced and deleted entries carry
// flag 1 and, when left in no chapter, flag 4. With `queue`, the sources
// that m, -d and -b may touch are queued (source_files.h). `carry_mode` is
// the -js setting for a new chapter (0 never carries), -1 for other commands.
MatchResult update_match(dbnode catalogue, dbnode new_files, uint32_t current, int mode,
                         int carry_mode, bool queue);
