#include "engine/huffman.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;

constexpr uint32_t kNodes = kHuffSymbols + kHuffInternal;

// The ordered collection of live nodes, kept as two queues. Leaves are
// inserted before any internal node, so they can be sorted once up front:
// by weight ascending, and among equal weights the later inserted first.
// Internal nodes are made with weights that never decrease (each joins the
// two lightest nodes), so they form groups of equal weight in the order they
// were made; inside a group the node made last comes first, so each group is
// a stack. On equal weights an internal node comes before a leaf (it was
// inserted later). Popping the lighter of the two fronts gives exactly the
// first node of the ordered collection.
struct Queues {
    static constexpr uint16_t kNone = 0xFFFF;
    uint16_t leaf[kHuffSymbols];  // sorted leaves
    uint32_t leaf_head = 0;
    uint32_t leaf_count = 0;
    uint64_t group_weight[kHuffInternal];
    uint16_t group_top[kHuffInternal];  // newest node of each group
    uint32_t group_head = 0;            // first group not yet emptied
    uint32_t group_count = 0;
    uint16_t below[kHuffInternal];  // node under each internal node in its group

    uint32_t size() const { return leaf_count - leaf_head + (group_count - group_head); }

    void push_internal(uint64_t weight, uint16_t node) {
        const uint32_t i = node - kHuffSymbols;
        if (group_count > group_head && group_weight[group_count - 1] == weight) {
            below[i] = group_top[group_count - 1];
            group_top[group_count - 1] = node;
            return;
        }
        below[i] = kNone;
        group_weight[group_count] = weight;
        group_top[group_count++] = node;
    }

    // Pops the first node; `w` gives a leaf's weight.
    uint16_t pop(const uint64_t* w, uint64_t* weight) {
        const bool internal =
            group_head < group_count &&
            (leaf_head == leaf_count || group_weight[group_head] <= w[leaf[leaf_head]]);
        if (!internal) {
            const uint16_t node = leaf[leaf_head++];
            *weight = w[node];
            return node;
        }
        const uint16_t node = group_top[group_head];
        *weight = group_weight[group_head];
        group_top[group_head] = below[node - kHuffSymbols];
        if (group_top[group_head] == kNone) ++group_head;
        return node;
    }
};

// Sorts the leaves given in insertion order by weight ascending, the later
// inserted first among equal weights. Weights that are all powers of two (as
// from transmitted lengths) take a counting sort by exponent.
void sort_leaves(const uint64_t* w, const uint16_t* inserted, uint32_t count, uint16_t* out) {
    bool powers = true;
    for (uint32_t k = 0; k < count && powers; ++k) powers = std::has_single_bit(w[inserted[k]]);
    if (powers) {
        uint32_t start[65] = {};
        for (uint32_t k = 0; k < count; ++k) ++start[std::countr_zero(w[inserted[k]]) + 1];
        for (uint32_t e = 1; e <= 64; ++e) start[e] += start[e - 1];
        for (uint32_t k = count; k-- > 0;)
            out[start[std::countr_zero(w[inserted[k]])]++] = inserted[k];
        return;
    }
    for (uint32_t k = 0; k < count; ++k) out[k] = inserted[count - 1 - k];
    std::stable_sort(out, out + count, [w](uint16_t a, uint16_t b) { return w[a] < w[b]; });
}

}  // namespace

bool huff_build(const uint64_t weights[kHuffSymbols], HuffTree* tree) {
    uint64_t w[kHuffSymbols];
    memcpy(w, weights, sizeof w);
    uint32_t used = 0;
    uint32_t first = kHuffSymbols;
    for (uint32_t s = 0; s < kHuffSymbols; ++s) {
        if (w[s] == 0) continue;
        if (used++ == 0) first = s;
    }
    if (used == 0) return false;
    if (used == 1) {
        ++w[0];
        ++w[1];
    }

    Queues queues;
    uint16_t inserted[kHuffSymbols];
    uint32_t count = 0;
    inserted[count++] = static_cast<uint16_t>(first);
    for (uint32_t s = 0; s < kHuffSymbols; ++s)
        if (s != first && w[s] != 0) inserted[count++] = static_cast<uint16_t>(s);
    sort_leaves(w, inserted, count, queues.leaf);
    queues.leaf_count = count;

    // Lowest leaf below each node, to give bit 1 to that child.
    uint16_t lowest[kNodes];
    for (uint32_t s = 0; s < kHuffSymbols; ++s) lowest[s] = static_cast<uint16_t>(s);
    uint32_t next = kHuffSymbols;
    for (;;) {
        uint64_t w1;
        uint64_t w2;
        const uint16_t m1 = queues.pop(w, &w1);
        const uint16_t m2 = queues.pop(w, &w2);
        const uint32_t i = next - kHuffSymbols;
        const bool one_is_m1 = lowest[m1] < lowest[m2];
        tree->child[i][1] = one_is_m1 ? m1 : m2;
        tree->child[i][0] = one_is_m1 ? m2 : m1;
        lowest[next] = one_is_m1 ? lowest[m1] : lowest[m2];
        if (queues.size() == 0) break;
        queues.push_internal(w1 + w2, static_cast<uint16_t>(next));
        ++next;
    }
    tree->root = static_cast<uint16_t>(next);

    // Depths from the root down: a child is always made before its parent,
    // so walking the internal nodes from the root backwards reaches parents first.
    uint16_t depth[kNodes] = {};
    memset(tree->depth, 0, sizeof tree->depth);
    for (uint32_t n = next; n >= kHuffSymbols; --n) {
        for (int b = 0; b < 2; ++b) {
            const uint16_t c = tree->child[n - kHuffSymbols][b];
            depth[c] = static_cast<uint16_t>(depth[n] + 1);
            if (c < kHuffSymbols) tree->depth[c] = depth[c];
        }
    }
    return true;
}

void huff_codes(const HuffTree& tree, uint64_t codes[kHuffSymbols]) {
    uint64_t code[kNodes] = {};
    uint16_t depth[kNodes] = {};
    memset(codes, 0, sizeof(uint64_t) * kHuffSymbols);
    for (uint32_t n = tree.root; n >= kHuffSymbols; --n) {
        for (uint64_t b = 0; b < 2; ++b) {
            const uint16_t c = tree.child[n - kHuffSymbols][b];
            depth[c] = static_cast<uint16_t>(depth[n] + 1);
            code[c] = depth[n] < 64 ? code[n] | b << depth[n] : code[n];
            if (c < kHuffSymbols) codes[c] = code[c];
        }
    }
}

bool huff_decoder_build(const uint8_t lengths[kHuffSymbols], HuffDecoder* decoder) {
    uint64_t weights[kHuffSymbols];
    for (uint32_t s = 0; s < kHuffSymbols; ++s) {
        NUX_CHECK(lengths[s] <= kHuffMaxLength);
        weights[s] = lengths[s] == 0 ? 0 : uint64_t{1} << (20 - lengths[s]);
    }
    HuffTree tree;
    if (!huff_build(weights, &tree)) return false;
    uint32_t max_depth = 0;
    for (uint32_t s = 0; s < kHuffSymbols; ++s)
        if (tree.depth[s] > max_depth) max_depth = tree.depth[s];
    if (max_depth > kHuffMaxDepth) return false;
    decoder->max_depth = max_depth;
    memcpy(decoder->child, tree.child, sizeof tree.child);

    // Fill the lookup table by walking the tree to depth kHuffLookupBits at most.
    struct Step {
        uint16_t node;
        uint16_t depth;
        uint32_t bits;
    };
    Step stack[2 * kHuffLookupBits + 2];
    int top = 0;
    stack[top++] = Step{tree.root, 0, 0};
    while (top > 0) {
        const Step s = stack[--top];
        if (s.node < kHuffSymbols || s.depth == kHuffLookupBits) {
            const uint32_t entry = static_cast<uint32_t>(s.node) << 8 | s.depth;
            for (uint32_t high = 0; high < (kHuffLookupSize >> s.depth); ++high)
                decoder->lookup[s.bits | high << s.depth] = entry;
            continue;
        }
        for (uint32_t b = 0; b < 2; ++b)
            stack[top++] = Step{tree.child[s.node - kHuffSymbols][b],
                                static_cast<uint16_t>(s.depth + 1), s.bits | b << s.depth};
    }
    return true;
}

int huff_init() {
    MODULE_ENTER(g_started);
    return 0;
}

int huff_done() {
    g_started = false;
    return 0;
}
