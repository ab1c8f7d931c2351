// The code construction: agreement with a step-by-step construction, the
// one-symbol case, and reading codes back through the lookup table.
#include "engine/huffman.h"

#include <gtest/gtest.h>

#include <random>

#include "bit_writer.h"

namespace {

// Turns weights into Huffman trees and lengths into a lookup decoder, then checks the codes both
// give. On the encoding side, weights go through huff_build and huff_codes, and the codes become
// strings of branches, root first, to compare with a hand-worked case or with reference_codes. On
// the decoding side, random lengths go to huff_decoder_build, and each code is found again through
// the lookup table and the child links. Fixed seeds make a failing round repeat.
std::string code_string(uint64_t bits, uint32_t length) {
    std::string s;
    for (uint32_t i = 0; i < length; ++i) s += ((bits >> i) & 1) ? '1' : '0';
    return s;
}

std::vector<std::string> built_codes(const std::vector<uint64_t>& weights) {
    HuffTree tree;
    EXPECT_TRUE(huff_build(weights.data(), &tree));
    uint64_t codes[kHuffSymbols];
    huff_codes(tree, codes);
    std::vector<std::string> out(kHuffSymbols);
    for (uint32_t s = 0; s < kHuffSymbols; ++s) out[s] = code_string(codes[s], tree.depth[s]);
    return out;
}

TEST(Huffman, WorkedExample) {
    // Lengths X=1, 0=2, 1=2: the list holds 1, 0 (equal weights, later first),
    // then X; 0 and 1 join first, and the node holding leaf 0 gets bit 1.
    std::vector<uint64_t> w(kHuffSymbols, 0);
    // A length L weighs 1 << (20 - L): 1 << 18 for length 2 and 1 << 19 for length 1.
    w[0] = w[1] = 1 << 18;
    w['X'] = 1 << 19;
    const std::vector<std::string> codes = built_codes(w);
    EXPECT_EQ(codes['X'], "0");
    EXPECT_EQ(codes[0], "11");
    EXPECT_EQ(codes[1], "10");
}

TEST(Huffman, OneUsedSymbol) {
    for (int x : {0, 1, 500}) {
        std::vector<uint64_t> w(kHuffSymbols, 0);
        w[x] = 1000;
        HuffTree tree;
        ASSERT_TRUE(huff_build(w.data(), &tree));
        // Symbols 0 and 1 join a lone used symbol. With x = 500 that makes three leaves, so 0 and
        // 1 share a branch at depth 2; with x = 0 or 1 there are just two leaves, both at depth 1.
        if (x > 1) {
            EXPECT_EQ(tree.depth[x], 1);
            EXPECT_EQ(tree.depth[0], 2);
            EXPECT_EQ(tree.depth[1], 2);
        } else {
            EXPECT_EQ(tree.depth[0], 1);
            EXPECT_EQ(tree.depth[1], 1);
        }
    }
    std::vector<uint64_t> none(kHuffSymbols, 0);
    HuffTree tree;
    EXPECT_FALSE(huff_build(none.data(), &tree));
}

// Random weight sets: frequencies (many ties) and transmitted lengths.
std::vector<std::vector<uint64_t>> weight_sets() {
    std::mt19937 rng(3);
    std::vector<std::vector<uint64_t>> sets;
    for (int round = 0; round < 40; ++round) {
        std::vector<uint64_t> w(kHuffSymbols, 0);
        const int used = 2 + rng() % (round < 20 ? 40 : 768);
        for (int i = 0; i < used; ++i) {
            const uint32_t s = rng() % kHuffSymbols;
            // Odd rounds draw frequencies 1 to 6, which tie often; even rounds draw a length from
            // 1 to 19 and weigh it, from 1 << 19 down to 2. A symbol drawn twice keeps its last
            // weight.
            w[s] = round % 2 ? 1 + rng() % 6 : uint64_t{1} << (20 - (1 + rng() % 19));
        }
        sets.push_back(w);
    }
    // One used symbol whose weight ties with the two added ones.
    for (int x : {0, 1, 2, 700}) {
        std::vector<uint64_t> w(kHuffSymbols, 0);
        w[x] = 1;
        sets.push_back(w);
    }
    return sets;
}

TEST(Huffman, AgreesWithStepByStepConstruction) {
    for (const std::vector<uint64_t>& w : weight_sets()) {
        const std::vector<std::string> expected = reference_codes(w);
        EXPECT_EQ(built_codes(w), expected);
    }
}

TEST(Huffman, LookupReadsEveryCode) {
    std::mt19937 rng(5);
    for (int round = 0; round < 30; ++round) {
        uint8_t lengths[kHuffSymbols] = {};
        std::map<int, int> used;
        const int count = 1 + rng() % 300;
        for (int i = 0; i < count; ++i) {
            const int s = rng() % kHuffSymbols;
            // The lengths are drawn freely and need not add up to a complete code; the build must
            // still accept them.
            lengths[s] = static_cast<uint8_t>(1 + rng() % 19);
            used[s] = lengths[s];
        }
        HuffDecoder decoder;
        ASSERT_TRUE(huff_decoder_build(lengths, &decoder));
        const std::vector<std::string> codes = codes_for_lengths(used);
        for (int s = 0; s < static_cast<int>(kHuffSymbols); ++s) {
            if (codes[s].empty()) continue;
            // The code followed by random bits, read as the decoder reads it.
            uint64_t bits = rng();
            for (size_t i = 0; i < codes[s].size(); ++i)
                bits = (bits & ~(uint64_t{1} << i)) | uint64_t{codes[s][i] == '1'} << i;
            const uint32_t entry = decoder.lookup[bits & (kHuffLookupSize - 1)];
            // The entry gives a node and the number of bits already read. A node below
            // kHuffSymbols is the symbol itself; a higher one is an inner node, followed one
            // further bit at a time.
            uint32_t node = huff_entry_node(entry);
            uint32_t at = huff_entry_bits(entry);
            while (node >= kHuffSymbols)
                node = decoder.child[node - kHuffSymbols][(bits >> at++) & 1];
            EXPECT_EQ(node, static_cast<uint32_t>(s));
            EXPECT_EQ(at, codes[s].size());
        }
    }
    uint8_t none[kHuffSymbols] = {};
    HuffDecoder decoder;
    EXPECT_FALSE(huff_decoder_build(none, &decoder));
}

}  // namespace
