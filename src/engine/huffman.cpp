#include "engine/huffman.h"

#include <cstring>

#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;

constexpr uint32_t kNodes = kHuffSymbols + kHuffInternal;

// The ordered collection of live nodes as a binary min-heap on (weight,
// later insertion first): popping it gives exactly the first node of the
// ordered collection.
struct Live {
    uint64_t weight;
    uint32_t order;  // insertion number, counting up
    uint16_t node;
};

bool before(const Live& a, const Live& b) {
    if (a.weight != b.weight) return a.weight < b.weight;
    return a.order > b.order;
}

struct LiveHeap {
    Live items[kHuffSymbols];
    uint32_t count = 0;
    uint32_t next_order = 0;

    void push(uint64_t weight, uint16_t node) {
        uint32_t i = count++;
        const Live item{weight, next_order++, node};
        while (i > 0) {
            const uint32_t parent = (i - 1) / 2;
            if (!before(item, items[parent])) break;
            items[i] = items[parent];
            i = parent;
        }
        items[i] = item;
    }

    Live pop() {
        const Live top = items[0];
        const Live last = items[--count];
        uint32_t i = 0;
        for (;;) {
            uint32_t c = 2 * i + 1;
            if (c >= count) break;
            if (c + 1 < count && before(items[c + 1], items[c])) ++c;
            if (!before(items[c], last)) break;
            items[i] = items[c];
            i = c;
        }
        if (count > 0) items[i] = last;
        return top;
    }
};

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

    LiveHeap heap;
    heap.push(w[first], static_cast<uint16_t>(first));
    for (uint32_t s = 0; s < kHuffSymbols; ++s)
        if (s != first && w[s] != 0) heap.push(w[s], static_cast<uint16_t>(s));

    // Lowest leaf below each node, to give bit 1 to that child.
    uint16_t lowest[kNodes];
    for (uint32_t s = 0; s < kHuffSymbols; ++s) lowest[s] = static_cast<uint16_t>(s);
    uint32_t next = kHuffSymbols;
    for (;;) {
        const Live m1 = heap.pop();
        const Live m2 = heap.pop();
        const uint32_t i = next - kHuffSymbols;
        const bool one_is_m1 = lowest[m1.node] < lowest[m2.node];
        tree->child[i][1] = one_is_m1 ? m1.node : m2.node;
        tree->child[i][0] = one_is_m1 ? m2.node : m1.node;
        lowest[next] = one_is_m1 ? lowest[m1.node] : lowest[m2.node];
        if (heap.count == 0) break;
        heap.push(m1.weight + m2.weight, static_cast<uint16_t>(next));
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

    // Fill the lookup table by walking the tree to depth 10 at most.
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
            const uint32_t entry = s.node | static_cast<uint32_t>(s.depth) << 16;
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
