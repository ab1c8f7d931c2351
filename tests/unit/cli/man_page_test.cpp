// The manual page nux32.1 must describe what the command line knows: every
// command word and every switch has an entry of its own, and no entry names
// one that does not exist.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "data_files.h"

namespace {

// The tags of the .TP entries (the line after each .TP) of every section,
// keyed by the section name; .SS subsections belong to their section.
// Font requests and escapes are removed and "\-" becomes "-".
std::map<std::string, std::vector<std::string>> entry_tags(const std::string& page) {
    std::map<std::string, std::vector<std::string>> tags;
    std::istringstream in(page);
    std::string section;
    bool tag_next = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            continue;
        }
        if (line == ".TP") {
            tag_next = true;
            continue;
        }
        if (!tag_next) continue;
        tag_next = false;
        if (line.rfind(".B", 0) == 0 || line.rfind(".I", 0) == 0 || line.rfind(".R", 0) == 0)
            line =
                line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ') + 1);
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') continue;
            if (line[i] == '\\' && i + 1 < line.size()) {
                if (line[i + 1] == '-') plain += '-';
                if (line[i + 1] == 'f') ++i;  // \fB, \fI, \fR, \fP
                ++i;
                continue;
            }
            plain += line[i];
        }
        tags[section].push_back(plain);
    }
    return tags;
}

TEST(ManPage, HasAnEntryForEveryCommandWord) {
    const auto tags = entry_tags(data_file("nux32.1"));
    ASSERT_TRUE(tags.count("COMMANDS"));
    const std::multiset<std::string> listed(tags.at("COMMANDS").begin(), tags.at("COMMANDS").end());
    const std::multiset<std::string> words = {"a", "u", "f",  "m",  "d",   "e",   "x",  "ls",
                                              "l", "v", "t",  "lc", "lt",  "ac",  "da", "dc",
                                              "c", "y", "rh", "sl", "cfg", "test"};
    EXPECT_EQ(listed, words);
}

TEST(ManPage, DescribesExactlyTheKnownSwitches) {
    const auto tags = entry_tags(data_file("nux32.1"));
    ASSERT_TRUE(tags.count("SWITCHES"));
    // Every "-" word of an entry's tag names a switch: "-" and the key, ended
    // by anything but a letter. Tags without "-" (the -v options) are not switches.
    std::set<std::string> described;
    for (const std::string& tag : tags.at("SWITCHES")) {
        std::istringstream words(tag);
        for (std::string word; words >> word;) {
            if (word.size() < 2 || word[0] != '-') continue;
            size_t end = 1;
            while (end < word.size() &&
                   (std::isalpha(static_cast<unsigned char>(word[end])) || word[end] == '?'))
                ++end;
            described.insert(word.substr(1, end - 1));
        }
    }
    std::set<std::string> known;
    for (const char* prefix : {"", "j", "h"}) {
        for (char c : std::string("abcdefghijklmnopqrstuvwxyz?")) {
            const std::string key = prefix + std::string(1, c);
            if (switch_shape(key.c_str()) != SwitchShape::unknown) known.insert(key);
        }
    }
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(described, known);
}

TEST(ManPage, HasTheSectionsAUserLooksFor) {
    const std::string page = data_file("nux32.1");
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "SWITCHES", "CHAPTERS", "VOLUMES",
          "RECOVERY", "PROTECTION", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
        EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
    }
    // Every exit code the program has, as an entry of its own.
    const auto tags = entry_tags(page);
    const std::vector<std::string> codes(tags.at("EXIT STATUS").begin(),
                                         tags.at("EXIT STATUS").end());
    EXPECT_EQ(codes,
              (std::vector<std::string>{"0", "1", "2", "3", "5", "6", "7", "8", "9", "10", "11"}));
}

}  // namespace
