// Archives as a whole: opening an archive for reading, updating or creating,
// the logical archive stream of the existing archive (input) and of the new
// one (output), and closing, which writes the header and places the new
// archive under its name. An archive is never changed in place: the new one
// is written to temporary files that replace the old archive only when they
// are complete and flushed.
#pragma once

#include <cstdint>

#include "fs/file_time.h"
#include "memory/record_db.h"

struct Stream;

enum ArchiveOpenMode : int {
    ARCHIVE_WRITE = 1,       // a new archive is written
    ARCHIVE_MUST_EXIST = 2,  // a missing archive is 1049 (exit code 6)
    ARCHIVE_FRESH = 4,       // always a new archive: a file of that name is not read, and
                             // is replaced (after the overwrite query) when the new one is placed
};

// Input flags.
enum ArchiveInputFlags : int {
    INPUT_REPLACED = 1,    // being replaced under its own name
    INPUT_RECOVERY = 2,    // read through the recovery records (-hx)
    INPUT_WRITING = 4,     // opened by a command that writes
    INPUT_READ_ONLY = 0x10,
};

// Output flags.
enum ArchiveOutputFlags : int {
    OUTPUT_RECOVERY = 1,  // recovery records on every volume
    OUTPUT_REPLACES = 4,  // the new archive takes the old archive's name
    OUTPUT_TEST = 8,      // -jt: compare copied volumes, test the finished archive
};

// The archive a command works on; one is open at a time.
struct Archive {
    dbnode catalogue = 0;    // root of the catalogue in the record database
    Stream* input = nullptr;   // logical stream of the existing archive
    Stream* output = nullptr;  // logical stream of the new archive
    int input_flags = 0;
    int output_flags = 0;
    bool created = false;  // the archive did not exist before
};

// Opens `name` (the last volume's name) in `mode`. `destination` is the copy
// command's -o name, or nullptr. Prints 2000 or 2001 and the archive summary.
void archive_open(const char* name, const char* destination, int mode, Archive* archive);
// Records the volume lengths in the catalogue and writes the header.
void archive_write_header(Archive* archive);
// Closes the input; with an output, writes the header and completes and
// places the last volume; deletes the catalogue.
void archive_close(Archive* archive);
// As archive_close, then reopens the new archive and tests every file
// before its single volume is placed (-jt).
void archive_close_and_test(Archive* archive);
// Drops the archive after a failure: nothing is placed, temporary volumes
// are deleted, the catalogue is freed.
void archive_abandon(Archive* archive);
// The logical stream of the existing archive (reads may cross volumes).
Stream* archive_input_stream(Archive* archive);

// 1034 unless the program can handle the archive for this kind of use:
// `version` is "AIN" VersionToList, VersionToExtract or VersionToUpdate.
void archive_require_version(uint16_t version);
// The modification time the placed archive gets (-s, -s1).
void archive_set_timestamp(const TimeRecord& time);

// Tests every file of an archive that was just written (the extraction
// command's test mode installs it).
using ArchiveTester = void (*)(Archive* archive);
void archive_set_tester(ArchiveTester tester);

// The names of the volume files an input has opened so far, for tests.
int archive_volumes_opened();
