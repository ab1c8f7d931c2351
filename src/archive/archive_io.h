// The two halves behind archive.h: reading an existing archive (its header
// and its volumes) and writing a new one (its volumes, header and placement).
// Only the archive module uses these.
#pragma once

#include <cstdint>

#include "memory/record_db.h"
#include "platform/file_io.h"

struct Stream;

// Reading. `names`, when given, are the file names of volumes 0..count-1
// (the test of a new archive); otherwise the volumes are named after `name`.
// Parses the header into `root` and builds the logical stream. A missing
// file is the caller's business (it checks before).
void input_open(const char* name, int flags, const char* const* names, int name_count, dbnode root);
Stream* input_stream();
int input_volume_count();
// The last volume's identity, and whether any volume opened so far is `identity`.
FileIdentity input_last_identity();
bool input_has_identity(const FileIdentity& identity);
// Takes the writer's lock on the archive's own file (1089 when another run holds it).
void input_lock(const char* name);
int input_volumes_opened();
void input_close();
void input_release_lock();

// Writing.
struct OutputSettings {
    const char* final_name;  // the new archive's name (its last volume)
    int flags;               // ArchiveOutputFlags
    bool replaces;           // the archive under this name is the input (flag 4)
    bool has_input_mode;     // the replaced archive's permission bits are known
    uint32_t input_mode;
    FileIdentity replaced;   // the replaced archive's file (with `replaces`)
};
void output_create(const OutputSettings& settings);
Stream* output_stream();
// Records the volume lengths under `root` and writes its header (consumed).
void output_write_header(dbnode root);
// Completes the last volume and places it (or keeps a single volume back
// for the test with `defer`).
void output_finish(bool defer);
// The names of the volume files written (the deferred one by its temporary name).
int output_volume_names(const char** names, int max);
// Places the volume kept back for the test.
void output_place_deferred();
// Drops the output after a failure (temporary files deleted).
void output_abandon();
void output_set_timestamp(int64_t seconds, uint32_t nanoseconds);
bool output_active();
// Forgets the output after it was finished and placed.
void output_end();
bool output_header_done();
bool output_has_deferred();
