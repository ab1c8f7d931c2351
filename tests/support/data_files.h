// The source files under data/ that the built resource is made from.
#pragma once

#include <string>

// The bytes of data/<name>; a test failure when it cannot be read.
std::string data_file(const std::string& name);
// `text` with every "\n" written as "\r\n", as the resource stores it.
std::string with_crlf(const std::string& text);
