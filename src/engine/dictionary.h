// The engine's word dictionary: a read-only block of 65,536 bytes that maps word
// codes (0x2000 and up) to lower-case words and back.
//
// Layout (16-bit values little-endian):
//   bytes 0..4095     code index: entry k = offset of the group that holds code
//                     k * 32 (entries of codes that hold no word point at the
//                     zero tail after the last group)
//   bytes 4096..8191  hash table: entry h = offset of the first group whose three
//                     letters hash to h (0 = none)
//   bytes 8192..      entry groups, one after the other, then zero bytes
// A group: 16-bit offset of the next group with the same hash (0 = none),
// 16-bit code of its first entry, three letters, its entries, then an end byte
// of 254 or more. An entry: a control byte (bit 7 = the word takes no suffix,
// bits 0..6 = the word's length, at least 3) and the word's letters after the
// group's three. A word without bit 7 has 8 codes: the word, then the word with
// each of kDictSuffixes[1..7] appended; a word with bit 7 has one code. Codes
// run on from group to group in the order the groups are stored.
//
// "Letters" are the bytes of the folded alphabet: a-z, the apostrophe and space.
//
// All functions take the dictionary block and never read outside its 65,536
// bytes, whatever it contains.
#pragma once

#include <cstdint>

inline constexpr uint32_t kDictBytes = 65536;
inline constexpr uint32_t kDictIndexOffset = 0;
inline constexpr uint32_t kDictHashOffset = 4096;
inline constexpr uint32_t kDictGroupsOffset = 8192;
inline constexpr uint32_t kDictSlots = 2048;       // entries of the index and of the hash table
inline constexpr uint32_t kDictGroupHead = 7;      // next, base code, three letters
inline constexpr uint32_t kDictCodesPerSlot = 32;  // codes per index entry
inline constexpr uint32_t kDictFirstCode = 0x2000;
inline constexpr uint32_t kDictCodeLimit = 0x10000;  // one past the last possible code
inline constexpr uint8_t kDictNoSuffix = 0x80;       // control byte: the word has one code
inline constexpr uint8_t kDictLengthMask = 0x7F;
inline constexpr uint8_t kDictGroupEnd = 254;  // a byte of this value or more ends a group
inline constexpr uint32_t kDictMinWord = 3;
inline constexpr uint32_t kDictSuffixCodes = 8;
// Longest decoded text: a word of 127 letters, a 3-letter suffix, a space.
inline constexpr uint32_t kDictMaxText = 131;

// The forms of a word that takes suffixes, in code order.
inline constexpr const char* kDictSuffixes[kDictSuffixCodes] = {"",   "ing", "ers", "ed",
                                                                "er", "es",  "e",   "s"};

// Symbols that may follow a word code and change how it is written out.
enum DictModifier : uint16_t {
    DICT_SPACE = 0,             // no modifier symbol: the word and one space
    DICT_NO_SPACE = 0x0100,     // the word alone
    DICT_CAPITALS = 0x0101,     // the word in capitals throughout, no space
    DICT_CAPITALISED = 0x0102,  // the word with a capital first letter, no space
};

// The hash-table slot of three folded letters.
inline uint32_t dict_hash(uint8_t c0, uint8_t c1, uint8_t c2) {
    return ((static_cast<uint32_t>(c2) * 16 + (c1 ^ c2)) * 16 + c0) & 0x7FF;
}

// Folding maps of the word search. Lower: a-z, apostrophe and space kept,
// every other byte 0. Capital: A-Z to a-z, apostrophe and space kept, every
// other byte 0. Upper: a-z to A-Z, every other byte unchanged.
uint8_t dict_fold_lower(uint8_t byte);
uint8_t dict_fold_capital(uint8_t byte);
uint8_t dict_upper(uint8_t byte);

// ---- Decoding (code to text) ----

// Writes the lower-case text of word code `code` (the word and its suffix, no
// space) to `out` (room for kDictMaxText bytes) and returns its length, or -1
// when the dictionary holds no such code.
int dict_word(const uint8_t* dict, uint32_t code, uint8_t* out);

// The bytes a word code stands for in decoded data: its text followed by a
// space (modifier DICT_SPACE), or without the space and changed by the
// modifier symbol that followed the code (0x0100, 0x0101 or 0x0102). Returns
// the length written to `out` (room for kDictMaxText bytes), or -1 for an
// unknown code or a modifier that is none of these.
int dict_expand(const uint8_t* dict, uint32_t code, uint16_t modifier, uint8_t* out);

// ---- Encoding (text to code) ----

// The group whose three letters are c0 c1 c2 (folded bytes), found through the
// hash chain; 0 when there is none.
uint32_t dict_find_group(const uint8_t* dict, uint8_t c0, uint8_t c1, uint8_t c2);

// A word found in the input.
struct DictMatch {
    uint32_t code;      // the word code (entry's first code plus the suffix number)
    uint32_t taken;     // input bytes it stands for: letters, suffix, a following space
    uint16_t modifier;  // the symbol to send after the code, or DICT_SPACE for none
};

// The word search at the start of `text` (`remaining` bytes available): case
// mode from the first two bytes, the group of the three folded letters, the
// longest take over the group's entries (a suffix where the entry takes one,
// then, for a lower-case word, a following space); among equal takes the
// earlier entry. Returns false when no entry matches (also when fewer than three
// bytes remain or the first three bytes fold to no group).
bool dict_search(const uint8_t* dict, const uint8_t* text, uint32_t remaining, DictMatch* match);

// The same word search through an index made once from a dictionary, for
// searching much text with it: the index holds a copy of the dictionary,
// finds a group through a table of its three letters and keeps each group's
// entries in buckets by their fourth letter, so that a search looks only at
// entries that can match. It gives dict_search's result for every text and
// every dictionary.
struct DictIndex;

// Bytes of memory the index of `dict` takes (about 315 KB for the program's
// dictionary, a copy of it included), or 0 when `dict` can have no index: a
// group with more than 255 entries, or groups that need more than about 1 MB
// of index between them.
uint32_t dict_index_bytes(const uint8_t* dict);

// Makes the index of `dict` in `memory` (`bytes` long, aligned to 8 bytes)
// and returns it; nullptr when `dict` can have no index or `bytes` is less
// than dict_index_bytes(dict). The index does not refer to `dict` afterwards.
DictIndex* dict_index_build(const uint8_t* dict, void* memory, uint32_t bytes);

// Whether `index` was made from a dictionary with the same bytes as `dict`.
bool dict_index_from(const DictIndex* index, const uint8_t* dict);

bool dict_index_search(const DictIndex* index, const uint8_t* text, uint32_t remaining,
                       DictMatch* match);

// A number that no other index made by this process has, or 0 when an entry
// of `index` holds a space. When it is not 0, a search at a text whose first
// byte that is not a letter or an apostrophe is byte z (z + 3 < remaining)
// gives a result that depends on text[0..z] only: a cache of earlier results
// under that key and the tag stays exact.
uint32_t dict_index_word_tag(const DictIndex* index);

// ---- Checking ----

// Checks every structural rule of the layout: hash chains reach exactly the
// groups of their hash, each three-letter head once; groups follow each other
// with consecutive codes from 0x2000 and end at a zero tail of at least one
// group head and a control byte; entries are at least 3 letters long and made
// of folded letters; codes stay below 0x10000; every index entry points at the
// group holding its first code (or at the tail when no group holds it).
// Returns nullptr when all hold, else a description of the first fault.
const char* dict_check(const uint8_t* dict);

// The number of word codes the dictionary defines (0 when dict_check fails).
uint32_t dict_code_count(const uint8_t* dict);
