// Plain versions of the word search and the word transform, written for
// clarity rather than speed, that the fast ones in the engine must agree with
// symbol for symbol; and the texts they are compared on.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/dictionary.h"
#include "engine/symbol_decoder.h"

namespace word_reference {

inline uint32_t read16(const uint8_t* dict, uint32_t at) {
    return dict[at] | dict[at + 1] << 8;
}

inline bool is_capital(uint8_t b) {
    return b >= 'A' && b <= 'Z';
}

// The lower map: a-z, apostrophe and space kept, everything else 0.
inline uint8_t lower_map(uint8_t b) {
    return (b >= 'a' && b <= 'z') || b == '\'' || b == ' ' ? b : 0;
}

// The capital map: A-Z to a-z, apostrophe and space kept, everything else 0.
inline uint8_t capital_map(uint8_t b) {
    if (is_capital(b)) return static_cast<uint8_t>(b - 'A' + 'a');
    return b == '\'' || b == ' ' ? b : 0;
}

// The word search at text[0..remaining), byte by byte.
inline bool search(const uint8_t* dict, const uint8_t* text, uint32_t remaining, DictMatch* match) {
    const uint32_t r = remaining;
    if (r < 3) return false;
    const bool capitalised = is_capital(text[0]);
    const bool capitals = capitalised && is_capital(text[1]);
    auto fold = [&](uint32_t j) {
        return capitals || (capitalised && j == 0) ? capital_map(text[j]) : lower_map(text[j]);
    };
    const uint8_t c0 = fold(0), c1 = fold(1), c2 = fold(2);
    if (c0 == 0 || c1 == 0 || c2 == 0) return false;

    // The hash chain of the three letters, to the group that holds them.
    uint32_t g = read16(dict, 4096 + 2 * dict_hash(c0, c1, c2));
    for (uint32_t steps = 0;; ++steps) {
        if (g == 0 || steps == 65536 / 8) return false;
        if (g < 8192 || g + 7 >= 65536) return false;
        if (dict[g + 4] == c0 && dict[g + 5] == c1 && dict[g + 6] == c2) break;
        g = read16(dict, g);
    }

    // Its entries, while they are sound; the longest take wins, the earlier
    // entry among equal takes.
    uint32_t best = 0;
    uint32_t code = read16(dict, g + 2);
    for (uint32_t p = g + 7; p < 65536;) {
        const uint8_t e = dict[p];
        const uint32_t f = e & 0x7F;
        const uint32_t codes = e & 0x80 ? 1 : 8;
        if (e == 0 || e >= 254 || f < 3 || p + 1 + (f - 3) > 65536 || code + codes > 65536) {
            break;
        }
        bool same = f <= r;
        for (uint32_t j = 3; same && j < f; ++j) same = fold(j) == dict[p + 1 + (j - 3)];
        if (same) {
            uint32_t take = f;
            uint32_t word = code;
            if (!(e & 0x80) && r >= f + 3) {
                const uint8_t a = fold(f), b = fold(f + 1), c = fold(f + 2);
                if (a == 'i' && b == 'n' && c == 'g') {
                    word += 1, take += 3;
                } else if (a == 'e' && b == 'r' && c == 's') {
                    word += 2, take += 3;
                } else if (a == 'e' && b == 'd') {
                    word += 3, take += 2;
                } else if (a == 'e' && b == 'r') {
                    word += 4, take += 2;
                } else if (a == 'e' && b == 's') {
                    word += 5, take += 2;
                } else if (a == 'e') {
                    word += 6, take += 1;
                } else if (a == 's') {
                    word += 7, take += 1;
                }
            }
            const bool spaced = !capitalised && take < r && text[take] == ' ';
            if (spaced) ++take;
            if (take > best) {
                best = take;
                match->code = word;
                match->taken = take;
                match->modifier = capitals      ? DICT_CAPITALS
                                  : capitalised ? DICT_CAPITALISED
                                  : spaced      ? DICT_SPACE
                                                : DICT_NO_SPACE;
            }
        }
        code += codes;
        p += 1 + (f - 3);
    }
    return best > 0;
}

inline bool letter(uint8_t b) {
    return (b >= 'a' && b <= 'z') || is_capital(b) || b == '\'';
}

// The word transform of one range of bytes, with the search above.
inline std::vector<uint16_t> words(const uint8_t* dict, const uint8_t* bytes, uint32_t count) {
    std::vector<uint16_t> out;
    uint32_t i = 0;
    while (i + 1 < count) {
        const uint8_t b = bytes[i];
        if (b == 0x0D && bytes[i + 1] == 0x0A) {
            out.push_back(SYM_LINE_END);
            i += 2;
            continue;
        }
        uint32_t run = 1;
        while (run < 32 && i + run < count && bytes[i + run] == b) ++run;
        if (run == 32 || run >= 6) {
            out.push_back(static_cast<uint16_t>((run == 32 ? SYM_RUN32 : SYM_RUN6) + b));
            i += run == 32 ? 32 : 6;
            continue;
        }
        DictMatch m;
        if (letter(b) && letter(bytes[i + 1]) && i + 2 < count &&
            (letter(bytes[i + 2]) || bytes[i + 2] == ' ') &&
            search(dict, bytes + i, count - i, &m)) {
            out.push_back(static_cast<uint16_t>(m.code));
            if (m.modifier != DICT_SPACE) out.push_back(m.modifier);
            i += m.taken;
            continue;
        }
        out.push_back(b);
        ++i;
    }
    if (i < count) out.push_back(bytes[i]);
    return out;
}

// A dictionary's search index in memory of its own.
class Indexed {
  public:
    explicit Indexed(const uint8_t* dict) : memory_((dict_index_bytes(dict) + 7) / 8) {
        index_ = dict_index_build(dict, memory_.data(), static_cast<uint32_t>(memory_.size() * 8));
    }
    const DictIndex* get() const { return index_; }

  private:
    std::vector<uint64_t> memory_;
    const DictIndex* index_ = nullptr;
};

// A dictionary made by hand: groups of the given letters, first codes and
// entries (whole words, with or without suffixes), each put at the head of
// the hash chain `chain_of` names (its own letters' when empty).
struct HandGroup {
    std::string letters;
    uint32_t base;
    std::vector<std::pair<std::string, bool>> entries;  // word, takes suffixes
    std::string chain_of;
};

inline std::vector<uint8_t> hand_dictionary(const std::vector<HandGroup>& groups) {
    std::vector<uint8_t> d(kDictBytes, 0);
    auto put16 = [&](uint32_t at, uint32_t v) {
        d[at] = static_cast<uint8_t>(v);
        d[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    uint32_t p = kDictGroupsOffset;
    for (const HandGroup& g : groups) {
        const std::string& key = g.chain_of.empty() ? g.letters : g.chain_of;
        const uint32_t slot = kDictHashOffset + 2 * dict_hash(key[0], key[1], key[2]);
        put16(p, d[slot] | d[slot + 1] << 8);
        put16(slot, p);
        put16(p + 2, g.base);
        std::memcpy(&d[p + 4], g.letters.data(), 3);
        p += kDictGroupHead;
        for (const auto& [word, suffixed] : g.entries) {
            d[p++] = static_cast<uint8_t>(word.size() | (suffixed ? 0 : kDictNoSuffix));
            std::memcpy(&d[p], word.data() + 3, word.size() - 3);
            p += static_cast<uint32_t>(word.size() - 3);
        }
        d[p++] = kDictGroupEnd;
    }
    return d;
}

// A dictionary of one group of `entries` words without suffixes, and the
// words as text: "qua" followed by two more letters, the fourth letter
// cycling through all 27 so that every letter bucket of the index gets
// entries, the last entry "qua" alone (the only one of three letters, at the
// end of the group). Each word in the text once, lower case, capitalised or in
// capitals, separated by a space or a comma; the last word ends the text.
inline std::vector<uint8_t> crowded_dictionary(uint32_t entries, std::string* text) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz'";
    HandGroup group{"qua", 0x2000, {}, ""};
    for (uint32_t i = 0; i + 1 < entries; ++i) {
        group.entries.push_back({std::string("qua") + kLetters[i % 27] + kLetters[i / 27], false});
    }
    group.entries.push_back({"qua", false});
    text->clear();
    for (uint32_t i = 0; i < group.entries.size(); ++i) {
        std::string word = group.entries[i].first;
        if (i % 3 == 1) word[0] = 'Q';
        if (i % 3 == 2)
            for (char& c : word) c = static_cast<char>(dict_upper(static_cast<uint8_t>(c)));
        *text += word + (i + 1 == group.entries.size() ? "" : i % 4 == 0 ? ", " : " ");
    }
    std::vector<uint8_t> dict = hand_dictionary({group});
    // The code index, which hand_dictionary leaves out: the group holds the
    // codes from 0x2000 on, every other entry points at the zero tail.
    const uint32_t tail = kDictGroupsOffset + kDictGroupHead + 2 + 3 * (entries - 1);
    for (uint32_t k = 0; k < kDictSlots; ++k) {
        const uint32_t code = k * kDictCodesPerSlot;
        const uint32_t at = code >= 0x2000 && code < 0x2000 + entries ? kDictGroupsOffset : tail;
        dict[kDictIndexOffset + 2 * k] = static_cast<uint8_t>(at);
        dict[kDictIndexOffset + 2 * k + 1] = static_cast<uint8_t>(at >> 8);
    }
    return dict;
}

// ---- Texts ----

struct Text {
    std::string name;
    std::string bytes;
};

inline std::string file_bytes(const std::string& path, size_t limit = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

// The repository's own prose, markup and source.
inline std::vector<Text> repository_texts() {
    const std::string root = std::string(NUX_DATA_DIR) + "/..";
    std::vector<Text> texts = {{"prose", ""}, {"markup", ""}, {"source", ""}};
    for (const char* f : {"/data/full_help.txt", "/data/short_help.txt"}) {
        texts[0].bytes += file_bytes(root + f);
    }
    for (const char* f : {"/README.md", "/ARCHITECTURE.md", "/data/README.md",
                          "/bench/engine/README.md", "/bench/README.md"}) {
        texts[1].bytes += file_bytes(root + f);
    }
    for (const char* f : {"/src/engine/dictionary.cpp", "/src/engine/symbol_layer.cpp",
                          "/src/engine/decoder.cpp", "/src/engine/engine.h"}) {
        texts[2].bytes += file_bytes(root + f);
    }
    return texts;
}

// The first `limit` bytes of the benchmark corpus tars (bench/engine), when
// the corpus is on this machine ($NUX_BENCH_DATA, else /work/bench-data).
inline std::vector<Text> corpus_texts(size_t limit) {
    const char* dir = std::getenv("NUX_BENCH_DATA");
    const std::string base = dir != nullptr ? dir : "/work/bench-data";
    std::vector<Text> texts;
    for (const char* kind : {"prose", "markup", "source"}) {
        std::string bytes = file_bytes(base + "/" + kind + ".tar", limit);
        if (!bytes.empty()) texts.push_back({std::string("corpus ") + kind, std::move(bytes)});
    }
    return texts;
}

// The words of the program's word list (data/words.txt).
inline std::vector<std::string> listed_words() {
    std::ifstream in(std::string(NUX_DATA_DIR) + "/words.txt");
    std::vector<std::string> words;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.back() == '+') line.pop_back();
        for (char& c : line) c = c == '_' ? ' ' : c;
        words.push_back(line);
    }
    return words;
}

// Dictionary words and their suffixed forms in every case mode, mixed case,
// words cut short or run together, between spaces, apostrophes,
// punctuation, line ends, runs and random letters: the places where a search
// has to choose.
inline std::string word_soup(const std::vector<std::string>& words, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const char* suffixes[] = {"", "", "", "ing", "ers", "ed", "er", "es", "e", "s", "ness", "'s"};
    const char* joins[] = {" ", " ", " ", "", "'", ".", ", ", "\r\n", "-", "  ", "\n", "(", "\t"};
    std::string out;
    while (out.size() < size) {
        std::string w = words[pick(words.size())] + suffixes[pick(std::size(suffixes))];
        switch (pick(10)) {
            case 0:
                for (char& c : w) c = static_cast<char>(std::toupper(c));
                break;
            case 1:
            case 2:
                w[0] = static_cast<char>(std::toupper(w[0]));
                break;
            case 3:
                w[pick(w.size())] ^= 0x20;
                break;
            case 4:
                w.resize(1 + pick(w.size()));
                break;
            case 5:
                for (size_t n = 1 + pick(6); n > 0; --n) w += static_cast<char>('a' + pick(26));
                break;
            default:
                break;
        }
        out += w;
        if (pick(40) == 0) out += std::string(3 + pick(40), "x \r-"[pick(4)]);
        out += joins[pick(std::size(joins))];
    }
    return out;
}

// Random letters of both cases with apostrophes and spaces.
inline std::string letter_soup(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ' eeetttaaa";
    std::string out;
    while (out.size() < size) out += alphabet[random() % alphabet.size()];
    return out;
}

}  // namespace word_reference
