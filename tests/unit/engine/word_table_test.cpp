// The word table against the dictionary reader it stands in for: the same
// text for every code and modifier, whatever order the codes come in, on the
// built-in dictionary, a hand-made one, one with words at the very end of the
// block, and damaged ones.
#include "engine/word_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "bit_writer.h"
#include "cli/resource.h"
#include "started_modules.h"

namespace {

constexpr uint16_t kModifiers[] = {DICT_SPACE, DICT_NO_SPACE, DICT_CAPITALS, DICT_CAPITALISED,
                                   0x103};

// Every code below 0x10010, in `codes` order, through the table and through
// the dictionary reader, with the first `modifiers` modifier symbols. The
// table writes into a buffer of just the text's length and the slack, so
// that the sanitizer build reports any write beyond what it may use.
void expect_same_as_reader(const std::vector<uint8_t>& dict, const std::vector<uint32_t>& codes,
                           size_t modifiers) {
    WordTable* table = wt_open(dict.data());
    ASSERT_NE(table, nullptr);
    for (uint32_t code : codes) {
        uint8_t text[kDictMaxText];
        const int length = dict_word(dict.data(), code, text);
        std::vector<uint8_t> out(static_cast<size_t>(std::max(length, 0)) + kWordSlack);
        ASSERT_EQ(wt_word(table, code, out.data()), length) << "code " << code;
        if (length > 0) {
            ASSERT_TRUE(std::equal(text, text + length, out.begin())) << "code " << code;
        }
        for (size_t i = 0; i < modifiers; ++i) {
            const int n = dict_expand(dict.data(), code, kModifiers[i], text);
            ASSERT_EQ(wt_expand(table, code, kModifiers[i], out.data()), n)
                << "code " << code << " modifier " << kModifiers[i];
            if (n > 0) {
                ASSERT_TRUE(std::equal(text, text + n, out.begin())) << "code " << code;
            }
        }
    }
    wt_close(table);
}

std::vector<uint32_t> all_codes() {
    std::vector<uint32_t> codes(kDictCodeLimit + 16);
    std::iota(codes.begin(), codes.end(), 0u);
    return codes;
}

std::vector<uint8_t> built_in_dictionary() {
    start_modules_once();
    std::vector<uint8_t> dict(kDictBytes);
    EXPECT_EQ(res_section(dict.data(), 1, true, static_cast<int32_t>(kDictBytes)),
              static_cast<int32_t>(kDictBytes));
    return dict;
}

void put16(std::vector<uint8_t>& d, uint32_t at, uint32_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Group "cat" at 65399 with codes from 0x2020: a 60-letter word whose further
// letters start one byte below where the table stops reading 16 at a time,
// and a 20-letter word with suffixes above it; then group "dog" (codes from
// 0x2029) whose second word ends at the last byte of the block.
std::vector<uint8_t> dictionary_at_the_end() {
    std::vector<uint8_t> d(kDictBytes, 0);
    for (uint32_t k = 0; k < kDictSlots; ++k) put16(d, 2 * k, 9000);  // zeros: no words
    uint32_t p = 65399;
    put16(d, 2 * (0x2020 / 32), p);
    put16(d, p + 2, 0x2020);
    d[p + 4] = 'c', d[p + 5] = 'a', d[p + 6] = 't';
    p += 7;
    d[p++] = 0x80 | 60;
    EXPECT_EQ(p, kWordWideEnd - 1);
    for (int i = 0; i < 57; ++i) d[p++] = static_cast<uint8_t>('a' + i % 26);
    d[p++] = 20;
    for (int i = 0; i < 17; ++i) d[p++] = static_cast<uint8_t>('z' - i % 26);
    d[p++] = 254;
    put16(d, p + 2, 0x2029);
    d[p + 4] = 'd', d[p + 5] = 'o', d[p + 6] = 'g';
    p += 7;
    d[p++] = 0x80 | 45;
    for (int i = 0; i < 42; ++i) d[p++] = '\'';
    d[p++] = 0x80 | 5;
    d[p++] = 'g';
    d[p++] = 's';
    EXPECT_EQ(p, kDictBytes);
    return d;
}

TEST(WordTableTest, SameTextsAsTheDictionaryReader) {
    const std::vector<uint8_t> built_in = built_in_dictionary();
    ASSERT_EQ(dict_check(built_in.data()), nullptr);
    std::vector<uint32_t> shuffled = all_codes();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    // Filled in a scattered order and in code order.
    expect_same_as_reader(built_in, shuffled, std::size(kModifiers));
    expect_same_as_reader(built_in, all_codes(), 1);
    expect_same_as_reader(test_dictionary(), all_codes(), std::size(kModifiers));

    const std::vector<uint8_t> end = dictionary_at_the_end();
    uint8_t text[kDictMaxText];
    ASSERT_EQ(dict_word(end.data(), 0x2028, text), 21);  // the 20-letter word with "s"
    ASSERT_EQ(dict_word(end.data(), 0x202A, text), 5);   // the word ending the block
    ASSERT_EQ(dict_word(end.data(), 0x202B, text), -1);
    expect_same_as_reader(end, all_codes(), std::size(kModifiers));
}

// Whatever a damaged dictionary holds, the table gives what the reader gives
// and reads nothing outside the block (the sanitizer build reports a stray
// read).
TEST(WordTableTest, SameTextsFromDamagedDictionaries) {
    const std::vector<uint8_t> built_in = built_in_dictionary();
    std::mt19937 random(20240602);
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> bad(built_in);
        if (round % 3 == 0) {
            for (uint8_t& b : bad) b = static_cast<uint8_t>(random());
        } else {
            for (int i = 0; i < 300; ++i)
                bad[random() % kDictBytes] = static_cast<uint8_t>(random());
        }
        if (round % 4 == 1) {
            for (uint32_t at = kDictBytes - 200; at < kDictBytes; ++at)
                bad[at] = static_cast<uint8_t>(at % 7 == 0 ? 254 : 3 + random() % 120);
        }
        std::vector<uint32_t> codes = all_codes();
        if (round % 2 == 0) std::reverse(codes.begin(), codes.end());
        SCOPED_TRACE(round);
        expect_same_as_reader(bad, codes, 2);
    }
}

}  // namespace
