// The block coder: exact bits of small blocks, streams read back by the
// decoder and by an independent reader of the bit stream, block splitting,
// the length limit for skewed frequencies, and its internal-error checks.
#include "engine/block_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <unordered_map>

#include "bit_writer.h"
#include "decode_harness.h"
#include "engine/engine.h"
#include "engine/huffman.h"

namespace {

struct Item {
    uint32_t symbol;
    uint32_t width;  // extra bits
    uint64_t value;  // what the reader must find (the low `width` bits)
};

struct Output {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> pieces;
};

void collect(void* context, const uint8_t* bytes, uint32_t count) {
    auto* o = static_cast<Output*>(context);
    o->pieces.push_back(count);
    o->bytes.insert(o->bytes.end(), bytes, bytes + count);
}

// Codes the items (values as given, higher bits included) and checks that the
// output came in pieces of 4096 bytes with the rest last. Blocks end at the
// threshold unless `ends_by_cost`.
std::vector<uint8_t> encode(const std::vector<Item>& items,
                            const std::vector<uint64_t>* raw_values = nullptr,
                            bool ends_by_cost = false) {
    Output o;
    EXPECT_EQ(coder_open(collect, &o, ends_by_cost), 0);
    for (size_t i = 0; i < items.size(); ++i)
        coder_item(items[i].symbol, items[i].width, raw_values ? (*raw_values)[i] : items[i].value);
    coder_finish();
    coder_close();
    for (size_t i = 0; i + 1 < o.pieces.size(); ++i) EXPECT_EQ(o.pieces[i], 4096u);
    if (!o.pieces.empty()) {
        EXPECT_GT(o.pieces.back(), 0u);
        EXPECT_LE(o.pieces.back(), 4096u);
    }
    return o.bytes;
}

// Decodes coder output behind an engine header without the dictionary.
DecodeResult decode_output(const std::vector<uint8_t>& coded) {
    std::vector<uint8_t> stream(kEngineHeaderSize);
    engine_header_make(32768, 1, stream.data());
    stream.insert(stream.end(), coded.begin(), coded.end());
    return decode(stream);
}

// Extra bits of each coded symbol in the engine's alphabet.
uint32_t alphabet_width(uint32_t s) {
    auto length_extra = [](uint32_t l) { return l <= 7 ? 0 : l <= 13 ? l - 7 : 15; };
    if (s < 264) return 0;
    if (s < 272) return 13;
    if (s < 288) return length_extra(s - 272);
    const uint32_t k = (s - 288) / 16, l = (s - 288) % 16;
    return l == 0 || l == 15 ? k : length_extra(l) + k;
}

Item literal(uint8_t byte) {
    return Item{byte, 0, 0};
}

// A copy with an explicit distance: length extra bits, distance bits above.
Item copy(uint32_t length, uint32_t distance) {
    uint32_t k = 0;
    while (distance >> (k + 1)) ++k;
    uint32_t cls = 14, n = 15, x = length;
    if (length <= 8) {
        cls = length - 1, n = 0, x = 0;
    } else {
        for (uint32_t c = 8; c <= 13; ++c) {
            const uint32_t base = (1u << (c - 7)) + 7;
            if (length >= base && length < base + (1u << (c - 7))) {
                cls = c, n = c - 7, x = length - base;
                break;
            }
        }
    }
    return Item{288 + 16 * k + cls, n + k, x | uint64_t{distance - (1u << k)} << n};
}

// Items per block when a block is written once more than 60,927 bytes of
// items (2-byte word and 0, 1, 2, 4 or 8 value bytes) are buffered.
std::vector<size_t> expected_blocks(const std::vector<Item>& items) {
    std::vector<size_t> blocks;
    size_t fill = 0, count = 0;
    for (const Item& i : items) {
        fill += 2 + (i.width == 0    ? 0
                     : i.width <= 8  ? 1
                     : i.width <= 16 ? 2
                     : i.width <= 32 ? 4
                                     : 8);
        ++count;
        if (fill > 60927) {
            blocks.push_back(count);
            fill = count = 0;
        }
    }
    if (count != 0) blocks.push_back(count);
    return blocks;
}

// An independent reader of the bit stream: table items as the format defines
// them, codes from the reference construction, extra bits by the alphabet.
struct ReadBlock {
    std::vector<int> lengths;
    std::vector<Item> items;
};

class StreamReader {
  public:
    explicit StreamReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    // Reads the whole stream; false (with a test failure) on any inconsistency.
    bool read(std::vector<ReadBlock>* blocks) {
        for (;;) {
            bit_ = (bit_ + 7) / 8 * 8;
            const uint64_t kind = get(8);
            if (kind == 0) break;
            if (kind != 1) return fail("block byte");
            ReadBlock b;
            if (!read_table(&b.lengths)) return false;
            std::unordered_map<uint64_t, uint32_t> by_code;  // length << 32 | code
            std::map<int, int> used;
            for (int s = 0; s < 768; ++s)
                if (b.lengths[s] != 0) used[s] = b.lengths[s];
            const std::vector<std::string> codes = codes_for_lengths(used);
            for (auto [s, len] : used) {
                uint64_t v = 0;
                for (size_t i = 0; i < codes[s].size(); ++i) v |= uint64_t{codes[s][i] == '1'} << i;
                by_code[uint64_t(codes[s].size()) << 32 | v] = s;
            }
            const uint64_t count = get(16);
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t code = 0;
                uint32_t len = 0;
                auto it = by_code.end();
                while (it == by_code.end()) {
                    if (++len > 19) return fail("code");
                    code |= get(1) << (len - 1);
                    it = by_code.find(uint64_t{len} << 32 | code);
                }
                const uint32_t width = alphabet_width(it->second);
                b.items.push_back(Item{it->second, width, get(width)});
            }
            blocks->push_back(std::move(b));
        }
        if (overrun_ || bit_ != bytes_.size() * 8) return fail("end of stream");
        return true;
    }

  private:
    const std::vector<uint8_t>& bytes_;
    size_t bit_ = 0;
    bool overrun_ = false;

    uint64_t get(uint32_t n) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++bit_) {
            if (bit_ >= bytes_.size() * 8) {
                overrun_ = true;
                return 0;
            }
            v |= uint64_t{(bytes_[bit_ / 8] >> (bit_ % 8)) & 1u} << i;
        }
        return v;
    }
    bool fail(const char* what) {
        ADD_FAILURE() << "stream unreadable at bit " << bit_ << ": " << what;
        return false;
    }
    bool read_table(std::vector<int>* lengths) {
        lengths->assign(768, 0);
        int s = 0, previous = 0;
        uint64_t kraft = 0;  // in units of 2^-19
        while (s < 768) {
            const uint64_t c = get(3);
            if (c == 5 || c == 6) {
                const int run = c == 5 ? static_cast<int>(get(2)) + 2 : static_cast<int>(get(12));
                if (s == 0 || s + run > 768) return fail("repeat item");
                for (int i = 0; i < run; ++i) (*lengths)[s++] = previous;
                previous = 0;
                continue;
            }
            int len = static_cast<int>(c);
            if (c >= 1 && c <= 4) len = static_cast<int>(c) + 7;
            if (c == 7) {
                const int m = static_cast<int>(get(4));
                if (m == 0) return fail("length item");
                len = m <= 7 ? m : m + 4;
            }
            (*lengths)[s++] = previous = len;
        }
        for (int l : *lengths)
            if (l != 0) kraft += uint64_t{1} << (19 - l);
        if (kraft != uint64_t{1} << 19) return fail("incomplete code");
        return !overrun_ || fail("table past the end");
    }
};

std::vector<ReadBlock> read_all(const std::vector<uint8_t>& bytes) {
    std::vector<ReadBlock> blocks;
    StreamReader(bytes).read(&blocks);
    return blocks;
}

class BlockCoderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        start_modules_once();
        three_done();  // whether or not the start-up table has started it
        three_init();
    }
    void TearDown() override { coder_close(); }
};

TEST_F(BlockCoderTest, ExactBitsOfSmallStreams) {
    // Lengths 3 x3, 4 x7, 6 x6, 8 x2, 0, 9, 10, 11, 4, 6, 8, zeros, and 11 for
    // the last symbol; frequencies 2^(11 - length) make exactly these lengths.
    std::vector<int> crafted(768, 0);
    const int head[] = {3, 3, 3, 4, 4, 4, 4, 4,  4,  4, 6, 6, 6,
                        6, 6, 6, 8, 8, 0, 9, 10, 11, 4, 6, 8};
    std::copy(std::begin(head), std::end(head), crafted.begin());
    crafted[767] = 11;
    std::vector<Item> crafted_items;
    for (int s = 0; s < 768; ++s)
        if (crafted[s] != 0)
            for (int i = 0; i < (1 << (11 - crafted[s])); ++i)
                crafted_items.push_back(Item{static_cast<uint32_t>(s), 0, 0});
    std::shuffle(crafted_items.begin(), crafted_items.end(), std::mt19937(7));

    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<std::pair<uint64_t, int>> table;  // expected table items
        std::map<int, int> lengths;                   // for the expected codes
        const char* decoded;                          // nullptr: not a decodable stream
    };
    std::map<int, int> crafted_lengths;
    for (int s = 0; s < 768; ++s)
        if (crafted[s] != 0) crafted_lengths[s] = crafted[s];
    const Case cases[] = {
        {"empty", {}, {}, {}, ""},
        // One used symbol: 'A' gets length 1, symbols 0 and 1 length 2.
        {"one symbol",
         {literal('A'), literal('A'), literal('A')},
         {{7, 3},
          {2, 4},  // 0: length 2
          {7, 3},
          {2, 4},  // 1: length 2 (the next differs)
          {0, 3},  // 2
          {6, 3},
          {62, 12},  // 3..64
          {7, 3},
          {1, 4},  // 'A'
          {0, 3},  // 66
          {6, 3},
          {701, 12}},
         {{0, 2}, {1, 2}, {'A', 1}},
         "AAA"},
        {"runs and every item kind",
         crafted_items,
         {{7, 3}, {3, 4}, {5, 3}, {0, 2},   // 0, then 1..2
          {7, 3}, {4, 4}, {6, 3}, {6, 12},  // 3, then 4..9
          {7, 3}, {6, 4}, {5, 3}, {3, 2},   // 10, then 11..15
          {1, 3}, {1, 3},                   // 16, 17 (the next differs)
          {0, 3}, {2, 3}, {3, 3}, {4, 3},   // 18..21
          {7, 3}, {4, 4}, {7, 3}, {6, 4},  {1, 3}, {0, 3}, {6, 3}, {741, 12},  // 25, then 26..766
          {4, 3}},  // 767, the last symbol
         crafted_lengths,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter want;
        if (!c.items.empty()) {
            want.byte(0x01);
            for (auto [v, n] : c.table) want.put(v, n);
            want.put(c.items.size(), 16);
            const std::vector<std::string> codes = codes_for_lengths(c.lengths);
            for (const Item& i : c.items)
                for (char b : codes[i.symbol]) want.put(b == '1', 1);
        }
        want.byte(0x00);
        const std::vector<uint8_t> got = encode(c.items);
        EXPECT_EQ(got, want.bytes);
        if (c.decoded != nullptr) {
            const DecodeResult r = decode_output(got);
            EXPECT_EQ(r.unwind, 0);
            EXPECT_EQ(r.got.trace, c.decoded);
        }
    }
    // The worked code of the one-symbol block: 'A' is "0".
    EXPECT_EQ(codes_for_lengths(cases[1].lengths)['A'], "0");
}

TEST_F(BlockCoderTest, DecoderReadsLiteralsAndCopies) {
    std::mt19937 rng(11);
    std::vector<Item> many;
    std::string many_text;
    for (int i = 0; i < 100000; ++i) {
        const uint8_t b = static_cast<uint8_t>(rng() % (i < 50000 ? 256 : 7));
        many.push_back(literal(b));
        many_text += static_cast<char>(b);
    }
    // 2 + 3 + 30,461 * 2 bytes: exactly 60,927 buffered, which is not yet a block.
    std::vector<Item> edge{literal('a'), copy(9, 1)};
    std::string edge_text(10, 'a');
    for (int i = 0; i < 30461 + 5; ++i) {
        edge.push_back(literal(static_cast<uint8_t>('0' + i % 10)));
        edge_text += static_cast<char>('0' + i % 10);
    }
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::string text;
    };
    const Case cases[] = {
        {"threshold reached exactly", edge, edge_text},
        {"copy", {literal('a'), literal('b'), literal('c'), copy(6, 3)}, "abcabcabc"},
        {"copy with 5 length bits", {literal('q'), copy(40, 1)}, std::string(41, 'q')},
        {"copy with 15 length bits",
         {literal('x'), literal('y'), copy(300, 2)},
         [] {
             std::string s;
             for (int i = 0; i < 151; ++i) s += "xy";
             return s;
         }()},
        {"several blocks", many, many_text},
        // The last item completes a block: nothing is left for the end.
        {"ends with a full block", std::vector<Item>(many.begin(), many.begin() + 30464),
         many_text.substr(0, 30464)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> got = encode(c.items);
        const DecodeResult r = decode_output(got);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_TRUE(r.got.trace == c.text) << "decoded " << r.got.trace.size() << " bytes";
        std::vector<size_t> sizes;
        for (const ReadBlock& b : read_all(got)) sizes.push_back(b.items.size());
        EXPECT_EQ(sizes, expected_blocks(c.items));
    }
}

// Literals from one set of 16 bytes, then from another: one code over all 32
// takes 5 bits a literal, a code per half 4 bits. With ends by cost the block
// ends where the data changes (half the items, one of the places it may end),
// and the halves are not split again (16 equally frequent symbols gain nothing
// from a second table); with fixed ends all the items make one block.
TEST_F(BlockCoderTest, BlockEndsWhereTheDataChanges) {
    std::mt19937 rng(17);
    std::vector<Item> items;
    std::string text;
    for (int i = 0; i < 24000; ++i) {
        const auto b = static_cast<uint8_t>((i < 12000 ? 'a' : 0x80) + rng() % 16);
        items.push_back(literal(b));
        text += static_cast<char>(b);
    }
    ASSERT_EQ(expected_blocks(items).size(), 1u);
    size_t fixed_size = 0;
    for (bool by_cost : {false, true}) {
        SCOPED_TRACE(by_cost ? "ends by cost" : "fixed ends");
        const std::vector<uint8_t> got = encode(items, nullptr, by_cost);
        std::vector<size_t> sizes;
        for (const ReadBlock& b : read_all(got)) sizes.push_back(b.items.size());
        const std::vector<size_t> want =
            by_cost ? std::vector<size_t>{12000, 12000} : std::vector<size_t>{24000};
        EXPECT_EQ(sizes, want);
        const DecodeResult r = decode_output(got);
        EXPECT_EQ(r.unwind, 0);
        EXPECT_TRUE(r.got.trace == text);
        if (by_cost) {
            EXPECT_LT(got.size() + 2000, fixed_size);  // about 24,000 bits saved
        } else {
            fixed_size = got.size();
        }
    }
}

// Runs of literals given in one call write the same stream as item by item,
// also where a run crosses the end of a block (about every 30,000 literals).
TEST_F(BlockCoderTest, LiteralRunsWriteWhatSingleItemsWrite) {
    std::mt19937 rng(23);
    const Item between = copy(4, 1);
    std::vector<Item> items;
    std::vector<std::vector<uint16_t>> runs;  // each followed by the copy
    for (size_t total = 0; total < 100000;) {
        std::vector<uint16_t>& run = runs.emplace_back(1 + rng() % 6000);
        for (uint16_t& s : run) {
            s = static_cast<uint16_t>(rng() % 264);
            items.push_back(Item{s, 0, 0});
        }
        items.push_back(between);
        total += run.size();
    }
    for (bool by_cost : {false, true}) {
        SCOPED_TRACE(by_cost ? "ends by cost" : "fixed ends");
        Output o;
        ASSERT_EQ(coder_open(collect, &o, by_cost), 0);
        for (const std::vector<uint16_t>& run : runs) {
            coder_literals(run.data(), static_cast<uint32_t>(run.size()));
            coder_item(between.symbol, between.width, between.value);
        }
        coder_finish();
        coder_close();
        EXPECT_EQ(o.bytes, encode(items, nullptr, by_cost));
        EXPECT_GE(read_all(o.bytes).size(), 3u);
    }
}

TEST_F(BlockCoderTest, EverySymbolAndExtraWidth) {
    // Every coded symbol with its extra bits (0 to 44 of them) and random
    // values whose bits above the width must be dropped; enough items for
    // several blocks, with skewed frequencies.
    std::mt19937_64 rng(5);
    std::vector<uint32_t> symbols(768);
    for (uint32_t s = 0; s < 768; ++s) symbols[s] = s;
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (int i = 0; i < 60000; ++i)
        symbols.push_back(static_cast<uint32_t>(rng() % (i % 2 ? 768 : 24) + (i % 3 ? 0 : 280)) %
                          768);
    std::vector<Item> items;
    std::vector<uint64_t> raw;
    uint32_t widest = 0;
    for (uint32_t s : symbols) {
        const uint32_t width = alphabet_width(s);
        const uint64_t value = rng();
        items.push_back(Item{s, width, width == 0 ? 0 : value & (~uint64_t{0} >> (64 - width))});
        raw.push_back(value);
        widest = std::max(widest, width);
    }
    ASSERT_EQ(widest, 44u);

    const std::vector<ReadBlock> blocks = read_all(encode(items, &raw));
    std::vector<size_t> sizes;
    std::vector<Item> back;
    for (const ReadBlock& b : blocks) {
        sizes.push_back(b.items.size());
        back.insert(back.end(), b.items.begin(), b.items.end());
        // Blocks whose tree fits take its depths as their lengths.
        std::vector<uint64_t> freq(768, 0);
        for (const Item& i : b.items) ++freq[i.symbol];
        HuffTree tree;
        ASSERT_TRUE(huff_build(freq.data(), &tree));
        for (int s = 0; s < 768; ++s) ASSERT_EQ(b.lengths[s], tree.depth[s]) << "symbol " << s;
    }
    EXPECT_EQ(sizes, expected_blocks(items));
    ASSERT_EQ(back.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(back[i].symbol, items[i].symbol) << "item " << i;
        ASSERT_EQ(back[i].value, items[i].value) << "item " << i;
    }
}

TEST_F(BlockCoderTest, SkewedFrequenciesAreLimitedTo19Bits) {
    // Fibonacci frequencies over 21 letters give a tree of depth 20.
    std::vector<uint64_t> freq(768, 0);
    uint64_t a = 1, b = 1;
    for (int i = 0; i < 21; ++i) {
        freq['a' + i] = a;
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    HuffTree tree;
    ASSERT_TRUE(huff_build(freq.data(), &tree));
    ASSERT_EQ(*std::max_element(tree.depth, tree.depth + 768), 20);

    std::vector<Item> items;
    for (int s = 0; s < 768; ++s)
        for (uint64_t i = 0; i < freq[s]; ++i) items.push_back(literal(static_cast<uint8_t>(s)));
    std::shuffle(items.begin(), items.end(), std::mt19937(3));
    std::string text;
    for (const Item& i : items) text += static_cast<char>(i.symbol);

    const std::vector<uint8_t> got = encode(items);
    const std::vector<ReadBlock> blocks = read_all(got);  // checks the code is complete
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(*std::max_element(blocks[0].lengths.begin(), blocks[0].lengths.end()), 19);
    ASSERT_EQ(blocks[0].items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(blocks[0].items[i].symbol, items[i].symbol);
    const DecodeResult r = decode_output(got);
    EXPECT_EQ(r.unwind, 0);
    EXPECT_TRUE(r.got.trace == text);
}

// Lengths from the limiter must form a complete code within the limit that
// the weights 2^(20 - length) rebuild exactly; returns its cost.
uint64_t check_limited(const std::vector<uint64_t>& freq, uint32_t limit) {
    uint8_t lengths[768];
    coder_limit_lengths(freq.data(), limit, lengths);
    uint64_t kraft = 0, cost = 0;
    std::vector<uint64_t> weights(768, 0);
    for (int s = 0; s < 768; ++s) {
        EXPECT_EQ(lengths[s] == 0, freq[s] == 0) << "symbol " << s;
        EXPECT_LE(lengths[s], limit);
        if (lengths[s] == 0) continue;
        kraft += uint64_t{1} << (19 - lengths[s]);
        cost += freq[s] * lengths[s];
        weights[s] = uint64_t{1} << (20 - lengths[s]);
    }
    EXPECT_EQ(kraft, uint64_t{1} << 19);
    HuffTree tree;
    EXPECT_TRUE(huff_build(weights.data(), &tree));
    for (int s = 0; s < 768; ++s) EXPECT_EQ(tree.depth[s], lengths[s]) << "symbol " << s;
    return cost;
}

TEST_F(BlockCoderTest, LengthLimiterIsOptimal) {
    // Small alphabets against an exhaustive search of all prefix codes within
    // the limit.
    std::mt19937 rng(9);
    for (uint32_t limit : {2u, 3u, 4u}) {
        for (uint32_t n = 2; n <= std::min(1u << limit, 7u); ++n) {
            for (int round = 0; round < 20; ++round) {
                std::vector<uint64_t> freq(768, 0);
                std::vector<uint64_t> used;
                while (used.size() < n) {
                    const uint32_t s = rng() % 768;
                    if (freq[s] != 0) continue;
                    freq[s] = round % 2 ? 1 + rng() % 9 : uint64_t{1} << (rng() % 16);
                    used.push_back(freq[s]);
                }
                uint64_t best = UINT64_MAX;
                std::vector<uint32_t> len(n, 1);
                for (;;) {
                    uint64_t kraft = 0, cost = 0;
                    for (uint32_t i = 0; i < n; ++i) {
                        kraft += 1u << (limit - len[i]);
                        cost += used[i] * len[i];
                    }
                    if (kraft <= (1u << limit)) best = std::min(best, cost);
                    uint32_t i = 0;
                    while (i < n && len[i] == limit) len[i++] = 1;
                    if (i == n) break;
                    ++len[i];
                }
                SCOPED_TRACE(testing::Message() << "limit " << limit << " n " << n);
                EXPECT_EQ(check_limited(freq, limit), best);
            }
        }
    }
    // Large alphabets: doubling frequencies (a tree 39 deep), and all 768
    // symbols at limit 10.
    std::vector<uint64_t> doubling(768, 0);
    for (int i = 0; i < 40; ++i) doubling[100 + 7 * i] = uint64_t{1} << i;
    check_limited(doubling, 19);
    std::vector<uint64_t> all(768);
    for (int s = 0; s < 768; ++s) all[s] = 1 + (uint64_t{1} << (rng() % 30));
    check_limited(all, 10);
}

TEST_F(BlockCoderTest, BitLength) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},      {1, 1},      {2, 2},         {255, 8},         {256, 9},
        {65535, 16}, {65536, 17}, {1u << 29, 30}, {0x00FFFFFF, 24}, {0xFFFFFFFF, 32},
    };
    for (auto [value, bits] : cases) EXPECT_EQ(coder_bit_length(value), bits) << value;
}

void open_discarding() {
    static Output sink;
    ASSERT_EQ(coder_open(collect, &sink, true), 0);
}

TEST_F(BlockCoderTest, MisuseIsAnInternalError) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"symbol 768",
         [] {
             open_discarding();
             coder_item(768, 0, 0);
         }},
        {"64 extra bits",
         [] {
             open_discarding();
             coder_item(300, 64, 0);
         }},
        {"item while closed", [] { coder_item(65, 0, 0); }},
        {"item after finish",
         [] {
             open_discarding();
             coder_finish();
             coder_item(65, 0, 0);
         }},
        {"second open",
         [] {
             open_discarding();
             open_discarding();
         }},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(10), "block_coder\\.cpp");
    }
}

}  // namespace
