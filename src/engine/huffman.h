// Huffman codes of the engine's 768-symbol alphabet.
//
// Encoder and decoder derive a code from one weight per symbol by the same
// fixed procedure (huff_build), so both sides agree on every bit pattern: the
// encoder runs it on symbol frequencies to get the lengths, and both run it
// on the weights 2^(20 - length) to get the codes. The decoder reads codes
// through a 2048-entry table of the next 11 bits, walking the tree for longer
// codes.
#pragma once

#include <cstdint>

inline constexpr uint32_t kHuffSymbols = 768;
inline constexpr uint32_t kHuffInternal = kHuffSymbols - 1;  // internal nodes of a full tree
inline constexpr uint32_t kHuffMaxLength = 19;               // longest transmitted length
inline constexpr uint32_t kHuffLookupBits = 11;
inline constexpr uint32_t kHuffLookupSize = 1u << kHuffLookupBits;
// The deepest leaf a decoding tree may have. Trees built from transmitted
// lengths never reach it (their weights are at least 2 and at most 2^19, which
// bounds the depth near 40), so no code ever needs more bits than this.
inline constexpr uint32_t kHuffMaxDepth = 48;

// A tree over the alphabet. Leaves are the symbols 0..767; internal nodes are
// numbered from 768 in the order they were made, the last one being the root.
struct HuffTree {
    uint16_t child[kHuffInternal][2];  // of node 768 + i: child for bit 0, for bit 1
    uint16_t root;
    uint16_t depth[kHuffSymbols];  // code length of each leaf, 0 when unused
};

// Builds the tree of `weights` (0 = symbol unused):
//  - with exactly one nonzero weight, symbols 0 and 1 each get 1 more;
//  - the live nodes are kept ordered by weight, and among equal weights the
//    node inserted later comes first; the symbol that first had a nonzero
//    weight is inserted first, then the other used symbols in increasing order;
//  - the first two nodes are taken out and joined under a new internal node
//    until one node is left;
//  - in every internal node bit 1 leads to the child whose subtree holds the
//    lowest-numbered leaf.
// Returns false when no weight is nonzero.
bool huff_build(const uint64_t weights[kHuffSymbols], HuffTree* tree);

// Code reader of one block.
//
// lookup[next 11 bits] (the first bit of the stream in bit 0) holds a leaf
// symbol with its code length, or, for codes longer than 11 bits, the node
// reached after 11 bits (a number from 768 on) with 11 as the bits taken.
// The decoder's item loop reads it directly, in the entry form its literal
// path takes apart fastest (the bits taken in the low byte).
struct HuffDecoder {
    uint32_t lookup[kHuffLookupSize];  // node or symbol << 8 | bits taken
    uint16_t child[kHuffInternal][2];
    uint32_t max_depth;
};

inline uint32_t huff_entry_node(uint32_t entry) {
    return entry >> 8;
}
inline uint32_t huff_entry_bits(uint32_t entry) {
    return entry & 0xFF;
}

// Builds the reader of the code that the transmitted lengths (0..19 per
// symbol) stand for: weights 2^(20 - length), tree by huff_build. Returns false
// when no symbol is used or the tree is deeper than kHuffMaxDepth.
bool huff_decoder_build(const uint8_t lengths[kHuffSymbols], HuffDecoder* decoder);

// The bit pattern of every leaf of `tree`, root branch in bit 0 (leaves deeper
// than 64 get only their first 64 branches). For tests and the encoder.
void huff_codes(const HuffTree& tree, uint64_t codes[kHuffSymbols]);

int huff_init();
int huff_done();
