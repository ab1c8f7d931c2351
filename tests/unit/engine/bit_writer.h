// Hand-made engine streams for the decoder tests: an LSB-first bit writer, a
// Huffman code builder that follows the code construction step by step (a
// plain ordered list, independent of the decoder's), and a stream builder
// that writes blocks of literals, copies and history references.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 0;  // bits used in the last byte; 0: the next bit starts a byte

    void put(uint64_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
            used = (used + 1) & 7;
        }
    }
    void align() { used = 0; }
    void byte(uint8_t b) {
        align();
        put(b, 8);
    }
};

// The code of every symbol as a string of '0'/'1', root branch first (empty
// for unused symbols), built exactly as described: weights, a list ordered by
// weight where a node goes before the nodes of equal weight already there,
// joining the first two, bit 1 to the child holding the lowest leaf.
inline std::vector<std::string> reference_codes(std::vector<uint64_t> w) {
    const int n = static_cast<int>(w.size());
    int used = 0, first = -1;
    for (int s = 0; s < n; ++s)
        if (w[s] != 0 && used++ == 0) first = s;
    std::vector<std::string> codes(n);
    if (used == 0) return codes;
    if (used == 1) {
        ++w[0];
        ++w[1];
    }
    struct Node {
        uint64_t weight;
        int id;
    };
    std::vector<Node> list;
    auto insert = [&](Node node) {
        auto it = list.begin();
        while (it != list.end() && it->weight < node.weight) ++it;
        list.insert(it, node);
    };
    insert({w[first], first});
    for (int s = 0; s < n; ++s)
        if (s != first && w[s] != 0) insert({w[s], s});
    std::map<int, std::pair<int, int>> children;  // node -> (bit 0 child, bit 1 child)
    std::map<int, int> lowest;
    for (int s = 0; s < n; ++s) lowest[s] = s;
    int next = n, root = -1;
    for (;;) {
        const Node m1 = list.front();
        list.erase(list.begin());
        const Node m2 = list.front();
        list.erase(list.begin());
        const bool m1_one = lowest[m1.id] < lowest[m2.id];
        children[next] = m1_one ? std::make_pair(m2.id, m1.id) : std::make_pair(m1.id, m2.id);
        lowest[next] = std::min(lowest[m1.id], lowest[m2.id]);
        if (list.empty()) {
            root = next;
            break;
        }
        insert({m1.weight + m2.weight, next});
        ++next;
    }
    std::vector<std::pair<int, std::string>> stack{{root, ""}};
    while (!stack.empty()) {
        auto [node, code] = stack.back();
        stack.pop_back();
        if (node < n) {
            codes[node] = code;
            continue;
        }
        stack.push_back({children[node].first, code + "0"});
        stack.push_back({children[node].second, code + "1"});
    }
    return codes;
}

// Codes for transmitted lengths (weight 2^(20 - length)).
inline std::vector<std::string> codes_for_lengths(const std::map<int, int>& lengths) {
    std::vector<uint64_t> w(768, 0);
    for (auto [s, len] : lengths) w[s] = uint64_t{1} << (20 - len);
    return reference_codes(w);
}

// One coded symbol with its extra bits (value, count) in order.
struct CodedItem {
    int symbol;
    std::vector<std::pair<uint64_t, int>> extras;
};

// Builds an engine stream block by block.
class EngineStream {
  public:
    explicit EngineStream(uint16_t flags = 3, uint16_t window_value = 33, uint8_t level = 0x10) {
        const uint8_t header[10] = {0x10,
                                    level,
                                    static_cast<uint8_t>(window_value),
                                    static_cast<uint8_t>(window_value >> 8),
                                    static_cast<uint8_t>(flags),
                                    static_cast<uint8_t>(flags >> 8),
                                    0,
                                    0,
                                    0,
                                    0};
        out.bytes.assign(header, header + 10);
    }

    // Items of the block being collected.
    void item(int symbol, std::vector<std::pair<uint64_t, int>> extras = {}) {
        items.push_back({symbol, std::move(extras)});
    }
    void literal(uint32_t symbol) {
        if (symbol < 264)
            item(static_cast<int>(symbol));
        else
            item(264 + static_cast<int>(symbol >> 13), {{symbol & 0x1FFF, 13}});
    }
    void copy(uint32_t length, uint32_t distance) {
        const int k = bit_length(distance) - 1;
        auto [cls, extra] = length_class(length);
        item(288 + 16 * k + cls, {extra, {distance - (1u << k), k}});
    }
    void copy_d2(uint32_t length) {
        if (length == 1) return item(272);
        auto [cls, extra] = length_class(length);
        item(272 + cls, {extra});
    }
    void word_ref(uint32_t index) {
        const int k = bit_length(index) - 1;
        item(288 + 16 * k, {{index - (1u << k), k}});
    }
    void match_ref(uint32_t index) {
        const int k = bit_length(index) - 1;
        item(288 + 16 * k + 15, {{index - (1u << k), k}});
    }

    // Writes the collected items as a block whose code gives the used symbols
    // a complete set of lengths (one used symbol: length 1, symbols 0 and 1
    // length 2). The table is written with items 0, 1-4, 7 and 6.
    void block() {
        std::map<int, int> used;
        for (const CodedItem& i : items) used[i.symbol] = 0;
        assign_lengths(used);
        write_block(used, table_items(used));
    }

    // Writes the collected items as a block whose code is lopsided: a chain
    // of codes 1, 2, ... 9 bits long, the other used symbols below it (up to
    // 19 bits), so that long codes and their extra bits are read too.
    void skewed_block() {
        std::map<int, int> used;
        for (const CodedItem& i : items) used[i.symbol] = 0;
        if (used.size() < 3) return block();
        const int chain = std::min<int>(9, static_cast<int>(used.size()) - 2);
        const int rest = static_cast<int>(used.size()) - chain;
        int bits = 0;
        while ((1 << bits) < rest) ++bits;
        int shorter = (1 << bits) - rest;
        int depth = 0;
        for (auto& [s, len] : used) {
            if (depth < chain)
                len = ++depth;
            else
                len = chain + (shorter-- > 0 ? bits - 1 : bits);
        }
        write_block(used, table_items(used));
    }

    // Writes the items with the given lengths and table items (raw 3-bit
    // kinds with their fields), for tests of the table coding.
    void write_block(const std::map<int, int>& lengths,
                     const std::vector<std::pair<uint64_t, int>>& table) {
        out.byte(0x01);
        for (auto [v, n] : table) out.put(v, n);
        const std::vector<std::string> codes = codes_for_lengths(lengths);
        out.put(items.size(), 16);
        for (const CodedItem& i : items) {
            for (char c : codes[i.symbol]) out.put(c == '1', 1);
            for (auto [v, n] : i.extras) out.put(v, n);
        }
        items.clear();
    }

    // Table items for lengths: 0 / runs of zeros as 0 then 6, 8-11 as 1-4,
    // others as 7.
    static std::vector<std::pair<uint64_t, int>> table_items(const std::map<int, int>& lengths) {
        std::vector<std::pair<uint64_t, int>> t;
        int s = 0;
        while (s < 768) {
            auto it = lengths.find(s);
            const int len = it == lengths.end() ? 0 : it->second;
            if (len == 0) {
                int run = 1;
                while (s + run < 768 && !lengths.count(s + run)) ++run;
                t.push_back({0, 3});
                if (run > 1) {
                    t.push_back({6, 3});
                    t.push_back({static_cast<uint64_t>(run - 1), 12});
                }
                s += run;
                continue;
            }
            if (len >= 8 && len <= 11) {
                t.push_back({static_cast<uint64_t>(len - 7), 3});
            } else {
                t.push_back({7, 3});
                t.push_back({static_cast<uint64_t>(len <= 7 ? len : len - 4), 4});
            }
            ++s;
        }
        return t;
    }

    std::vector<uint8_t> finish() {
        out.byte(0x00);
        return out.bytes;
    }
    BitWriter out;

  private:
    std::vector<CodedItem> items;

    static int bit_length(uint32_t v) {
        int n = 0;
        while (v >> n) ++n;
        return n;
    }
    // Length class and its extra bits for a copy length.
    static std::pair<int, std::pair<uint64_t, int>> length_class(uint32_t n) {
        if (n >= 2 && n <= 8) return {static_cast<int>(n - 1), {0, 0}};
        for (int cls = 8; cls <= 13; ++cls) {
            const uint32_t base = (1u << (cls - 7)) + 7;
            if (n >= base && n < base + (1u << (cls - 7))) return {cls, {n - base, cls - 7}};
        }
        return {14, {n, 15}};
    }
    static void assign_lengths(std::map<int, int>& used) {
        const int n = static_cast<int>(used.size());
        if (n == 1) {
            const int x = used.begin()->first;
            if (x <= 1) {
                used[0] = 1;
                used[1] = 1;
            } else {
                used[x] = 1;
                used[0] = 2;
                used[1] = 2;
            }
            return;
        }
        int bits = 0;
        while ((1 << bits) < n) ++bits;
        int shorter = (1 << bits) - n;  // symbols one bit shorter, for a complete code
        for (auto& [s, len] : used) len = shorter-- > 0 ? bits - 1 : bits;
    }
};

// A small dictionary in the engine's layout: group "wor" with "word" (8 codes
// from 0x2000: word, wording, worders, worded, worder, wordes, worde, words)
// and "world" (no suffixes, 0x2008); group "the" with "the" (0x2009..0x2010).
inline std::vector<uint8_t> test_dictionary() {
    std::vector<uint8_t> d(65536, 0);
    auto put16 = [&](uint32_t at, uint32_t v) {
        d[at] = static_cast<uint8_t>(v);
        d[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto hash = [](uint8_t c0, uint8_t c1, uint8_t c2) {
        return ((static_cast<uint32_t>(c2) * 16 + (c1 ^ c2)) * 16 + c0) & 0x7FF;
    };
    uint32_t p = 8192;
    const uint32_t wor = p;
    put16(p, 0);
    put16(p + 2, 0x2000);
    d[p + 4] = 'w', d[p + 5] = 'o', d[p + 6] = 'r';
    p += 7;
    d[p++] = 4, d[p++] = 'd';                       // word
    d[p++] = 0x80 | 5, d[p++] = 'l', d[p++] = 'd';  // world
    d[p++] = 254;
    const uint32_t the = p;
    put16(p, 0);
    put16(p + 2, 0x2009);
    d[p + 4] = 't', d[p + 5] = 'h', d[p + 6] = 'e';
    p += 7;
    d[p++] = 3;  // the
    d[p++] = 254;
    const uint32_t tail = p;
    for (uint32_t k = 0; k < 2048; ++k) put16(2 * k, tail);
    put16(2 * (0x2000 / 32), wor);
    put16(4096 + 2 * hash('w', 'o', 'r'), wor);
    put16(4096 + 2 * hash('t', 'h', 'e'), the);
    return d;
}
