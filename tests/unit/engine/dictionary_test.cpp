// The word dictionary: the one built into the program (section 1 of the
// resource) against its word list, the reader in both directions, the
// structural check, the reader's safety on damaged dictionaries, and the fast
// word searches (direct and through the index) against a plain one.
#include "engine/dictionary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/resource.h"
#include "runtime/checksum.h"
#include "runtime/lifecycle.h"
#include "started_modules.h"
#include "word_reference.h"

namespace {

struct ListEntry {
    std::string word;
    bool suffixed;
    uint32_t code;  // first code, from the list's own order
};

// The word list with the codes its order gives: groups of the same first three
// letters in order of first appearance, entries in list order within a group.
std::vector<ListEntry> word_list() {
    std::ifstream in(std::string(NUX_DATA_DIR) + "/words.txt");
    EXPECT_TRUE(in.good());
    std::vector<std::string> heads;
    std::map<std::string, std::vector<ListEntry>> groups;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        ListEntry e{line, false, 0};
        if (e.word.back() == '+') e.word.pop_back(), e.suffixed = true;
        for (char& c : e.word) c = c == '_' ? ' ' : c;
        const std::string head = e.word.substr(0, 3);
        if (groups.find(head) == groups.end()) heads.push_back(head);
        groups[head].push_back(e);
    }
    std::vector<ListEntry> entries;
    uint32_t code = kDictFirstCode;
    for (const std::string& head : heads) {
        for (ListEntry e : groups[head]) {
            e.code = code;
            code += e.suffixed ? 8 : 1;
            entries.push_back(e);
        }
    }
    return entries;
}

std::string word_of(const std::vector<uint8_t>& dict, uint32_t code) {
    uint8_t text[kDictMaxText];
    const int n = dict_word(dict.data(), code, text);
    return n < 0 ? "<none>" : std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

std::string expand(const std::vector<uint8_t>& dict, uint32_t code, uint16_t modifier) {
    uint8_t text[kDictMaxText];
    const int n = dict_expand(dict.data(), code, modifier, text);
    return n < 0 ? "<none>" : std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

bool search(const std::vector<uint8_t>& dict, const std::string& text, DictMatch* m) {
    *m = DictMatch{0, 0, 0xFFFF};
    return dict_search(dict.data(), reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<uint32_t>(text.size()), m);
}

class BuiltDictionary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        start_modules_once();
        dict_ = new std::vector<uint8_t>(kDictBytes);
        size_ = res_section(dict_->data(), 1, true, static_cast<int32_t>(kDictBytes));
    }
    static void TearDownTestSuite() { delete dict_; }
    const std::vector<uint8_t>& dict() const { return *dict_; }
    static std::vector<uint8_t>* dict_;
    static int32_t size_;
};
std::vector<uint8_t>* BuiltDictionary::dict_ = nullptr;
int32_t BuiltDictionary::size_ = 0;

using word_reference::Indexed;

bool operator==(const DictMatch& a, const DictMatch& b) {
    return a.code == b.code && a.taken == b.taken && a.modifier == b.modifier;
}

std::string shown(bool found, const DictMatch& m) {
    if (!found) return "no word";
    return "code " + std::to_string(m.code) + " taking " + std::to_string(m.taken) + " modifier " +
           std::to_string(m.modifier);
}

// Compares the direct and the indexed search with the plain one at every
// position of `text` (the rest of the text available); reports the first
// difference. Returns the number of positions where a word was found.
size_t compare_searches(const uint8_t* dict, const DictIndex* index, const std::string& name,
                        const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const uint32_t n = static_cast<uint32_t>(text.size());
    size_t found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        DictMatch want{}, direct{}, indexed{};
        const bool w = word_reference::search(dict, bytes + i, n - i, &want);
        const bool d = dict_search(dict, bytes + i, n - i, &direct);
        const bool x = dict_index_search(index, bytes + i, n - i, &indexed);
        if (d != w || x != w || (w && !(direct == want && indexed == want))) {
            ADD_FAILURE() << name << " at " << i << " \"" << text.substr(i, 24) << "\": wanted "
                          << shown(w, want) << ", direct " << shown(d, direct) << ", indexed "
                          << shown(x, indexed);
            return found;
        }
        found += w;
    }
    return found;
}

TEST_F(BuiltDictionary, IsTheFrozenDictionaryAndStructurallySound) {
    ASSERT_EQ(size_, static_cast<int32_t>(kDictBytes));
    EXPECT_EQ(dict_check(dict().data()), nullptr) << dict_check(dict().data());
    // Archives depend on every byte: any change to the word list or to the
    // builder shows here.
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, dict().data(), kDictBytes) ^ 0xFFFFFFFFu, 0x2466C0DEu);
    EXPECT_EQ(dict_code_count(dict().data()), 40384u);
}

TEST_F(BuiltDictionary, EveryListedFormRoundTrips) {
    const std::vector<ListEntry> list = word_list();
    ASSERT_GT(list.size(), 5000u);
    EXPECT_EQ(dict_code_count(dict().data()),
              list.back().code + (list.back().suffixed ? 8 : 1) - kDictFirstCode);
    for (const ListEntry& e : list) {
        for (uint32_t s = 0; s < (e.suffixed ? kDictSuffixCodes : 1); ++s) {
            const std::string form = e.word + kDictSuffixes[s];
            ASSERT_EQ(word_of(dict(), e.code + s), form);
            // Text to code: the whole form and the space after it, as one code
            // that reads back as the form (an earlier entry may give the same
            // text, e.g. a stem with a suffix).
            DictMatch m;
            ASSERT_TRUE(search(dict(), form + " and more", &m)) << form;
            EXPECT_EQ(m.taken, form.size() + 1) << form;
            EXPECT_EQ(m.modifier, DICT_SPACE) << form;
            EXPECT_EQ(word_of(dict(), m.code), form);
            if (s == 0 && m.code != e.code) {
                EXPECT_LT(m.code, e.code) << form;
            }
        }
    }
}

TEST_F(BuiltDictionary, MostFrequentWordsComeFirst) {
    const struct {
        const char* word;
        uint32_t code;
    } known[] = {
        {"the", 0x2000},    {"there", 0x2007},    {"and", 0x206A},         {"for", 0x2078},
        {"return", 0x225A}, {"function", 0x2E0A}, {"information", 0x4710}, {"working", 0x37DA},
    };
    for (const auto& k : known) {
        DictMatch m;
        ASSERT_TRUE(search(dict(), std::string(k.word) + " is", &m)) << k.word;
        EXPECT_EQ(m.code, k.code) << k.word;
        EXPECT_EQ(word_of(dict(), k.code), k.word);
    }
}

TEST_F(BuiltDictionary, CaseModesSpacesAndSuffixes) {
    const uint32_t the = 0x2000;
    const struct {
        const char* text;
        uint32_t taken;
        uint16_t modifier;
        const char* out;  // what the code and modifier decode to
    } cases[] = {
        {"the cat", 4, DICT_SPACE, "the "},   {"the", 3, DICT_NO_SPACE, "the"},
        {"the.", 3, DICT_NO_SPACE, "the"},    {"The cat", 3, DICT_CAPITALISED, "The"},
        {"THE CAT", 3, DICT_CAPITALS, "THE"},
    };
    for (const auto& c : cases) {
        DictMatch m;
        ASSERT_TRUE(search(dict(), c.text, &m)) << c.text;
        EXPECT_EQ(m.code, the) << c.text;
        EXPECT_EQ(m.taken, c.taken) << c.text;
        EXPECT_EQ(m.modifier, c.modifier) << c.text;
        EXPECT_EQ(expand(dict(), m.code, m.modifier), c.out) << c.text;
    }
    // A suffix is examined only with three bytes after the stem; the longest
    // take wins.
    DictMatch m;
    ASSERT_TRUE(search(dict(), "working hard", &m));
    EXPECT_EQ(word_of(dict(), m.code), "working");
    EXPECT_EQ(m.taken, 8u);
    // Letters that fold to nothing stop a word; none of these starts one.
    for (const char* text : {"th", "t1e", "tHe", "ThE", "x_y", "'''"}) {
        EXPECT_FALSE(search(dict(), text, &m)) << text;
    }
}

TEST_F(BuiltDictionary, UnknownCodesAndModifiersAreRefused) {
    const uint32_t end = kDictFirstCode + dict_code_count(dict().data());
    for (uint32_t code : {0u, 0x1FFFu, 0x0100u, end, 0xFFFFu, 0x10000u}) {
        EXPECT_EQ(word_of(dict(), code), "<none>") << code;
    }
    EXPECT_NE(word_of(dict(), end - 1), "<none>");
    EXPECT_EQ(expand(dict(), 0x2000, 0x0103), "<none>");
    EXPECT_EQ(expand(dict(), 0x2000, 0x0B00), "<none>");
}

TEST_F(BuiltDictionary, CheckFindsEachKindOfDamage) {
    const uint8_t* d = dict().data();
    const uint32_t first = kDictGroupsOffset;  // group "the"
    const uint32_t second = dict_find_group(d, 'a', 'n', 'd');
    ASSERT_NE(second, 0u);
    const uint32_t slot_the = dict_hash('t', 'h', 'e');
    ASSERT_EQ(dict_find_group(d, 't', 'h', 'e'), first);
    struct Damage {
        const char* what;
        uint32_t at;
        uint8_t value;
    };
    const Damage damages[] = {
        {"base code of the second group", second + 2, static_cast<uint8_t>(d[second + 2] + 1)},
        {"group letter not a letter", first + 5, '1'},
        {"group starting with a space", first + 4, ' '},
        {"entry of two letters", first + 7, 0x82},
        {"letter of an entry", first + 9, 'R'},
        {"end byte removed", second - 1, 0x83},
        {"index entry of code 0x2020", 2 * (0x2020 / 32), static_cast<uint8_t>(d[0x202] + 1)},
        {"index entry below the first code", 0, 0x01},
        {"hash chain head", kDictHashOffset + 2 * slot_the + 1, 0},
        {"byte in the zero tail", kDictBytes - 1, 1},
    };
    for (const Damage& dmg : damages) {
        std::vector<uint8_t> bad(dict());
        bad[dmg.at] = dmg.value;
        EXPECT_NE(dict_check(bad.data()), nullptr) << dmg.what;
    }
    // A group on the chain of another hash, and a chain that loops.
    std::vector<uint8_t> bad(dict());
    const uint32_t other = (slot_the + 1) % kDictSlots;
    bad[kDictHashOffset + 2 * other] = bad[kDictHashOffset + 2 * slot_the];
    bad[kDictHashOffset + 2 * other + 1] = bad[kDictHashOffset + 2 * slot_the + 1];
    EXPECT_NE(dict_check(bad.data()), nullptr);
    bad = dict();
    bad[first] = static_cast<uint8_t>(first);
    bad[first + 1] = static_cast<uint8_t>(first >> 8);
    EXPECT_NE(dict_check(bad.data()), nullptr);
    // Looking up absent letters of the same hash follows the loop and ends.
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    bool tried = false;
    for (char a : letters) {
        for (char b : letters) {
            for (char c : letters) {
                if (tried || dict_hash(a, b, c) != slot_the || dict_find_group(d, a, b, c) != 0) {
                    continue;
                }
                EXPECT_EQ(dict_find_group(bad.data(), a, b, c), 0u);
                tried = true;
            }
        }
    }
    EXPECT_TRUE(tried);
}

// Whatever a dictionary holds, the reader stays inside it (the sanitizer
// build reports any stray read) and ends.
TEST_F(BuiltDictionary, ReaderSurvivesDamagedDictionaries) {
    std::mt19937 random(20240601);
    const std::string text = "The quick brown fox jumps over the lazy dog's thermometer ";
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad(dict());
        if (round % 3 == 0) {
            for (uint8_t& b : bad) b = static_cast<uint8_t>(random());
        } else {
            for (int i = 0; i < 200; ++i)
                bad[random() % kDictBytes] = static_cast<uint8_t>(random());
        }
        if (round % 5 == 0) {
            for (uint32_t at = kDictBytes - 8; at < kDictBytes; ++at) bad[at] = 0xF0;
        }
        dict_check(bad.data());
        uint8_t out[kDictMaxText];
        for (int i = 0; i < 200; ++i) {
            const uint32_t code = kDictFirstCode + random() % (kDictCodeLimit - kDictFirstCode);
            const int n = dict_expand(bad.data(), code, DICT_CAPITALS, out);
            ASSERT_LE(n, static_cast<int>(kDictMaxText));
        }
        for (size_t at = 0; at + 3 <= text.size(); ++at) {
            DictMatch m;
            if (dict_search(bad.data(), reinterpret_cast<const uint8_t*>(text.data()) + at,
                            static_cast<uint32_t>(text.size() - at), &m)) {
                ASSERT_LE(m.taken, text.size() - at);
            }
        }
    }
}

// The fast searches give the plain search's result at every position of real
// text and of soups made to hit the choices a search makes: case modes,
// suffixes, spaces, words cut short, words inside words, the end of the text.
TEST_F(BuiltDictionary, FastSearchesAgreeWithThePlainSearchEverywhere) {
    const Indexed index(dict().data());
    ASSERT_NE(index.get(), nullptr);
    const std::vector<std::string> words = word_reference::listed_words();
    ASSERT_GT(words.size(), 5000u);
    std::vector<word_reference::Text> texts = word_reference::repository_texts();
    for (auto& t : word_reference::corpus_texts(1 << 20)) texts.push_back(std::move(t));
    texts.push_back({"word soup", word_reference::word_soup(words, 400000, 1)});
    texts.push_back({"letter soup", word_reference::letter_soup(100000, 2)});
    for (const auto& t : texts) {
        ASSERT_GT(t.bytes.size(), 1000u) << t.name;
        const size_t found = compare_searches(dict().data(), index.get(), t.name, t.bytes);
        // Enough words found for the comparison to mean something.
        EXPECT_GT(found, t.bytes.size() / 100) << t.name;
    }
}

// On damaged dictionaries too, the index is made without reading outside the
// dictionary (the sanitizer build reports any stray read) and both fast
// searches give the plain search's result.
TEST_F(BuiltDictionary, FastSearchesAgreeOnDamagedDictionaries) {
    std::mt19937 random(77);
    const std::vector<std::string> words = word_reference::listed_words();
    const std::string text = word_reference::word_soup(words, 3000, 3);
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> bad(dict());
        switch (round % 4) {
            case 0:  // noise everywhere
                for (uint8_t& b : bad) b = static_cast<uint8_t>(random());
                break;
            case 1:  // a few bytes of the groups changed
                for (int i = 0; i < 200; ++i) {
                    bad[kDictGroupsOffset + random() % (kDictBytes - kDictGroupsOffset)] =
                        static_cast<uint8_t>(random());
                }
                break;
            case 2:  // hash chains pointing anywhere, the last group running off the end
                for (int i = 0; i < 300; ++i) {
                    bad[kDictHashOffset + random() % 4096] = static_cast<uint8_t>(random());
                }
                for (uint32_t at = kDictBytes - 16; at < kDictBytes; ++at) bad[at] = 0x8A;
                break;
            default:  // letters and control bytes that fold to nothing, entries made long
                for (int i = 0; i < 400; ++i) {
                    const uint32_t at =
                        kDictGroupsOffset + random() % (kDictBytes - kDictGroupsOffset);
                    bad[at] = "\0\x83\xFD\x7F'A "[random() % 7];
                }
                break;
        }
        const Indexed index(bad.data());
        ASSERT_NE(index.get(), nullptr);
        compare_searches(bad.data(), index.get(), "damaged " + std::to_string(round), text);
        if (HasFailure()) return;
    }
}

using word_reference::hand_dictionary;
using word_reference::HandGroup;

// Choices the program's dictionary never puts to the fast searches, on
// dictionaries made for them.
TEST(DictionarySearch, ChoicesOnHandMadeDictionaries) {
    const std::string zero_letter("zer\0x", 5);
    const struct {
        const char* what;
        std::vector<HandGroup> groups;
        std::string text;
        bool found;
        DictMatch match;
    } cases[] = {
        // "wore" + "s" and "wor" + "es" take as much: the earlier entry wins.
        {"equal takes",
         {{"wor", 0x2000, {{"wore", true}, {"wor", true}}, ""}},
         "wores!!",
         true,
         {0x2007, 5, DICT_NO_SPACE}},
        {"equal takes, the three letters first",
         {{"wor", 0x2000, {{"wor", true}, {"wore", true}}, ""}},
         "wores!!",
         true,
         {0x2005, 5, DICT_NO_SPACE}},
        // The entry whose codes would pass 0xFFFF ends the group.
        {"codes past 0xFFFF",
         {{"abc", 0xFFF9, {{"abc", false}, {"abcd", true}}, ""}},
         "abcd ",
         true,
         {0xFFF9, 3, DICT_NO_SPACE}},
        // A group is found only on the chain of its own letters, and the
        // first of two with the same letters.
        {"group on another chain", {{"qqq", 0x2000, {{"qqqq", false}}, "xyz"}}, "qqqq ", false, {}},
        {"two groups of the same letters",
         {{"dup", 0x2100, {{"dupe", false}}, ""}, {"dup", 0x2200, {{"dupe", false}}, ""}},
         "dupe ",
         true,
         {0x2200, 5, DICT_SPACE}},
        // A zero among an entry's letters stands for a byte that folds to
        // nothing.
        {"zero letter",
         {{"zer", 0x2000, {{zero_letter, false}}, ""}},
         "zer!x",
         true,
         {0x2000, 5, DICT_NO_SPACE}},
        // Entries longer than eight letters after the three.
        {"long entries, the shorter matching",
         {{"int", 0x2000, {{"internationalisation", false}, {"international", true}}, ""}},
         "internationalization ",
         true,
         {0x2001, 13, DICT_NO_SPACE}},
        {"long entries, the longer matching",
         {{"int", 0x2000, {{"internationalisation", false}, {"international", true}}, ""}},
         "INTERNATIONALISATION ",
         true,
         {0x2000, 20, DICT_CAPITALS}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> dict = hand_dictionary(c.groups);
        const Indexed index(dict.data());
        ASSERT_NE(index.get(), nullptr) << c.what;
        const auto* text = reinterpret_cast<const uint8_t*>(c.text.data());
        const uint32_t n = static_cast<uint32_t>(c.text.size());
        DictMatch plain{}, direct{}, indexed{};
        const bool p = word_reference::search(dict.data(), text, n, &plain);
        const bool d = dict_search(dict.data(), text, n, &direct);
        const bool x = dict_index_search(index.get(), text, n, &indexed);
        const std::string want = shown(c.found, c.match);
        EXPECT_EQ(shown(p, plain), want) << c.what << " (plain)";
        EXPECT_EQ(shown(d, direct), want) << c.what << " (direct)";
        EXPECT_EQ(shown(x, indexed), want) << c.what << " (indexed)";
    }
}

// The index counts a group's entries in bytes: a group of 255 entries is
// indexed and searched like any other (its last entry, in the last place of
// its bucket, included), one of 256 leaves the dictionary without an index.
TEST(DictionarySearch, IndexOfAGroupAtTheEntryLimit) {
    for (const uint32_t entries : {255u, 256u}) {
        std::string text;
        const std::vector<uint8_t> dict = word_reference::crowded_dictionary(entries, &text);
        ASSERT_EQ(dict_check(dict.data()), nullptr) << dict_check(dict.data());
        if (entries == 256) {
            EXPECT_EQ(dict_index_bytes(dict.data()), 0u);
            std::vector<uint64_t> memory(1 << 17);
            EXPECT_EQ(dict_index_build(dict.data(), memory.data(), 8 << 17), nullptr);
            continue;
        }
        const Indexed index(dict.data());
        ASSERT_NE(index.get(), nullptr);
        // Every word found, each where it starts.
        EXPECT_EQ(compare_searches(dict.data(), index.get(), "255 entries", text), entries);
    }
}

}  // namespace
