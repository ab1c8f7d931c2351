// A tree sort whose nodes live in virtual memory. Items are inserted in a
// scrambled order, so input that is already sorted still gives a shallow tree.
#include "select/sort.h"

#include "runtime/errors.h"

namespace {

constexpr int32_t kNone = -1;
constexpr int32_t kScrambleStep = 211;  // odd: visits every value below a power of two

struct SortNode {
    int32_t lower = kNone;   // taken when an item compares lower
    int32_t higher = kNone;  // taken when an item compares higher
    int32_t item = 0;
};

// Every comparison of a run counts here; equal items go one way or the other
// by its parity.
uint32_t g_comparisons = 0;

SortNode node_at(darray nodes, int32_t k) {
    SortNode node;
    darray_get(nodes, &node, k);
    return node;
}

void insert(darray nodes, int32_t k, SortCompare compare, void* context) {
    const SortNode fresh = node_at(nodes, k);
    int32_t at = 0;
    for (;;) {
        SortNode node = node_at(nodes, at);
        const int result = compare(node.item, fresh.item, context);
        ++g_comparisons;
        const bool higher = result < 0 || (result == 0 && (g_comparisons & 1) != 0);
        int32_t& link = higher ? node.higher : node.lower;
        if (link == kNone) {
            link = k;
            darray_put(nodes, &node, at);
            return;
        }
        at = link;
    }
}

// Takes the lowest node out of the tree rooted at *root and gives its item.
int32_t take_lowest(darray nodes, int32_t* root) {
    NUX_CHECK(*root != kNone);
    int32_t parent = kNone;
    int32_t at = *root;
    SortNode node = node_at(nodes, at);
    while (node.lower != kNone) {
        parent = at;
        at = node.lower;
        node = node_at(nodes, at);
    }
    if (parent == kNone) {
        *root = node.higher;
    } else {
        SortNode above = node_at(nodes, parent);
        above.lower = node.higher;
        darray_put(nodes, &above, parent);
    }
    return node.item;
}

}  // namespace

darray sort_indexes(int32_t count, SortCompare compare, void* context) {
    NUX_CHECK(count >= 0);
    const darray result = darray_create(sizeof(int32_t), count);
    if (count == 0) return result;
    const darray nodes = darray_create(sizeof(SortNode), count);
    SortNode root;
    darray_put(nodes, &root, 0);

    int32_t span = 1;
    while (span <= count) span *= 2;
    int32_t inserted = 0;
    for (int32_t d = 0; inserted < count - 1; d = (d + kScrambleStep) % span) {
        if (d <= 0 || d >= count) continue;
        SortNode node;
        node.item = d;
        darray_put(nodes, &node, inserted + 1);
        insert(nodes, inserted + 1, compare, context);
        ++inserted;
    }

    int32_t top = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t item = take_lowest(nodes, &top);
        darray_put(result, &item, i);
    }
    darray_free(nodes);
    return result;
}
