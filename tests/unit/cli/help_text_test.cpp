// The full help must agree with the program's own tables: every command word,
// every switch, every answer word, configuration keyword and exit code.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/resource.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "started_modules.h"

namespace {

// The full help cut into its parts: a title line underlined by dashes, then
// the lines up to the next title.
class FullHelp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_modules_once(); }
};

std::string full_help() {
    const int32_t size = res_section(nullptr, RES_FULL_HELP, false, 0);
    std::string text(static_cast<size_t>(size), '\0');
    res_section(text.data(), RES_FULL_HELP, false, size);
    return text;
}

std::map<std::string, std::vector<std::string>> help_parts() {
    const std::string text = full_help();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::map<std::string, std::vector<std::string>> parts;
    std::string title;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size() && !lines[i].empty() &&
            lines[i + 1] == std::string(lines[i].size(), '-')) {
            title = lines[i];
            ++i;
            continue;
        }
        parts[title].push_back(lines[i]);
    }
    return parts;
}

bool mentions(const std::vector<std::string>& lines, const std::string& word) {
    for (const std::string& line : lines)
        if (line.find(word) != std::string::npos) return true;
    return false;
}

TEST_F(FullHelp, HasItsPartsInOrder) {
    const std::string text = "\r\n" + full_help();  // every title starts a line
    size_t at = 0;
    for (const char* title :
         {"Example NUX commands:", "Usage:", "Commands:", "User prompt responses:", "Switches:",
          "Shifted switches:", "Configuration file:", "Environment variable setting:",
          "Memory needs of nux32:", "NUX errorlevels:"}) {
        const size_t found = text.find(std::string("\r\n") + title + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << title;
        at = found + 1;
    }
    // Two columns: every command word once, and no other.
    const auto parts = help_parts();
    std::multiset<std::string> listed;
    for (const std::string& line : parts.at("Commands:")) {
        if (line.empty()) break;  // the table ends at the first empty line
        if (line.size() < 38 || line[0] == ' ') continue;
        listed.insert(line.substr(0, line.find(' ')));
        listed.insert(line.substr(38, line.find(' ', 38) - 38));
    }
    const std::multiset<std::string> words = {"a", "u", "f",  "m",  "d",   "e",   "x",  "ls",
                                              "l", "v", "t",  "lc", "lt",  "ac",  "da", "dc",
                                              "c", "y", "rh", "sl", "cfg", "test"};
    EXPECT_EQ(listed, words);
}

// Each switch the command line knows has a line of its own in the switch
// parts, and each such line names a switch the command line knows.
TEST_F(FullHelp, DescribesExactlyTheKnownSwitches) {
    const auto parts = help_parts();
    std::vector<std::string> lines = parts.at("Switches:");
    const auto& shifted = parts.at("Shifted switches:");
    lines.insert(lines.end(), shifted.begin(), shifted.end());

    // The switch a line describes: "-" and the key, ended by anything but a letter.
    std::set<std::string> described;
    for (const std::string& line : lines) {
        if (line.size() < 2 || line[0] != '-') continue;
        size_t end = 1;
        while (end < line.size() &&
               (std::isalpha(static_cast<unsigned char>(line[end])) || line[end] == '?'))
            ++end;
        described.insert(line.substr(1, end - 1));
    }
    std::set<std::string> known;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz?";
    for (const char* prefix : {"", "j", "h"})
        for (char c : letters) {
            const std::string key = prefix + std::string(1, c);
            if (switch_shape(key.c_str()) != SwitchShape::unknown) known.insert(key);
        }
    EXPECT_EQ(known.size(), 41u);
    EXPECT_EQ(described, known);
}

TEST_F(FullHelp, NamesTheAnswersKeywordsAndExitCodes) {
    const auto parts = help_parts();
    for (int id : {3000, 3001, 3002, 3003, 3004, 3005, 3007}) {
        std::string word = msg_text(id);
        for (size_t i = 1; i < word.size(); ++i) word[i] = static_cast<char>(std::tolower(word[i]));
        bool found = false;
        for (const std::string& line : parts.at("User prompt responses:"))
            found = found || line.rfind(word + " ", 0) == 0;
        EXPECT_TRUE(found) << word;
    }
    for (int id : {2043, 2042, 2038, 2149, 2144, 2145, 2146, 2147, 2148, 2205, 2133, 2136, 2137,
                   2044, 2193, 2041})
        EXPECT_TRUE(mentions(parts.at("Configuration file:"), msg_text(id))) << msg_text(id);
    EXPECT_TRUE(mentions(parts.at("Configuration file:"), "OptionsForCommand <command>="));
    for (int id : {2051, 2052})
        EXPECT_TRUE(mentions(parts.at("Environment variable setting:"), msg_text(id)));

    std::set<int> codes;
    for (const std::string& line : parts.at("NUX errorlevels:"))
        if (line.size() > 1 && std::isdigit(static_cast<unsigned char>(line[1])))
            codes.insert(std::stoi(line));
    EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11}));
}

}  // namespace
