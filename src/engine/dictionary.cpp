#include "engine/dictionary.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint32_t read16(const uint8_t* dict, uint32_t at) {
    return dict[at] | static_cast<uint32_t>(dict[at + 1]) << 8;
}

bool is_folded_letter(uint8_t b) {
    return (b >= 'a' && b <= 'z') || b == '\'' || b == ' ';
}

uint32_t codes_of(uint8_t control) {
    return (control & kDictNoSuffix) ? 1 : kDictSuffixCodes;
}

// A group start that leaves room for its head and at least one more byte.
bool group_offset_ok(uint32_t g) {
    return g >= kDictGroupsOffset && g + kDictGroupHead < kDictBytes;
}

// Folds byte j of a word according to its case mode.
enum CaseMode { CASE_LOWER, CASE_CAPITALISED, CASE_CAPITALS };

uint8_t fold_at(CaseMode mode, const uint8_t* text, uint32_t j) {
    if (mode == CASE_CAPITALS || (mode == CASE_CAPITALISED && j == 0)) {
        return dict_fold_capital(text[j]);
    }
    return dict_fold_lower(text[j]);
}

// The suffix number (1..7) of the folded bytes f0 f1 f2 after a word, with the
// number of bytes it takes; 0 for none.
uint32_t suffix_after(uint8_t f0, uint8_t f1, uint8_t f2, uint32_t* length) {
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

}  // namespace

uint8_t dict_fold_lower(uint8_t byte) {
    return is_folded_letter(byte) ? byte : 0;
}

uint8_t dict_fold_capital(uint8_t byte) {
    if (byte >= 'A' && byte <= 'Z') return static_cast<uint8_t>(byte + ('a' - 'A'));
    return (byte == '\'' || byte == ' ') ? byte : 0;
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
    uint32_t g = read16(dict, kDictHashOffset + dict_hash(c0, c1, c2) * 2);
    // A chain cannot hold more groups than fit in the dictionary; the bound
    // also ends a damaged chain that loops.
    for (uint32_t steps = 0; steps < kDictBytes / 8 && g != 0; ++steps) {
        if (!group_offset_ok(g)) return 0;
        if (dict[g + 4] == c0 && dict[g + 5] == c1 && dict[g + 6] == c2) return g;
        g = read16(dict, g);
    }
    return 0;
}

bool dict_search(const uint8_t* dict, const uint8_t* text, uint32_t remaining, DictMatch* match) {
    const uint32_t r = remaining;
    if (r < kDictMinWord) return false;
    const bool cap0 = text[0] >= 'A' && text[0] <= 'Z';
    const bool cap1 = text[1] >= 'A' && text[1] <= 'Z';
    const CaseMode mode = !cap0 ? CASE_LOWER : cap1 ? CASE_CAPITALS : CASE_CAPITALISED;
    const uint8_t c0 = fold_at(mode, text, 0);
    const uint8_t c1 = fold_at(mode, text, 1);
    const uint8_t c2 = fold_at(mode, text, 2);
    if (c0 == 0 || c1 == 0 || c2 == 0) return false;
    const uint32_t g = dict_find_group(dict, c0, c1, c2);
    if (g == 0) return false;

    uint32_t best = 0;
    uint32_t cur = read16(dict, g + 2);
    uint32_t p = g + kDictGroupHead;
    while (p < kDictBytes) {
        const uint8_t e = dict[p];
        if (e == 0 || e >= kDictGroupEnd) break;
        const uint32_t f = e & kDictLengthMask;
        const uint32_t n = codes_of(e);
        if (f < kDictMinWord || p + 1 + (f - kDictMinWord) > kDictBytes) break;
        if (cur + n > kDictCodeLimit) break;
        if (best < f + 4 && f <= r) {
            bool same = true;
            for (uint32_t j = kDictMinWord; j < f && same; ++j) {
                same = fold_at(mode, text, j) == dict[p + 1 + (j - kDictMinWord)];
            }
            if (same) {
                uint32_t take = f;
                uint32_t code = cur;
                if (!(e & kDictNoSuffix) && r >= f + 3) {
                    uint32_t length = 0;
                    code += suffix_after(fold_at(mode, text, f), fold_at(mode, text, f + 1),
                                         fold_at(mode, text, f + 2), &length);
                    take += length;
                }
                bool spaced = false;
                if (mode == CASE_LOWER && take < r && text[take] == ' ') {
                    ++take;
                    spaced = true;
                }
                if (take > best) {
                    best = take;
                    match->code = code;
                    match->taken = take;
                    match->modifier = mode == CASE_CAPITALS      ? DICT_CAPITALS
                                      : mode == CASE_CAPITALISED ? DICT_CAPITALISED
                                      : spaced                   ? DICT_SPACE
                                                                 : DICT_NO_SPACE;
                }
            }
        }
        cur += n;
        p += 1 + (f - kDictMinWord);
    }
    return best > 0;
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
