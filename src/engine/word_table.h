// The decoder's table of word codes: for every code of the dictionary, where
// its letters lie in the dictionary block and which suffix follows them, so
// that a word code is written out without walking the dictionary's groups.
//
// The table is filled lazily, 32 codes at a time (the codes of one index
// entry), by the same walk that dict_word makes for each of them; a code that
// dict_word does not find stays empty. wt_word and wt_expand give exactly what
// dict_word and dict_expand give, whatever the dictionary block holds, and
// read nothing outside its 65,536 bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/dictionary.h"

// Bytes after the text that wt_word and wt_expand may overwrite: `out` needs
// room for kDictMaxText + kWordSlack bytes.
inline constexpr uint32_t kWordSlack = 16;

// Where the text of one code lies.
struct WordEntry {
    uint8_t head[3];      // the group's three letters
    uint8_t length;       // length of the whole text; 0: the dictionary has no such code
    uint16_t rest;        // offset of the entry's letters after those three
    uint8_t rest_length;  // their number
    uint8_t suffix;       // index into kDictSuffixes
};

inline constexpr uint32_t kWordCodes = kDictCodeLimit - kDictFirstCode;
// Rest letters from this offset on are copied one by one: 16-byte reads
// would pass the end of the block.
inline constexpr uint32_t kWordWideEnd = kDictBytes - 128;

struct WordTable {
    const uint8_t* dict;
    uint8_t ready[kDictSlots];  // the entries of index entry k are filled
    WordEntry entries[kWordCodes];
};

// A table for `dictionary` (borrowed until wt_close), from the general heap;
// nullptr when the memory cannot be had.
WordTable* wt_open(const uint8_t* dictionary);
void wt_close(WordTable* table);

// Fills the entries of the 32 codes of index entry `slot`.
void wt_fill(WordTable* table, uint32_t slot);

// The suffixes, each followed by a space and padded to four bytes.
inline constexpr char kWordSuffixSpace[kDictSuffixCodes][4] = {
    {' ', 0, 0, 0},     {'i', 'n', 'g', ' '}, {'e', 'r', 's', ' '}, {'e', 'd', ' ', 0},
    {'e', 'r', ' ', 0}, {'e', 's', ' ', 0},   {'e', ' ', 0, 0},     {'s', ' ', 0, 0}};

// As dict_word: the lower-case text of `code` at `out`, its length, or -1.
// A space follows the text (not counted).
inline int wt_word(WordTable* table, uint32_t code, uint8_t* out) {
    if (code - kDictFirstCode >= kWordCodes) return -1;
    const uint32_t slot = code / kDictCodesPerSlot;
    if (!table->ready[slot]) wt_fill(table, slot);
    const WordEntry& entry = table->entries[code - kDictFirstCode];
    const uint32_t length = entry.length;
    if (length == 0) return -1;
    memcpy(out, entry.head, 4);  // the fourth byte is overwritten below
    uint8_t* to = out + kDictMinWord;
    const uint32_t rest_length = entry.rest_length;
    const uint8_t* rest = table->dict + entry.rest;
    if (entry.rest < kWordWideEnd) {
        // 16 bytes at a time, the first 16 whether needed or not.
        memcpy(to, rest, 16);
        for (uint32_t i = 16; i < rest_length; i += 16) memcpy(to + i, rest + i, 16);
    } else {
        for (uint32_t i = 0; i < rest_length; ++i) to[i] = rest[i];
    }
    memcpy(to + rest_length, kWordSuffixSpace[entry.suffix], 4);
    return static_cast<int>(length);
}

inline uint8_t wt_upper(uint8_t byte) {
    return static_cast<uint8_t>(byte - 'a') < 26 ? static_cast<uint8_t>(byte - ('a' - 'A')) : byte;
}

// As dict_expand: the text changed by `modifier` (a space appended for
// DICT_SPACE), its length, or -1.
inline int wt_expand(WordTable* table, uint32_t code, uint16_t modifier, uint8_t* out) {
    const int n = wt_word(table, code, out);
    if (n < 0) return -1;
    switch (modifier) {
        case DICT_SPACE:
            return n + 1;
        case DICT_NO_SPACE:
            return n;
        case DICT_CAPITALS:
            for (int i = 0; i < n; ++i) out[i] = wt_upper(out[i]);
            return n;
        case DICT_CAPITALISED:
            out[0] = wt_upper(out[0]);
            return n;
        default:
            return -1;
    }
}
