// Builds the engine's 65,536-byte word dictionary from the word list.
//
//     nuxdict_build WORDS OUT
//
// WORDS: one entry a line, most used first; '#' starts a comment line. An entry
// is a word of the folded alphabet (a-z and the apostrophe; '_' stands for a
// space), at least three long, its first two characters letters or
// apostrophes; a trailing '+' makes it take the suffixes.
//
// Layout choices: entries are grouped by their first three letters; groups are
// stored in the order in which their three letters first appear in the list,
// and entries within a group in list order, so codes run from 0x2000 in that
// order. Each hash chain links its groups in storage order. The output is
// checked with the engine's own reader before it is written.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/dictionary.h"

namespace {

struct Entry {
    std::string word;
    bool suffixed;
};

struct Group {
    std::string head;
    std::vector<Entry> entries;
    uint32_t offset = 0;
    uint32_t base = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "nuxdict_build: %s\n", what.c_str());
    std::exit(1);
}

void put16(std::vector<uint8_t>& out, uint32_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

bool letter(char c) {
    return (c >= 'a' && c <= 'z') || c == '\'';
}

std::vector<Group> read_list(const char* path) {
    std::ifstream in(path);
    if (!in) fail(std::string("cannot read ") + path);
    std::vector<Group> groups;
    std::map<std::string, size_t> group_of;
    std::set<std::string> seen;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::string where = std::string(path) + ":" + std::to_string(number) + ": ";
        Entry e{line, false};
        if (e.word.back() == '+') {
            e.suffixed = true;
            e.word.pop_back();
        }
        for (char& c : e.word) {
            if (c == '_') c = ' ';
            if (!letter(c) && c != ' ') fail(where + "not a dictionary word");
        }
        const size_t limit = e.suffixed ? kDictLengthMask : kDictGroupEnd - 1 - kDictNoSuffix;
        if (e.word.size() < kDictMinWord || e.word.size() > limit) fail(where + "bad length");
        if (!letter(e.word[0]) || !letter(e.word[1])) fail(where + "does not start with letters");
        if (!seen.insert(e.word).second) fail(where + "listed twice");
        const std::string head = e.word.substr(0, kDictMinWord);
        auto it = group_of.find(head);
        if (it == group_of.end()) {
            it = group_of.emplace(head, groups.size()).first;
            groups.push_back(Group{head, {}, 0, 0});
        }
        groups[it->second].entries.push_back(e);
    }
    if (groups.empty()) fail("the word list is empty");
    return groups;
}

std::vector<uint8_t> build(std::vector<Group>& groups) {
    std::vector<uint8_t> out(kDictBytes, 0);
    uint32_t p = kDictGroupsOffset;
    uint32_t code = kDictFirstCode;
    std::vector<uint32_t> chain_last(kDictSlots, 0);
    for (Group& g : groups) {
        g.offset = p;
        g.base = code;
        uint32_t size = kDictGroupHead + 1;
        for (const Entry& e : g.entries) size += 1 + static_cast<uint32_t>(e.word.size()) - 3;
        // The last group must leave a zero tail of a head and a control byte.
        if (p + size + kDictGroupHead + 1 > kDictBytes) fail("the words do not fit in 64 KiB");
        put16(out, p + 2, code);
        for (int i = 0; i < 3; ++i) out[p + 4 + i] = static_cast<uint8_t>(g.head[i]);
        const uint32_t slot = dict_hash(out[p + 4], out[p + 5], out[p + 6]);
        if (chain_last[slot] == 0) {
            put16(out, kDictHashOffset + slot * 2, p);
        } else {
            put16(out, chain_last[slot], p);
        }
        chain_last[slot] = p;
        uint32_t q = p + kDictGroupHead;
        for (const Entry& e : g.entries) {
            const uint32_t f = static_cast<uint32_t>(e.word.size());
            out[q++] = static_cast<uint8_t>(f | (e.suffixed ? 0 : kDictNoSuffix));
            for (uint32_t i = 3; i < f; ++i) out[q++] = static_cast<uint8_t>(e.word[i]);
            code += e.suffixed ? kDictSuffixCodes : 1;
        }
        if (code > kDictCodeLimit) fail("the words need more codes than 0x2000 to 0xFFFF");
        out[q++] = 0xFF;
        p = q;
    }
    const uint32_t tail = p;
    size_t g = 0;
    for (uint32_t k = 0; k < kDictSlots; ++k) {
        const uint32_t c = k * kDictCodesPerSlot;
        uint32_t at = tail;
        if (c >= kDictFirstCode && c < code) {
            while (g + 1 < groups.size() && groups[g + 1].base <= c) ++g;
            at = groups[g].offset;
        }
        put16(out, kDictIndexOffset + k * 2, at);
    }
    std::fprintf(stderr, "nuxdict_build: %zu groups, %u bytes used, %u codes (0x2000-0x%04X)\n",
                 groups.size(), tail, code - kDictFirstCode, code - 1);
    return out;
}

// Every entry must come back through the reader: text to code and code to text.
void verify(const std::vector<uint8_t>& dict, const std::vector<Group>& groups) {
    if (const char* fault = dict_check(dict.data())) fail(std::string("built badly: ") + fault);
    uint8_t text[kDictMaxText];
    for (const Group& g : groups) {
        uint32_t code = g.base;
        for (const Entry& e : g.entries) {
            const int n = dict_word(dict.data(), code, text);
            if (n < 0 || std::string(reinterpret_cast<char*>(text), n) != e.word) {
                fail("code of '" + e.word + "' reads back wrong");
            }
            code += e.suffixed ? kDictSuffixCodes : 1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nuxdict_build WORDS OUT\n");
        return 2;
    }
    std::vector<Group> groups = read_list(argv[1]);
    const std::vector<uint8_t> dict = build(groups);
    verify(dict, groups);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(dict.data()),
              static_cast<std::streamsize>(dict.size()));
    if (!out) fail(std::string("cannot write ") + argv[2]);
    return 0;
}
