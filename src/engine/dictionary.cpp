#include "engine/dictionary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace {

uint32_t read16(const uint8_t* dict, uint32_t at) {
    return dict[at] | static_cast<uint32_t>(dict[at + 1]) << 8;
}

constexpr bool is_folded_letter(uint8_t b) {
    return (b >= 'a' && b <= 'z') || b == '\'' || b == ' ';
}

uint32_t codes_of(uint8_t control) {
    return (control & kDictNoSuffix) ? 1 : kDictSuffixCodes;
}

// A group start that leaves room for its head and at least one more byte.
bool group_offset_ok(uint32_t g) {
    return g >= kDictGroupsOffset && g + kDictGroupHead < kDictBytes;
}

// The folding maps as tables.
constexpr std::array<uint8_t, 256> kFoldLower = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = is_folded_letter(static_cast<uint8_t>(b)) ? b : 0;
    return t;
}();

constexpr std::array<uint8_t, 256> kFoldCapital = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c + ('a' - 'A'));
    t['\''] = '\'';
    t[' '] = ' ';
    return t;
}();

// Little-endian 8-byte load.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Masks of the first k bytes (0..8) of a little-endian load.
constexpr std::array<uint64_t, 9> kFirstBytes = {
    0,
    0xFF,
    0xFFFF,
    0xFFFFFF,
    0xFFFFFFFF,
    0xFFFFFFFFFFull,
    0xFFFFFFFFFFFFull,
    0xFFFFFFFFFFFFFFull,
    ~uint64_t{0},
};

// Whether the first k (0..8) bytes of two little-endian loads are equal.
bool same_first(uint64_t a, uint64_t b, uint32_t k) {
    return ((a ^ b) & kFirstBytes[k]) == 0;
}

enum CaseMode { CASE_LOWER, CASE_CAPITALISED, CASE_CAPITALS };

// A search position: its case mode, the map that folds its bytes after the
// first, and its first three letters folded.
struct SearchStart {
    CaseMode mode;
    const uint8_t* map;
    uint8_t c0, c1, c2;
};

// The case mode from the first two bytes and the three letters; false when
// fewer than three bytes remain or one of the three folds to nothing.
[[gnu::always_inline]] inline bool search_start(const uint8_t* text, uint32_t remaining,
                                                SearchStart* s) {
    if (remaining < kDictMinWord) return false;
    const bool cap0 = static_cast<uint32_t>(text[0] - 'A') < 26;
    const bool cap1 = static_cast<uint32_t>(text[1] - 'A') < 26;
    s->mode = !cap0 ? CASE_LOWER : cap1 ? CASE_CAPITALS : CASE_CAPITALISED;
    // The first letter of a capitalised word folds through the capital map,
    // the rest through the lower one.
    s->map = s->mode == CASE_CAPITALS ? kFoldCapital.data() : kFoldLower.data();
    s->c0 = cap0 ? kFoldCapital[text[0]] : kFoldLower[text[0]];
    s->c1 = s->map[text[1]];
    s->c2 = s->map[text[2]];
    return s->c0 != 0 && s->c1 != 0 && s->c2 != 0;
}

// Sixteen bytes folded at once, when the compiler has vector types.
#if defined(__GNUC__)
#define NUX_FOLD16 1
using Bytes16 = uint8_t __attribute__((vector_size(16)));

Bytes16 fold16(Bytes16 v, bool capitals) {
    const auto kept = reinterpret_cast<Bytes16>((v == '\'') | (v == ' '));
    if (capitals) {
        const auto upper = reinterpret_cast<Bytes16>(static_cast<Bytes16>(v - 'A') < 26);
        return (static_cast<Bytes16>(v + ('a' - 'A')) & upper) | (v & kept);
    }
    const auto lower = reinterpret_cast<Bytes16>(static_cast<Bytes16>(v - 'a') < 26);
    return v & (lower | kept);
}
#endif

// The text after the three letters, folded once: byte j is the folded byte
// j of the text (j >= 3), 0 past its end. The first bytes are folded at once,
// the rest when an entry long enough asks for them.
class FoldedText {
  public:
    // An entry's letters, its suffix and a space reach at most this far.
    static constexpr uint32_t kReach = kDictLengthMask + 4;
    static constexpr uint32_t kFirst = 19;  // folded at once: 16 bytes after the three

    FoldedText(const uint8_t* text, uint32_t remaining, const SearchStart& s)
        : text_(text), remaining_(remaining), map_(s.map) {
#ifdef NUX_FOLD16
        if (remaining >= kFirst) {
            Bytes16 v;
            std::memcpy(&v, text + kDictMinWord, sizeof v);
            v = fold16(v, s.mode == CASE_CAPITALS);
            std::memcpy(bytes_ + kDictMinWord, &v, sizeof v);
            ready_ = kFirst;
            return;
        }
#endif
        fold(kFirst);
    }

    // The folded bytes, valid at least up to `end`.
    const uint8_t* upto(uint32_t end) {
        if (end > ready_) fold(end);
        return bytes_;
    }

    // The folded bytes 3 to 10 as one little-endian value.
    uint64_t first8() const {
        return load64(bytes_ + kDictMinWord);
    }

    // Whether the k letters at `letters` equal the folded bytes from 3 on.
    // With `wide`, 8 bytes may be read at `letters`.
    bool same(const uint8_t* letters, uint32_t k, bool wide) {
        if (k == 0) return true;
        if (k <= 8 && wide) return same_first(load64(letters), first8(), k);
        return std::memcmp(letters, upto(kDictMinWord + k) + kDictMinWord, k) == 0;
    }

  private:
    void fold(uint32_t to) {
        if (to > kReach) to = kReach;
        const uint32_t text_end = remaining_ < to ? remaining_ : to;
        uint32_t j = ready_;
        for (; j < text_end; ++j) bytes_[j] = map_[text_[j]];
        for (; j < to; ++j) bytes_[j] = 0;
        ready_ = to;
    }

    const uint8_t* text_;
    uint32_t remaining_;
    const uint8_t* map_;
    uint32_t ready_ = kDictMinWord;  // bytes 0..2 are never read
    uint8_t bytes_[kReach + 8];
};

// The suffix number (1..7) of the folded bytes f0 f1 f2 after a word, with the
// number of bytes it takes; 0 for none.
constexpr uint32_t suffix_after(uint8_t f0, uint8_t f1, uint8_t f2, uint32_t* length) {
    if (f0 == 'i' && f1 == 'n' && f2 == 'g') return *length = 3, 1;
    if (f0 == 'e') {
        if (f1 == 'r' && f2 == 's') return *length = 3, 2;
        if (f1 == 'd') return *length = 2, 3;
        if (f1 == 'r') return *length = 2, 4;
        if (f1 == 's') return *length = 2, 5;
        return *length = 1, 6;
    }
    if (f0 == 's') return *length = 1, 7;
    *length = 0;
    return 0;
}

// The suffix after a word without branches: the folded bytes after it sorted
// into the classes that tell suffixes apart, and a table of the suffix
// number and its length (number + 16 * length) per three classes.
constexpr uint8_t kSuffixFirst[] = {'x', 'i', 'e', 's'};
constexpr uint8_t kSuffixSecond[] = {'x', 'n', 'r', 'd', 's'};
constexpr uint8_t kSuffixThird[] = {'x', 'g', 's'};

// The class of each byte, times `scale` (the table's index is the sum of
// the three).
template <size_t N>
constexpr std::array<uint8_t, 256> suffix_classes(const uint8_t (&bytes)[N], uint32_t scale) {
    std::array<uint8_t, 256> t{};
    for (size_t c = 1; c < N; ++c) t[bytes[c]] = static_cast<uint8_t>(c * scale);
    return t;
}

constexpr std::array<uint8_t, 256> kSuffixClass0 = suffix_classes(kSuffixFirst, 5 * 3);
constexpr std::array<uint8_t, 256> kSuffixClass1 = suffix_classes(kSuffixSecond, 3);
constexpr std::array<uint8_t, 256> kSuffixClass2 = suffix_classes(kSuffixThird, 1);

constexpr std::array<uint8_t, 4 * 5 * 3> kSuffixOf = [] {
    std::array<uint8_t, 4 * 5 * 3> t{};
    for (uint32_t a = 0; a < 4; ++a) {
        for (uint32_t b = 0; b < 5; ++b) {
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t length = 0;
                const uint32_t number =
                    suffix_after(kSuffixFirst[a], kSuffixSecond[b], kSuffixThird[c], &length);
                t[(a * 5 + b) * 3 + c] = static_cast<uint8_t>(number + 16 * length);
            }
        }
    }
    return t;
}();

// The best take found so far at a search position: the take and the
// entry's place in its group in one key (a longer take, or as long and an
// earlier entry, is a larger key), and what the word is.
struct BestTake {
    uint32_t key = 0;
    uint32_t code = 0;
    uint32_t take = 0;
    bool spaced = false;

    // Whether an entry of length f may still win or tie.
    bool open_to(uint32_t f) const { return (key >> 16) <= f + 4; }

    bool found() const { return key != 0; }

    void fill(const SearchStart& s, DictMatch* match) const {
        match->code = code;
        match->taken = take;
        match->modifier = s.mode == CASE_CAPITALS      ? DICT_CAPITALS
                          : s.mode == CASE_CAPITALISED ? DICT_CAPITALISED
                          : spaced                     ? DICT_SPACE
                                                       : DICT_NO_SPACE;
    }
};

// Scores an entry of length f whose letters match: its suffix (when it takes
// one and three bytes follow it), then for a lower-case word a following
// space. Keeps it when its take is longer than the best, or as long and the
// entry comes earlier in its group.
[[gnu::always_inline]] inline void score(const SearchStart& s, FoldedText& folded,
                                         uint32_t remaining, uint32_t f, bool suffixed,
                                         uint32_t code, uint32_t order, BestTake* best) {
    // The folded text is 0 past its end, and a folded byte is a space only
    // where the text has one.
    const uint8_t* after = folded.upto(f + 4) + f;
    const uint32_t suffix =
        kSuffixOf[kSuffixClass0[after[0]] + kSuffixClass1[after[1]] + kSuffixClass2[after[2]]] &
        -static_cast<uint32_t>(suffixed & (remaining >= f + 3));
    const uint32_t length = suffix >> 4;
    const bool spaced = (s.mode == CASE_LOWER) & (after[length] == ' ');
    const uint32_t take = f + length + spaced;
    const uint32_t key = take << 16 | (0xFFFF - order);
    if (key <= best->key) return;
    *best = BestTake{key, code + (suffix & 15), take, spaced};
}

// Calls visit(p, control byte, first code, order) for each entry of the group
// at g, in order, as long as the entries are sound: a control byte below the
// end value with a length of at least 3, letters inside the dictionary and
// codes below 0x10000.
template <typename Visit>
void walk_entries(const uint8_t* dict, uint32_t g, Visit&& visit) {
    uint32_t code = read16(dict, g + 2);
    uint32_t order = 0;
    for (uint32_t p = g + kDictGroupHead; p < kDictBytes; ++order) {
        const uint8_t e = dict[p];
        if (e == 0 || e >= kDictGroupEnd) break;
        const uint32_t f = e & kDictLengthMask;
        if (f < kDictMinWord || p + 1 + (f - kDictMinWord) > kDictBytes) break;
        const uint32_t n = codes_of(e);
        if (code + n > kDictCodeLimit) break;
        visit(p, e, code, order);
        code += n;
        p += 1 + (f - kDictMinWord);
    }
}

// One pass over the groups in storage order, checking each. On success fills
// the group starts, their first codes and the offset of the zero tail.
struct GroupWalk {
    std::vector<uint32_t> starts;
    std::vector<uint32_t> bases;
    uint32_t tail = 0;
    uint32_t end_code = kDictFirstCode;
};

const char* walk_groups(const uint8_t* dict, GroupWalk* walk) {
    uint32_t p = kDictGroupsOffset;
    uint32_t code = kDictFirstCode;
    for (;;) {
        if (p + kDictGroupHead + 1 > kDictBytes) return "groups run past the end";
        bool zero = true;
        for (uint32_t i = 0; i <= kDictGroupHead; ++i) zero = zero && dict[p + i] == 0;
        if (zero) break;
        if (read16(dict, p + 2) != code) return "a group's first code does not follow on";
        const uint8_t* head = dict + p + 4;
        if (!is_folded_letter(head[0]) || head[0] == ' ' || !is_folded_letter(head[1]) ||
            head[1] == ' ' || !is_folded_letter(head[2])) {
            return "a group's three letters are not all letters";
        }
        walk->starts.push_back(p);
        walk->bases.push_back(code);
        uint32_t q = p + kDictGroupHead;
        uint32_t entries = 0;
        for (;;) {
            if (q >= kDictBytes) return "a group runs past the end";
            const uint8_t e = dict[q];
            if (e >= kDictGroupEnd) break;
            const uint32_t f = e & kDictLengthMask;
            if (f < kDictMinWord) return "an entry is shorter than three letters";
            if (q + 1 + (f - kDictMinWord) > kDictBytes) return "an entry runs past the end";
            for (uint32_t i = 0; i < f - kDictMinWord; ++i) {
                if (!is_folded_letter(dict[q + 1 + i])) return "an entry holds a non-letter";
            }
            code += codes_of(e);
            if (code > kDictCodeLimit) return "codes run past 0xFFFF";
            q += 1 + (f - kDictMinWord);
            ++entries;
        }
        if (entries == 0) return "a group has no entries";
        p = q + 1;
    }
    if (walk->starts.empty()) return "no groups";
    for (uint32_t i = p; i < kDictBytes; ++i) {
        if (dict[i] != 0) return "bytes after the last group are not zero";
    }
    walk->tail = p;
    walk->end_code = code;
    return nullptr;
}

// ---- The prepared index of the word search ----
//
// Groups are found by their three letters in a direct table; inside a group
// the entries are kept in buckets by their fourth letter (entries of exactly
// three letters in a bucket of their own), so that a search looks only at
// the entries that can match.

// 1..28 for the folded letters a-z, apostrophe and space; 0 for any other byte.
constexpr std::array<uint8_t, 256> kLetterNumber = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 1);
    t['\''] = 27;
    t[' '] = 28;
    return t;
}();

constexpr uint32_t kLetterCount = 28;
constexpr uint32_t kTriples = kLetterCount * kLetterCount * kLetterCount;

// The number of three folded letters (none of them 0), below kTriples.
uint32_t triple_of(uint8_t c0, uint8_t c1, uint8_t c2) {
    return ((kLetterNumber[c0] - 1) * kLetterCount + kLetterNumber[c1] - 1) * kLetterCount +
           kLetterNumber[c2] - 1;
}

// Buckets: 0 holds the entries of three letters, 1..28 those whose fourth
// letter has that number, 29 those whose fourth byte is 0 (folded text has
// zeros where it has no letter). An entry whose fourth byte is anything else
// can never match and is left out.
constexpr uint32_t kBucketWhole = 0;
constexpr uint32_t kBucketZero = 29;

uint32_t bucket_of(uint8_t fourth) {
    return fourth == 0 ? kBucketZero : kLetterNumber[fourth];
}

constexpr uint32_t kBuckets = kBucketZero + 1;
constexpr uint32_t kRecordHead = 32;   // bytes of a record's bucket starts
constexpr uint32_t kRecordAlign = 16;  // records start at multiples of this
// A group with more entries than a start byte can count, or records that
// reach past what group_of can point at, leave a dictionary without an
// index (its words are then searched in the dictionary itself).
constexpr uint32_t kMaxGroupEntries = 255;
constexpr uint32_t kMaxRecordUnits = 0xFFFF;

struct IndexEntry {
    uint64_t letters;  // the first eight letters after the three, little-endian, 0 after the last
    uint16_t code;     // first code
    uint16_t order;    // place in the group
    uint16_t rest;     // offset in the dictionary of the letters after those eight
    uint8_t length;    // the word's length
    uint8_t suffixed;  // the word takes suffixes
};

}  // namespace

struct DictIndex {
    uint8_t dict[kDictBytes];  // the dictionary the index was made from
    // Per three letters: 0 for no group, else 1 + the place of the group's
    // record in `records`, in units of kRecordAlign bytes (a table of 16-bit
    // values stays small in the cache).
    uint16_t group_of[kTriples];
    // Group records, one after the other: kBuckets + 1 bytes of bucket
    // starts among the group's entries (bucket b runs from start[b] to
    // start[b + 1]; an empty bucket starts where it ends), padded to
    // kRecordHead bytes, then the group's entries. Looking up a bucket needs
    // no bit counting, and a group's starts and entries are near each other.
    uint8_t* records;
    // Unique among the indexes made by this process, or 0 when an entry of a
    // reachable group holds a space (see dict_index_word_tag).
    uint32_t word_tag;
};

namespace {

// Every group a search can reach, in the order of its hash slot and its
// place on the chain: the first group on its letters' chain that holds them,
// as dict_find_group finds it. Calls found(g, triple) once per such group.
template <typename Found>
void reachable_groups(const uint8_t* dict, Found&& found) {
    uint64_t seen[(kTriples + 63) / 64] = {};
    for (uint32_t h = 0; h < kDictSlots; ++h) {
        uint32_t g = read16(dict, kDictHashOffset + h * 2);
        for (uint32_t steps = 0; steps < kDictBytes / 8 && g != 0; ++steps) {
            if (!group_offset_ok(g)) break;
            const uint8_t c0 = dict[g + 4], c1 = dict[g + 5], c2 = dict[g + 6];
            if (kLetterNumber[c0] && kLetterNumber[c1] && kLetterNumber[c2] &&
                dict_hash(c0, c1, c2) == h) {
                const uint32_t t = triple_of(c0, c1, c2);
                if (!(seen[t / 64] >> (t % 64) & 1)) {
                    seen[t / 64] |= uint64_t{1} << (t % 64);
                    found(g, t);
                }
            }
            g = read16(dict, g);
        }
    }
}

// The bucket an entry at p (control byte e) goes to, or -1 for none.
int entry_bucket(const uint8_t* dict, uint32_t p, uint8_t e) {
    if ((e & kDictLengthMask) == kDictMinWord) return kBucketWhole;
    const uint32_t b = bucket_of(dict[p + 1]);
    return b == 0 ? -1 : static_cast<int>(b);
}

uint32_t align8(uint32_t n) {
    return (n + 7) & ~7u;
}

}  // namespace

uint8_t dict_fold_lower(uint8_t byte) {
    return kFoldLower[byte];
}

uint8_t dict_fold_capital(uint8_t byte) {
    return kFoldCapital[byte];
}

uint8_t dict_upper(uint8_t byte) {
    return (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - ('a' - 'A')) : byte;
}

int dict_word(const uint8_t* dict, uint32_t code, uint8_t* out) {
    if (code < kDictFirstCode || code >= kDictCodeLimit) return -1;
    const uint32_t g = read16(dict, kDictIndexOffset + (code / kDictCodesPerSlot) * 2);
    if (!group_offset_ok(g)) return -1;
    uint32_t cur = read16(dict, g + 2);
    if (cur > code) return -1;
    const uint8_t* letters = dict + g + 4;
    uint32_t p = g + kDictGroupHead;
    while (p < kDictBytes) {
        const uint8_t e = dict[p];
        if (e == 0) return -1;
        if (e >= kDictGroupEnd) {
            // The next group's codes follow on; only its letters are needed.
            if (!group_offset_ok(p + 1)) return -1;
            letters = dict + p + 1 + 4;
            p += 1 + kDictGroupHead;
            continue;
        }
        const uint32_t f = e & kDictLengthMask;
        if (f < kDictMinWord || p + 1 + (f - kDictMinWord) > kDictBytes) return -1;
        const uint32_t n = codes_of(e);
        if (code < cur + n) {
            const char* suffix = kDictSuffixes[code - cur];
            const size_t suffix_length = std::strlen(suffix);
            std::memcpy(out, letters, kDictMinWord);
            std::memcpy(out + kDictMinWord, dict + p + 1, f - kDictMinWord);
            std::memcpy(out + f, suffix, suffix_length);
            return static_cast<int>(f + suffix_length);
        }
        cur += n;
        p += 1 + (f - kDictMinWord);
    }
    return -1;
}

int dict_expand(const uint8_t* dict, uint32_t code, uint16_t modifier, uint8_t* out) {
    const int n = dict_word(dict, code, out);
    if (n < 0) return -1;
    switch (modifier) {
        case DICT_SPACE:
            out[n] = ' ';
            return n + 1;
        case DICT_NO_SPACE:
            return n;
        case DICT_CAPITALS:
            for (int i = 0; i < n; ++i) out[i] = dict_upper(out[i]);
            return n;
        case DICT_CAPITALISED:
            out[0] = dict_upper(out[0]);
            return n;
        default:
            return -1;
    }
}

uint32_t dict_find_group(const uint8_t* dict, uint8_t c0, uint8_t c1, uint8_t c2) {
    const uint32_t letters = c0 | c1 << 8 | static_cast<uint32_t>(c2) << 16;
    uint32_t g = read16(dict, kDictHashOffset + dict_hash(c0, c1, c2) * 2);
    // A chain cannot hold more groups than fit in the dictionary; the bound
    // also ends a damaged chain that loops.
    for (uint32_t steps = 0; steps < kDictBytes / 8 && g != 0; ++steps) {
        if (!group_offset_ok(g)) return 0;
        // The next group's offset, its first code and its letters in one load.
        const uint64_t head = load64(dict + g);
        if ((static_cast<uint32_t>(head >> 32) & 0xFFFFFF) == letters) return g;
        g = static_cast<uint32_t>(head & 0xFFFF);
    }
    return 0;
}

bool dict_search(const uint8_t* dict, const uint8_t* text, uint32_t remaining, DictMatch* match) {
    SearchStart s;
    if (!search_start(text, remaining, &s)) return false;
    const uint32_t g = dict_find_group(dict, s.c0, s.c1, s.c2);
    if (g == 0) return false;
    FoldedText folded(text, remaining, s);
    BestTake best;
    walk_entries(dict, g, [&](uint32_t p, uint8_t e, uint32_t code, uint32_t order) {
        const uint32_t f = e & kDictLengthMask;
        if (!best.open_to(f) || f > remaining) return;
        if (!folded.same(dict + p + 1, f - kDictMinWord, p + 1 + 8 <= kDictBytes)) return;
        score(s, folded, remaining, f, !(e & kDictNoSuffix), code, order, &best);
    });
    if (!best.found()) return false;
    best.fill(s, match);
    return true;
}

namespace {

static_assert(sizeof(IndexEntry) == 16 && alignof(IndexEntry) == 8);
static_assert(kRecordHead >= kBuckets + 1 && kRecordHead % kRecordAlign == 0 &&
              sizeof(IndexEntry) % kRecordAlign == 0);

// How many of the entries of the group at g go to each bucket; false when
// the group has more than kMaxGroupEntries in its buckets.
bool group_counts(const uint8_t* dict, uint32_t g, uint32_t counts[kBuckets]) {
    std::fill(counts, counts + kBuckets, 0u);
    uint32_t entries = 0;
    walk_entries(dict, g, [&](uint32_t p, uint8_t e, uint32_t, uint32_t) {
        const int b = entry_bucket(dict, p, e);
        if (b < 0) return;
        ++counts[b];
        ++entries;
    });
    return entries <= kMaxGroupEntries;
}

// The bytes of all group records of a dictionary in `bytes`; false when it
// can have no index.
bool record_bytes(const uint8_t* dict, uint32_t* bytes) {
    uint64_t total = 0;
    bool fits = true;
    reachable_groups(dict, [&](uint32_t g, uint32_t) {
        uint32_t counts[kBuckets];
        fits = fits && group_counts(dict, g, counts);
        total += kRecordHead;
        for (uint32_t c : counts) total += c * sizeof(IndexEntry);
    });
    *bytes = static_cast<uint32_t>(total);
    return fits && total / kRecordAlign < kMaxRecordUnits;
}

uint32_t index_bytes(uint32_t records) {
    return align8(sizeof(DictIndex)) + records;
}

}  // namespace

uint32_t dict_index_bytes(const uint8_t* dict) {
    uint32_t records;
    return record_bytes(dict, &records) ? index_bytes(records) : 0;
}

DictIndex* dict_index_build(const uint8_t* dict, void* memory, uint32_t bytes) {
    uint32_t records;
    if (!record_bytes(dict, &records) || bytes < index_bytes(records)) return nullptr;
    auto* index = static_cast<DictIndex*>(memory);
    std::memcpy(index->dict, dict, kDictBytes);
    std::memset(index->group_of, 0, sizeof index->group_of);
    index->records = static_cast<uint8_t*>(memory) + align8(sizeof(DictIndex));

    // Each group's record: its bucket starts, then its entries bucket by
    // bucket, in group order inside a bucket.
    uint32_t at = 0;
    reachable_groups(dict, [&](uint32_t g, uint32_t triple) {
        uint32_t counts[kBuckets];
        group_counts(dict, g, counts);
        index->group_of[triple] = static_cast<uint16_t>(1 + at / kRecordAlign);
        uint8_t* start = index->records + at;
        auto* entries = reinterpret_cast<IndexEntry*>(start + kRecordHead);
        std::memset(start, 0, kRecordHead);
        uint32_t next[kBuckets];
        uint32_t total = 0;
        for (uint32_t b = 0; b < kBuckets; ++b) {
            start[b] = static_cast<uint8_t>(total);
            next[b] = total;
            total += counts[b];
        }
        walk_entries(dict, g, [&](uint32_t p, uint8_t e, uint32_t code, uint32_t order) {
            const int b = entry_bucket(dict, p, e);
            if (b < 0) return;
            const uint32_t f = e & kDictLengthMask;
            const uint32_t k = f - kDictMinWord;
            uint8_t first[8] = {};
            std::memcpy(first, dict + p + 1, k < 8 ? k : 8);
            new (entries + next[b]++) IndexEntry{load64(first),
                                                 static_cast<uint16_t>(code),
                                                 static_cast<uint16_t>(order),
                                                 static_cast<uint16_t>(k > 8 ? p + 1 + 8 : 0),
                                                 static_cast<uint8_t>(f),
                                                 static_cast<uint8_t>(!(e & kDictNoSuffix))};
        });
        start[kBuckets] = static_cast<uint8_t>(total);
        at += kRecordHead + total * static_cast<uint32_t>(sizeof(IndexEntry));
    });
    // A search can only look past a word's end when an entry holds a space.
    bool spaced = false;
    reachable_groups(dict, [&](uint32_t g, uint32_t) {
        spaced = spaced || std::memchr(dict + g + 4, ' ', kDictMinWord) != nullptr;
        walk_entries(dict, g, [&](uint32_t p, uint8_t e, uint32_t, uint32_t) {
            const uint32_t k = (e & kDictLengthMask) - kDictMinWord;
            spaced = spaced || (k > 0 && std::memchr(dict + p + 1, ' ', k) != nullptr);
        });
    });
    static uint32_t last_tag = 0;
    if (++last_tag == 0) ++last_tag;
    index->word_tag = spaced ? 0 : last_tag;
    return index;
}

bool dict_index_from(const DictIndex* index, const uint8_t* dict) {
    return std::memcmp(index->dict, dict, kDictBytes) == 0;
}

uint32_t dict_index_word_tag(const DictIndex* index) {
    return index->word_tag;
}

bool dict_index_search(const DictIndex* index, const uint8_t* text, uint32_t remaining,
                       DictMatch* match) {
    SearchStart s;
    if (!search_start(text, remaining, &s)) return false;
    const uint32_t place = index->group_of[triple_of(s.c0, s.c1, s.c2)];
    if (place == 0) return false;
    const uint8_t* start = index->records + (place - 1) * kRecordAlign;
    const auto* entries = reinterpret_cast<const IndexEntry*>(start + kRecordHead);
    FoldedText folded(text, remaining, s);
    const uint64_t text8 = folded.first8();
    BestTake best;

    // The bucket of the entries of three letters, then that of the fourth
    // letter: [from, to) of each in the entries.
    uint32_t ranges[2][2] = {{start[kBucketWhole], start[kBucketWhole + 1]}, {0, 0}};
    if (remaining > kDictMinWord) {
        const uint32_t bucket = bucket_of(static_cast<uint8_t>(text8));
        ranges[1][0] = start[bucket];
        ranges[1][1] = start[bucket + 1];
    }
    for (const auto& range : ranges) {
        const IndexEntry* end = entries + range[1];
        for (const IndexEntry* x = entries + range[0]; x != end; ++x) {
            const uint32_t f = x->length;
            if (f > remaining || !best.open_to(f)) continue;
            const uint32_t k = f - kDictMinWord;
            if (!same_first(x->letters, text8, k < 8 ? k : 8)) continue;
            if (k > 8 &&
                std::memcmp(index->dict + x->rest, folded.upto(f) + kDictMinWord + 8, k - 8) != 0) {
                continue;
            }
            score(s, folded, remaining, f, x->suffixed, x->code, x->order, &best);
        }
    }
    if (!best.found()) return false;
    best.fill(s, match);
    return true;
}

const char* dict_check(const uint8_t* dict) {
    GroupWalk walk;
    if (const char* fault = walk_groups(dict, &walk)) return fault;
    const size_t groups = walk.starts.size();

    // Hash chains: every group reached exactly once, from the slot of its letters,
    // and no three letters twice.
    std::vector<uint8_t> reached(groups, 0);
    std::vector<uint32_t> heads;
    size_t reached_count = 0;
    for (uint32_t h = 0; h < kDictSlots; ++h) {
        uint32_t g = read16(dict, kDictHashOffset + h * 2);
        while (g != 0) {
            const auto it = std::lower_bound(walk.starts.begin(), walk.starts.end(), g);
            if (it == walk.starts.end() || *it != g) return "a hash chain leads to no group";
            const size_t i = static_cast<size_t>(it - walk.starts.begin());
            if (reached[i]) return "a group is on a hash chain twice";
            reached[i] = 1;
            ++reached_count;
            const uint8_t* l = dict + g + 4;
            if (dict_hash(l[0], l[1], l[2]) != h) return "a group is on the wrong hash chain";
            heads.push_back(static_cast<uint32_t>(l[0] << 16 | l[1] << 8 | l[2]));
            g = read16(dict, g);
        }
    }
    if (reached_count != groups) return "a group is on no hash chain";
    std::sort(heads.begin(), heads.end());
    if (std::adjacent_find(heads.begin(), heads.end()) != heads.end()) {
        return "two groups have the same three letters";
    }

    // Index: entry k points at the group holding code k * 32.
    size_t group = 0;
    for (uint32_t k = 0; k < kDictSlots; ++k) {
        const uint32_t code = k * kDictCodesPerSlot;
        uint32_t want = walk.tail;
        if (code >= kDictFirstCode && code < walk.end_code) {
            while (group + 1 < groups && walk.bases[group + 1] <= code) ++group;
            want = walk.starts[group];
        }
        if (read16(dict, kDictIndexOffset + k * 2) != want) return "an index entry is wrong";
    }
    return nullptr;
}

uint32_t dict_code_count(const uint8_t* dict) {
    GroupWalk walk;
    if (dict_check(dict) != nullptr) return 0;
    walk_groups(dict, &walk);
    return walk.end_code - kDictFirstCode;
}
