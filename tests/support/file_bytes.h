// Whole files as byte strings, and the temporary files an archive writer
// may leave behind, for the end-to-end tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::string read_bytes(const std::string& path);
// Replaces the file with `bytes`, creating its directory first.
void write_bytes(const std::string& path, const std::string& bytes);
// Text that compresses (words of the archiver's vocabulary), different per seed.
std::string text_of(int seed, size_t size);

// Names in `dir` that look like the writer's temporary files.
std::vector<std::string> temporary_files(const std::string& dir);
