// Packing with this plug-in recreates the selected directories (not the files) below the target
// directory and, when the options ask, copies each source directory's read-only meaning and
// times to its copy.
#pragma once

#include <string_view>

#include "legacy_system.h"

namespace vorlit {

// `packed_file`: the archive the user named; its directory is the target. `src_path`: the
// source directory, ending with '/'. `add_list`: names relative to `src_path`, each ended by a
// zero byte, the list ended by an empty name; directory names end with '/'.
// Returns 0, or 19 when the target directory cannot be entered.
int pack_files(const char* packed_file, const char* src_path, const char* add_list,
               LegacySystem& sys);

// A name from the add list that may be created below a target directory of `target_length`
// bytes: relative, without "..", and short enough for a path.
bool acceptable_name(std::string_view name, size_t target_length);

}  // namespace vorlit
