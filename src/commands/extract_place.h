// Where extracted entries go. An output path is kept in two parts: the
// directory the user chose (the -o directory, the chapter directory, a -ho
// directory, or a name typed at the new-name prompt), and the components
// below it, which come from the archive and are each checked. Directories
// below the chosen one are walked by descriptor without following links
// (platform/extract_writer.h). Also the existing-file rules of -n, -u, -f.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "memory/record_db.h"
#include "platform/extract_writer.h"

struct OutputPlace {
    std::string root;                // "" (current directory) or ends with the separator
    std::vector<std::string> parts;  // below root; never empty

    // The whole path, and the path of the directory that holds the last part.
    std::string text() const;
    std::string directory_text() const;
};

// How output paths are made in this run.
struct PlaceSettings {
    std::string output;         // -o with a separator added, or ""
    bool name_only = false;     // e: only the name part of the stored path
    uint32_t prefix_start = 0;  // first chapter of a -jb range of several, else 0
};

// The output path of file entry `entry`: the -o directory, "(N)/" when a
// range of several chapters is selected, then the stored path after -ho (for
// e only its name part). A stored path with an invalid component, or an
// invalid component in the part actually used, stops the run with 1029.
OutputPlace output_place(dbnode entry, const PlaceSettings& settings);
// A path typed by the user; false when it does not end in a usable name.
bool typed_place(const char* text, OutputPlace* place);

enum class WalkResult {
    ok,
    missing,      // a directory does not exist (walking without creating)
    refused,      // the user declined to create a directory
    cannot_make,  // a directory could not be created (2092 was printed)
    cannot_open,  // a link or a non-directory in the way, or no access
};

// Opens the directory `depth` components below the place's root (0: the
// root itself) into *dir. With `create`, missing directories are made after
// asking "Create this directory?" (2518) about `ask_text`, once per file
// (*asked remembers it); the paths of the directories made are added to
// *made (may be null).
WalkResult place_walk(const OutputPlace& place, size_t depth, bool create, bool* asked,
                      const char* ask_text, XFd* dir, std::set<std::string>* made = nullptr);
// What is at the place now, without creating anything or following links:
// kind missing when it or a directory above it does not exist.
EntryState place_state(const OutputPlace& place);

// The existing-file rules (-n, -u, -f) for an entry with file record
// `record` bound for `place`: 0 to go on, else the id of the line that
// tells why it is skipped (2152 to 2156).
int existing_rule(const OutputPlace& place, const uint8_t* record);

// A name as messages show it: control bytes become "?". In the current scope.
char* shown(const std::string& name);
