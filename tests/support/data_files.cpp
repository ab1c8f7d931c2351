/*
 * Loads test data files byte for byte and turns their bare \n line ends into \r\n; a \r already
 * present is kept as it is.
 */
#include "data_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

std::string data_file(const std::string& name) {
    std::ifstream in(std::string(NUX_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
