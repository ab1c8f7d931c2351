/*
 * Allocates, frees and fills the table that wt_word reads. wt_open clears only the ready flags, so
 * an entry means nothing until wt_fill has run for its slot. Each wt_fill call writes the entries
 * of one slot alone, and ends its walk where an offset or a length would leave the dictionary
 * block.
 */
#include "engine/word_table.h"

#include "memory/heap.h"

namespace {

uint32_t read16(const uint8_t* dict, uint32_t at) {
    return dict[at] | static_cast<uint32_t>(dict[at + 1]) << 8;
}

// A group start that leaves room for its head and at least one more byte.
bool group_offset_ok(uint32_t g) {
    return g >= kDictGroupsOffset && g + kDictGroupHead < kDictBytes;
}

}  // namespace

WordTable* wt_open(const uint8_t* dictionary) {
    auto* table = static_cast<WordTable*>(bmem_alloc(sizeof(WordTable)));
    if (table == nullptr) return nullptr;
    table->dict = dictionary;
    memset(table->ready, 0, sizeof table->ready);
    return table;
}

void wt_close(WordTable* table) {
    bmem_free(table);
}

void wt_fill(WordTable* table, uint32_t slot) {
    const uint8_t* dict = table->dict;
    // Set before the walk, so that a slot whose walk stops early is not walked again.
    table->ready[slot] = 1;
    const uint32_t first = slot * kDictCodesPerSlot;
    const uint32_t end = first + kDictCodesPerSlot;
    if (first < kDictFirstCode) return;   // no word codes in this slot
    WordEntry* entries = table->entries;  // code 0x2000 first
    // Each return below leaves the codes not yet reached at length 0, which wt_word reports as -1.
    for (uint32_t code = first; code < end; ++code) entries[code - kDictFirstCode].length = 0;

    // The walk dict_word makes for any code of the slot, recording every code
    // of the slot it passes.
    const uint32_t g = read16(dict, kDictIndexOffset + slot * 2);
    if (!group_offset_ok(g)) return;
    uint32_t cur = read16(dict, g + 2);
    uint32_t letters = g + 4;
    uint32_t p = g + kDictGroupHead;
    while (p < kDictBytes && cur < end) {
        const uint8_t e = dict[p];
        if (e == 0) return;
        if (e >= kDictGroupEnd) {
            if (!group_offset_ok(p + 1)) return;
            letters = p + 1 + 4;
            // cur runs on across groups: the first code in a later group's head is not read.
            p += 1 + kDictGroupHead;
            continue;
        }
        const uint32_t f = e & kDictLengthMask;
        // The first test keeps the unsigned subtraction from wrapping.
        if (f < kDictMinWord || p + 1 + (f - kDictMinWord) > kDictBytes) return;
        const uint32_t n = (e & kDictNoSuffix) ? 1 : kDictSuffixCodes;
        const uint32_t rest_length = f - kDictMinWord;
        // An entry may straddle the slot's edges. In the slot 0x2020 to 0x203F, eight codes from
        // 0x201C give only suffixes 4 to 7.
        const uint32_t from = cur > first ? cur : first;
        const uint32_t to = cur + n < end ? cur + n : end;
        for (uint32_t code = from; code < to; ++code) {
            const uint32_t suffix = code - cur;
            WordEntry& entry = entries[code - kDictFirstCode];
            memcpy(entry.head, dict + letters, 3);
            entry.length = static_cast<uint8_t>(f + strlen(kDictSuffixes[suffix]));
            entry.rest = static_cast<uint16_t>(p + 1);
            entry.rest_length = static_cast<uint8_t>(rest_length);
            entry.suffix = static_cast<uint8_t>(suffix);
        }
        cur += n;
        p += 1 + rest_length;
    }
}
