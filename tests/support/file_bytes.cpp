/*
 * Reads and replaces whole files, generates repeatable text and lists leftover temporary files.
 */
#include "file_bytes.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> temporary_files(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Matches nuxtemp only at the start but .tmp anywhere, so nuxtemp01 and a.tmp.1 are both
        // listed; subdirectories are not searched.
        if (name.rfind("nuxtemp", 0) == 0 || name.find(".tmp") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

std::string text_of(int seed, size_t size) {
    static const char* const kWords[] = {"archive", "volume", "chapter", "block", "header",
                                         "stream",  "engine", "record",  "file",  "entry"};
    // The standard fixes the sequence of mt19937, so a seed gives the same text on each platform.
    std::mt19937 random(static_cast<unsigned>(seed));
    std::string text;
    while (text.size() < size) {
        text += kWords[random() % 10];
        text += random() % 7 == 0 ? '\n' : ' ';
    }
    // The last word may overshoot; the cut gives exactly size bytes.
    text.resize(size);
    return text;
}
