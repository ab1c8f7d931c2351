// Measures what the word dictionary does to files: runs the dictionary part of
// the engine's word transform (line ends, runs of equal bytes, words) over each
// file and counts the symbols that result.
//
//     nuxdict_stats DICTIONARY FILE...
//
// Prints per file: bytes, the symbols without words (line ends and runs only),
// the symbols with words, word codes, the bytes the words stand for, the
// modifier symbols among the symbols, and the share of symbols saved by words.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/dictionary.h"

namespace {

bool is_letter(uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '\'';
}

struct Counts {
    uint64_t bytes = 0, plain = 0, symbols = 0, words = 0, word_bytes = 0, modifiers = 0;
    void add(const Counts& o) {
        bytes += o.bytes;
        plain += o.plain;
        symbols += o.symbols;
        words += o.words;
        word_bytes += o.word_bytes;
        modifiers += o.modifiers;
    }
};

Counts measure(const uint8_t* dict, const std::vector<uint8_t>& data, bool words) {
    Counts c;
    c.bytes = data.size();
    const uint8_t* t = data.data();
    const size_t n = data.size();
    size_t i = 0;
    while (i + 1 < n) {
        ++c.symbols;
        if (t[i] == 0x0D && t[i + 1] == 0x0A) {
            i += 2;
            continue;
        }
        if (t[i + 1] == t[i]) {
            size_t run = 1;
            while (run < 32 && i + run < n && t[i + run] == t[i]) ++run;
            if (run == 32 || run >= 6) {
                i += run == 32 ? 32 : 6;
                continue;
            }
        }
        DictMatch m;
        if (words && is_letter(t[i]) && is_letter(t[i + 1]) && n - i >= 3 &&
            (is_letter(t[i + 2]) || t[i + 2] == ' ') &&
            dict_search(dict, t + i, static_cast<uint32_t>(n - i), &m)) {
            ++c.words;
            c.word_bytes += m.taken;
            if (m.modifier != DICT_SPACE) {
                ++c.symbols;
                ++c.modifiers;
            }
            i += m.taken;
            continue;
        }
        ++i;
    }
    if (i < n) ++c.symbols;
    return c;
}

void print(const char* name, const Counts& c) {
    std::printf(
        "%-32s %9llu %9llu %9llu %8llu %9llu %8llu %6.1f%%\n", name,
        static_cast<unsigned long long>(c.bytes), static_cast<unsigned long long>(c.plain),
        static_cast<unsigned long long>(c.symbols), static_cast<unsigned long long>(c.words),
        static_cast<unsigned long long>(c.word_bytes), static_cast<unsigned long long>(c.modifiers),
        c.plain ? 100.0 - 100.0 * static_cast<double>(c.symbols) / static_cast<double>(c.plain)
                : 0.0);
}

std::vector<uint8_t> slurp(const char* path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: nuxdict_stats DICTIONARY FILE...\n");
        return 2;
    }
    bool ok = false;
    const std::vector<uint8_t> dict = slurp(argv[1], &ok);
    if (!ok || dict.size() != kDictBytes || dict_check(dict.data()) != nullptr) {
        std::fprintf(stderr, "nuxdict_stats: %s is not a word dictionary\n", argv[1]);
        return 1;
    }
    std::printf("%-32s %9s %9s %9s %8s %9s %8s %7s\n", "file", "bytes", "no words", "symbols",
                "words", "word bytes", "modifier", "saved");
    Counts total;
    for (int a = 2; a < argc; ++a) {
        const std::vector<uint8_t> data = slurp(argv[a], &ok);
        if (!ok) {
            std::fprintf(stderr, "nuxdict_stats: cannot read %s\n", argv[a]);
            return 1;
        }
        Counts c = measure(dict.data(), data, true);
        c.plain = measure(dict.data(), data, false).symbols;
        print(argv[a], c);
        total.add(c);
    }
    print("total", total);
    return 0;
}
