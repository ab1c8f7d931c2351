/*
 * Keeps a tree of keyed nodes with numbered attributes in virtual memory. A public call builds a
 * key, pins the node's header in a small write-back cache, and looks the key up in the node's
 * entry table, either by walking it or through an in-memory index once the table is large.
 * Children and attribute blocks share that table and are told apart by their 32-bit codes. Changes
 * to a table go through append_entry and remove_entry, which keep header counts, table and index
 * in step. The scratch and batch buffers are shared, so helpers must not overlap in using them.
 * db_init must run before nodes are used.
 */
#include "memory/record_db.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memory/heap.h"
#include "runtime/checksum.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

// Headers and entries are copied to and from the virtual space as raw bytes, so the memory layout
// of the structs is also the stored format.
static_assert(std::endian::native == std::endian::little, "node records are little-endian");

// One child-table entry: a child node or an attribute's data block, and its code.
struct Entry {
    // For a child this is the address of its node; for an attribute, the address of its data
    // block, which the table entry owns.
    dbnode handle;
    uint32_t code;
};
static_assert(sizeof(Entry) == 8);

// The node header as it lies in virtual memory; the key bytes follow it.
struct NodeHeader {
    uint16_t tag;
    uint16_t key_length;
    uint32_t numeric_key;
    int32_t count;     // entries in the table
    // The value 3 doubles as the mark for an inline table. External tables have 8, 17, 35 and so
    // on, so they can't be mistaken for one.
    int32_t capacity;  // 3 while inline
    vaddr table;       // external table, 0 while inline
    Entry inline_entries[kDbInlineEntries];
    int32_t node_count;  // entries that are child nodes
    int32_t cursor;      // iteration position, -1 when none
    dbnode parent;
    uint32_t value;
};
static_assert(sizeof(NodeHeader) == kDbHeaderSize);
static_assert(offsetof(NodeHeader, inline_entries) == 20);
static_assert(offsetof(NodeHeader, node_count) == 44);
static_assert(offsetof(NodeHeader, value) == 56);

constexpr int kBufferBytes = 1024;                  // scratch and batch buffers
// 1024 / 8 = 128 entries, so a table of 300 entries is read in batches of 128, 128 and 44.
constexpr int kBatchEntries = kBufferBytes / 8;     // table entries read at once
constexpr int32_t kWorkInitial = 16;                // handles in the deletion work list
constexpr int32_t kFirstTableCapacity = 8;          // after the inline three
constexpr uint32_t kAttrBase = 0x80000000;          // attribute codes
constexpr uint32_t kHashedBase = 0xC0000000;        // codes of children with key bytes
constexpr uint32_t kAttrMask = 0xFFFF0000;          // attribute number part of a code
constexpr int kIndexDefaultThreshold = 64;          // entries before a table is indexed
constexpr int64_t kIndexBudget = int64_t{1} << 20;  // indexed entries in all

// Read as signed, child codes are those from -0x40000000 upwards: 0 to 0x7FFFFFFF for plain
// numeric keys and 0xC0000000 to 0xFFFFFFFF for keys with bytes. What remains, 0x80000000 to
// 0xBFFFFFFF, belongs to attributes.
bool is_node_code(uint32_t code) {
    return static_cast<int32_t>(code) >= -0x40000000;
}
bool is_hashed_code(uint32_t code) {
    return code >= kHashedBase;
}
// What a look-up compares: attributes by number only, child nodes by the whole code.
uint32_t match_key(uint32_t code) {
    return is_node_code(code) ? code : code & kAttrMask;
}
// Number 2 with length 5 gives 0x80000000 + 0x20000 + 5 = 0x80020005. As the length is part of the
// code, giving an attribute another length means giving it another entry.
uint32_t attr_code(int number, int length) {
    return kAttrBase + static_cast<uint32_t>(number) * 65536 + static_cast<uint32_t>(length);
}
int attr_number_of(uint32_t code) {
    return static_cast<int>((code >> 16) & 0x0FFF);
}
int attr_length(uint32_t code) {
    return static_cast<int>(code & 0xFFFF);
}

// A wanted key with its code.
struct Key {
    // The bytes are borrowed from the caller and not copied, so they must stay valid while the Key
    // is in use.
    uint32_t numeric;
    const uint8_t* bytes;
    int length;
    uint32_t code;
};

// Checks the key and derives its code. Without key bytes the code is the numeric key itself; with
// them it is a 30-bit hash with the top two bits set. Different keys can share a hash, so an equal
// hashed code still needs a comparison of the keys.
Key make_key(uint32_t numeric, const void* key, int length) {
    if (numeric > kDbMaxNumericKey) NUX_INTERNAL();
    // A length of -1 means a C string, and the terminating zero counts as part of the key: "abc"
    // has length 4. A look-up with an explicit length of 3 would not find it.
    if (length == -1) {
        if (key == nullptr) NUX_INTERNAL();
        length = static_cast<int>(std::strlen(static_cast<const char*>(key))) + 1;
    }
    if (length < 0 || length > kDbMaxKeyLength) NUX_INTERNAL();
    if (length > 0 && key == nullptr) NUX_INTERNAL();
    Key k{numeric, static_cast<const uint8_t*>(key), length, numeric};
    if (length > 0) {
        k.code = ((numeric + crc32_update(0, key, static_cast<size_t>(length))) & 0x3FFFFFFF) |
                 kHashedBase;
    }
    return k;
}

Key make_attr_key(int number, int length) {
    if (number < 0 || number > kDbMaxAttrNumber) NUX_INTERNAL();
    if (length < 0 || length > kDbMaxAttrLength) NUX_INTERNAL();
    return Key{0, nullptr, 0, attr_code(number, length)};
}

// ---------------------------------------------------------------------------
// Look-up index: a mirror of a large child table in ordinary memory, in the
// same order, with hash maps from codes and handles to the entries and a copy
// of every hashed child's key. It answers exactly what a walk of the table
// would answer (the first matching entry in table order) without touching
// virtual memory.

// Open addressing with linear probing; one key may map to several values.
class ProbeMap {
  public:
    // Starts with 16 cells; the cell count stays a power of two, so the mask can wrap positions.
    ProbeMap() { reset(4); }

    void insert(uint32_t key, uint32_t value) {
        // At most half the cells are filled, which guarantees the empty cell that ends every probe
        // loop here. With 16 cells the ninth insert makes 9 * 2 = 18 > 16 and doubles the map
        // first.
        if ((size_ + 1) * 2 > cells_.size()) grow();
        uint32_t i = home(key);
        while (cells_[i].value != kEmpty) i = (i + 1) & mask_;
        cells_[i] = Cell{key, value};
        ++size_;
    }

    template <class F>
    void for_each(uint32_t key, F&& f) const {
        // Cells of other keys can lie in the same probe run, so the key is compared in each cell
        // and the run is followed to its end. The callback must not change the map.
        for (uint32_t i = home(key); cells_[i].value != kEmpty; i = (i + 1) & mask_) {
            if (cells_[i].key == key) f(cells_[i].value);
        }
    }

    // Removes one pair, shifting later cells of the probe run back into the gap.
    void erase(uint32_t key, uint32_t value) {
        uint32_t gap = find(key, value);
        for (uint32_t j = (gap + 1) & mask_; cells_[j].value != kEmpty; j = (j + 1) & mask_) {
            const uint32_t h = home(cells_[j].key);
            // A cell may stay only if its home lies after the gap, up to j, counted around the end
            // of the array. With the gap at 5 and j at 7, home 6 stays, but home 4 must move,
            // because a probe from 4 would stop at the gap.
            const bool stays = gap <= j ? (gap < h && h <= j) : (gap < h || h <= j);
            if (!stays) {
                cells_[gap] = cells_[j];
                gap = j;
            }
        }
        // Emptiness is judged by the value alone, so the old key may remain in the cell.
        cells_[gap].value = kEmpty;
        --size_;
    }

  private:
    struct Cell {
        uint32_t key;
        uint32_t value;
    };
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;

    // Multiplies and keeps the top bits: 16 cells use a shift of 28, which leaves a 4-bit
    // position.
    uint32_t home(uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }

    // The pair must exist. A missing one means that the index and its maps no longer agree.
    uint32_t find(uint32_t key, uint32_t value) const {
        for (uint32_t i = home(key); cells_[i].value != kEmpty; i = (i + 1) & mask_) {
            if (cells_[i].key == key && cells_[i].value == value) return i;
        }
        NUX_INTERNAL();
    }

    void reset(int bits) {
        cells_.assign(size_t{1} << bits, Cell{0, kEmpty});
        mask_ = (uint32_t{1} << bits) - 1;
        shift_ = 32 - bits;
        size_ = 0;
    }

    void grow() {
        std::vector<Cell> old;
        old.swap(cells_);
        // 32 - shift_ is the present number of bits, so a shift of 28 gives 4 and the new map gets
        // 5 bits, or 32 cells. The cells are inserted again because their homes depend on the
        // shift.
        reset(32 - shift_ + 1);
        for (const Cell& c : old) {
            if (c.value != kEmpty) insert(c.key, c.value);
        }
    }

    std::vector<Cell> cells_;
    uint32_t mask_ = 0;
    int shift_ = 0;
    size_t size_ = 0;
};

class ChildIndex {
  public:
    int32_t size() const { return static_cast<int32_t>(by_pos_.size()); }

    // Adds the entry at the end; `key` is given for children with key bytes.
    void append(const Entry& e, const Key* key) {
        // Records are named by their word offset in records_, not by pointer, since the vector may
        // move when it grows.
        const uint32_t rec = static_cast<uint32_t>(records_.size());
        const int length = is_hashed_code(e.code) ? key->length : 0;
        // Key bytes are rounded up to whole words: a 5-byte key takes (5 + 3) / 4 = 2 words after
        // the fixed part. The pointer r is taken only after this resize, which could invalidate
        // it.
        records_.resize(rec + kRecordWords + (static_cast<uint32_t>(length) + 3) / 4);
        uint32_t* r = &records_[rec];
        r[kHandle] = static_cast<uint32_t>(e.handle);
        r[kCode] = e.code;
        r[kPos] = static_cast<uint32_t>(by_pos_.size());
        r[kNumeric] = length > 0 ? key->numeric : 0;
        r[kLength] = static_cast<uint32_t>(length);
        if (length > 0) std::memcpy(r + kRecordWords, key->bytes, static_cast<size_t>(length));
        by_pos_.push_back(rec);
        by_code_.insert(match_key(e.code), rec);
        by_handle_.insert(static_cast<uint32_t>(e.handle), rec);
    }

    // Returns -1 when the handle is not in the table.
    int32_t position_of(dbnode handle) const {
        int32_t pos = -1;
        by_handle_.for_each(static_cast<uint32_t>(handle), [&](uint32_t rec) {
            pos = static_cast<int32_t>(records_[rec + kPos]);
        });
        return pos;
    }

    Entry entry_at(int32_t pos) const {
        const uint32_t* r = &records_[by_pos_[static_cast<size_t>(pos)]];
        return Entry{static_cast<dbnode>(r[kHandle]), r[kCode]};
    }

    // Removes the entry at `pos`; the last entry takes its place.
    void remove_at(int32_t pos) {
        const uint32_t p = static_cast<uint32_t>(pos);
        const uint32_t rec = by_pos_[p];
        by_code_.erase(match_key(records_[rec + kCode]), rec);
        by_handle_.erase(records_[rec + kHandle], rec);
        garbage_ += record_words(rec);
        const uint32_t moved = by_pos_.back();
        by_pos_.pop_back();
        // False when the removed entry was the last one; then nothing has to move.
        if (p < by_pos_.size()) {
            by_pos_[p] = moved;
            records_[moved + kPos] = p;
        }
        // Removed records stay in place until they exceed 256 words and half of the storage, which
        // spreads the cost of rewriting over many removals.
        if (garbage_ > 256 && garbage_ * 2 > records_.size()) compact();
    }

    // The first entry in table order that matches, or -1. Keys are unique in
    // a table, so the entry after the last match, when it matches, is the
    // answer; that makes look-ups in table order cheap.
    int32_t find(const Key& k, Entry* found) {
        const uint32_t want = match_key(k.code);
        int64_t best = -1;
        // next_ is only a guess: removals may have put another entry there or shortened the table,
        // so both the bound and the key are checked. After a match at position 7, a request for
        // the entry at 8 is answered without probing the map.
        if (next_ < by_pos_.size() && matches(by_pos_[next_], k, want)) {
            best = next_;
        } else {
            by_code_.for_each(want, [&](uint32_t rec) {
                const uint32_t pos = records_[rec + kPos];
                // The map yields records in no useful order, so the lowest position is kept to
                // give the same answer as a walk from the front.
                if ((best < 0 || pos < best) && matches(rec, k, want)) best = pos;
            });
        }
        if (best < 0) return -1;
        next_ = static_cast<uint32_t>(best) + 1;
        if (found != nullptr) *found = entry_at(static_cast<int32_t>(best));
        return static_cast<int32_t>(best);
    }

  private:
    // A record: handle, code, table position, numeric key, key length, then
    // the key bytes of a child with key bytes, padded to whole words.
    enum : uint32_t { kHandle, kCode, kPos, kNumeric, kLength, kRecordWords };

    uint32_t record_words(uint32_t rec) const {
        return kRecordWords + (records_[rec + kLength] + 3) / 4;
    }

    bool matches(uint32_t rec, const Key& k, uint32_t want) const {
        const uint32_t* r = &records_[rec];
        if (match_key(r[kCode]) != want) return false;
        // For attributes and plain numeric keys an equal code settles the match. Only hashed codes
        // can collide and need the numeric key, length and bytes compared.
        if (!is_hashed_code(want)) return true;
        return r[kNumeric] == k.numeric && r[kLength] == static_cast<uint32_t>(k.length) &&
               std::memcmp(r + kRecordWords, k.bytes, static_cast<size_t>(k.length)) == 0;
    }

    // Rewrites the records in table order without the removed ones.
    void compact() {
        std::vector<uint32_t> packed;
        packed.reserve(records_.size() - garbage_);
        // Both maps hold record offsets, all of which change here, so they are rebuilt from
        // nothing. Table positions do not change, so the position stored in each record remains
        // right.
        by_code_ = ProbeMap();
        by_handle_ = ProbeMap();
        for (uint32_t& rec : by_pos_) {
            const uint32_t at = static_cast<uint32_t>(packed.size());
            packed.insert(packed.end(), records_.begin() + rec,
                          records_.begin() + rec + record_words(rec));
            rec = at;
            by_code_.insert(match_key(packed[at + kCode]), at);
            by_handle_.insert(packed[at + kHandle], at);
        }
        records_.swap(packed);
        garbage_ = 0;
    }

    std::vector<uint32_t> records_;
    std::vector<uint32_t> by_pos_;  // record of each table position
    ProbeMap by_code_;              // look-up code to record
    ProbeMap by_handle_;            // handle to record
    size_t garbage_ = 0;            // words of removed records
    uint32_t next_ = 0;             // position after the last match
};

// ---------------------------------------------------------------------------
// Module state.

// A cached node header: the working copy while the node is cached.
struct Slot {
    NodeHeader header;
    dbnode handle;  // 0 when empty
    // Number of live Pins on the slot; while it is not 0 the slot can't be reused, so references
    // to its header stay valid.
    int pins;
    bool dirty;
};

bool g_started = false;
Slot* g_slots = nullptr;
int g_cursor = 0;
uint8_t* g_scratch = nullptr;  // a candidate's header and key
Entry* g_batch = nullptr;      // table entries read in batches
// The list is kept between deletions and keeps the size it has reached.
vaddr g_work = 0;              // deletion work list
int32_t g_work_capacity = 0;
dbnode g_root = 0;
vaddr g_iter_attr_block = 0;  // attribute last met by db_iter_next_entry
int g_iter_attr_length = 0;

int g_index_threshold = kIndexDefaultThreshold;
std::unordered_map<dbnode, std::unique_ptr<ChildIndex>> g_indexes;
// Sum of the sizes of all indexes, held against kIndexBudget when a new one is to be built.
int64_t g_index_entries = 0;

// ---------------------------------------------------------------------------
// Header cache.

Slot* slot_of(dbnode handle) {
    for (int i = 0; i < kDbCacheSlots; ++i) {
        if (g_slots[i].handle == handle) return &g_slots[i];
    }
    return nullptr;
}

// Returns the slot holding the node's header with one more pin on it, loading the header first if
// needed. Slots are reused in turn from g_cursor, passing over pinned ones; if all are pinned it
// ends in an internal error.
Slot& cache_load(dbnode handle) {
    if (!g_started) NUX_INTERNAL();
    // This comes before slot_of because handle 0 marks an empty slot there and would match one.
    if (handle < kVirtReserved + 4 || handle > kVirtSpaceLimit - kDbHeaderSize) NUX_INTERNAL();
    if (Slot* s = slot_of(handle)) {
        ++s->pins;
        return *s;
    }
    int i = g_cursor;
    for (int tried = 0; g_slots[i].pins != 0; i = (i + 1) % kDbCacheSlots) {
        if (++tried == kDbCacheSlots) NUX_INTERNAL();
    }
    Slot& s = g_slots[i];
    // The slot's copy is newer than the virtual space while dirty, so it must be written before
    // the slot is reused.
    if (s.handle != 0 && s.dirty) virt_write(&s.header, s.handle, kDbHeaderSize);
    s.handle = 0;
    s.dirty = false;
    virt_read(&s.header, handle, kDbHeaderSize);
    // A deleted node has its tag set to 0, so a stale handle is caught here as long as its memory
    // has not been reused. The slot is still marked empty at this point and takes the handle only
    // after the check.
    if (s.header.tag != kDbNodeTag) NUX_INTERNAL();
    s.handle = handle;
    s.pins = 1;
    g_cursor = (i + 1) % kDbCacheSlots;
    return s;
}

// Forgets a node's cached header without writing it back.
void cache_drop(dbnode handle) {
    // A pinned node must not be dropped, as its Pin would go on using a slot that may be given to
    // another node.
    if (Slot* s = slot_of(handle)) {
        if (s->pins != 0) NUX_INTERNAL();
        s->handle = 0;
        s->dirty = false;
    }
}

// A node loaded into the header cache and pinned there while this lives.
class Pin {
  public:
    explicit Pin(dbnode handle) : slot_(&cache_load(handle)), handle_(handle) {}
    ~Pin() { --slot_->pins; }
    // A copy would release the same pin twice.
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    const NodeHeader& hdr() const { return slot_->header; }
    // Marks the slot dirty at once, so changes made later through the returned reference are
    // written back when the slot is reused.
    NodeHeader& edit() {
        slot_->dirty = true;
        return slot_->header;
    }
    dbnode handle() const { return handle_; }

  private:
    Slot* slot_;
    dbnode handle_;
};

// ---------------------------------------------------------------------------
// Child tables.

Entry entry_get(const NodeHeader& h, int32_t pos) {
    // The position is not checked; callers pass one below the count.
    if (h.capacity == kDbInlineEntries) return h.inline_entries[pos];
    Entry e;
    virt_read(&e, h.table + pos * 8, 8);
    return e;
}

void entry_put(Pin& node, int32_t pos, const Entry& e) {
    NodeHeader& h = node.edit();
    if (h.capacity == kDbInlineEntries) {
        h.inline_entries[pos] = e;
    } else {
        virt_write(&e, h.table + pos * 8, 8);
    }
}

// Calls f(position, entry) for the entries in table order, reading external
// tables in batches, until f returns true; returns that position or -1.
template <class F>
int32_t walk(const NodeHeader& h, F&& f) {
    // External entries are handed over from the shared g_batch, so f must not start another walk
    // of an external table. It may use g_scratch, as the key comparison does.
    if (h.capacity == kDbInlineEntries) {
        for (int32_t i = 0; i < h.count; ++i) {
            if (f(i, h.inline_entries[i])) return i;
        }
        return -1;
    }
    for (int32_t base = 0; base < h.count; base += kBatchEntries) {
        const int32_t n = std::min(kBatchEntries, h.count - base);
        virt_read(g_batch, h.table + base * 8, n * 8);
        for (int32_t k = 0; k < n; ++k) {
            if (f(base + k, g_batch[k])) return base + k;
        }
    }
    return -1;
}

ChildIndex* existing_index(const Pin& node) {
    // Indexes are built at the threshold but kept down to half of it. With the default of 64 one
    // appears at 64 entries and goes below 32, so a table hovering around 64 does not rebuild it
    // again and again.
    if (g_index_threshold <= 0 || node.hdr().count < g_index_threshold / 2) return nullptr;
    const auto it = g_indexes.find(node.handle());
    return it == g_indexes.end() ? nullptr : it->second.get();
}

void drop_index(dbnode handle) {
    if (g_indexes.empty()) return;
    const auto it = g_indexes.find(handle);
    if (it == g_indexes.end()) return;
    // Must follow any change to g_index_entries for a single entry, since the size subtracted here
    // is the index's present one.
    g_index_entries -= it->second->size();
    g_indexes.erase(it);
}

// The node's index, built from its table when the table is large enough.
ChildIndex* index_for(const Pin& node) {
    if (ChildIndex* idx = existing_index(node)) return idx;
    const NodeHeader& h = node.hdr();
    if (g_index_threshold <= 0 || h.count < g_index_threshold) return nullptr;
    // Beyond the budget of 1,048,576 entries no further index is built, and the table is simply
    // walked.
    if (g_index_entries + h.count > kIndexBudget) return nullptr;
    auto idx = std::make_unique<ChildIndex>();
    walk(h, [&](int32_t, const Entry& e) {
        if (!is_hashed_code(e.code)) {
            idx->append(e, nullptr);
            return false;
        }
        // Keys never change while a node lives, so the stored copy is current.
        NodeHeader child;
        // Read past the header cache, which would otherwise be flushed by a large table. This is
        // sound because create_node writes the tag, key length and numeric key straight to the
        // virtual space.
        virt_read(&child, e.handle, kDbHeaderSize);
        if (child.tag != kDbNodeTag) NUX_INTERNAL();
        virt_read(g_scratch, e.handle + kDbHeaderSize, child.key_length);
        const Key key{child.numeric_key, g_scratch, child.key_length, e.code};
        idx->append(e, &key);
        return false;
    });
    g_index_entries += idx->size();
    ChildIndex* raw = idx.get();
    g_indexes.emplace(node.handle(), std::move(idx));
    return raw;
}

// Compares a candidate child's key with the wanted one.
bool candidate_matches(dbnode candidate, const Key& k) {
    Pin c(candidate);
    const NodeHeader& h = c.hdr();
    // The cheap header fields are compared first, so the key bytes are read only when the numeric
    // key and length already agree.
    if (h.numeric_key != k.numeric || h.key_length != k.length) return false;
    if (k.length == 0) return true;
    virt_read(g_scratch, candidate + kDbHeaderSize, k.length);
    return std::memcmp(g_scratch, k.bytes, static_cast<size_t>(k.length)) == 0;
}

// The position of the first entry in table order that matches the key, or -1.
int32_t lookup(const Pin& node, const Key& k, Entry* found) {
    // Both ways return the same position; the index only saves reads.
    if (ChildIndex* idx = index_for(node)) return idx->find(k, found);
    const uint32_t want = match_key(k.code);
    const int32_t pos = walk(node.hdr(), [&](int32_t, const Entry& e) {
        if (match_key(e.code) != want) return false;
        if (!is_hashed_code(want)) return true;
        return candidate_matches(e.handle, k);
    });
    if (pos >= 0 && found != nullptr) *found = entry_get(node.hdr(), pos);
    return pos;
}

// Appends an entry, growing the table: inline 3, then 8, then 2c + 1.
// `key` is given for children with key bytes (the index keeps a copy).
void append_entry(Pin& node, const Entry& e, const Key* key) {
    NodeHeader& h = node.edit();
    if (h.count == h.capacity) {
        if (h.capacity == kDbInlineEntries) {
            const vaddr table = virt_alloc(kFirstTableCapacity * 8);
            // The three inline entries are copied out before the capacity changes, because from
            // then on entry_get and entry_put go to the external table. Growth runs 3, 8, 17, 35.
            virt_write(h.inline_entries, table, kDbInlineEntries * 8);
            h.table = table;
            h.capacity = kFirstTableCapacity;
        } else {
            const int32_t capacity = h.capacity * 2 + 1;
            h.table = virt_realloc(h.table, capacity * 8);
            h.capacity = capacity;
        }
    }
    entry_put(node, h.count, e);
    ++h.count;
    if (is_node_code(e.code)) ++h.node_count;
    // Comes after the count is raised. An index that exists must receive every new entry, or its
    // positions would drift from the table.
    if (ChildIndex* idx = existing_index(node)) {
        idx->append(e, key);
        ++g_index_entries;
    }
}

// Removes the entry of `handle`; the last entry moves into its place.
Entry remove_entry(Pin& node, dbnode handle) {
    ChildIndex* idx = index_for(node);
    const int32_t pos =
        idx != nullptr
            ? idx->position_of(handle)
            : walk(node.hdr(), [&](int32_t, const Entry& e) { return e.handle == handle; });
    if (pos < 0) NUX_INTERNAL();
    NodeHeader& h = node.edit();
    // Taken before the last entry is written over this position.
    const Entry removed = idx != nullptr ? idx->entry_at(pos) : entry_get(h, pos);
    const int32_t last = h.count - 1;
    if (pos != last)
        entry_put(node, pos, idx != nullptr ? idx->entry_at(last) : entry_get(h, last));
    // Of five entries, removing position 1 puts the entry from 4 there and leaves a count of 4.
    // The order of the table is therefore not kept, and the external storage is not shrunk.
    --h.count;
    if (is_node_code(removed.code)) --h.node_count;
    if (idx != nullptr) {
        idx->remove_at(pos);
        --g_index_entries;
        // Last step, since it may destroy the index that idx points to.
        if (h.count < g_index_threshold / 2) drop_index(node.handle());
    }
    return removed;
}

// Builds header and key in g_scratch and writes them in one go to the virtual space, bypassing the
// cache. The node is not yet in its parent's table; db_add appends it.
dbnode create_node(dbnode parent, const Key& k) {
    const dbnode node = virt_alloc(kDbHeaderSize + k.length);
    NodeHeader h{};
    h.tag = kDbNodeTag;
    h.key_length = static_cast<uint16_t>(k.length);
    h.numeric_key = k.numeric;
    h.capacity = kDbInlineEntries;
    // No iteration is open until db_iter_start sets the cursor to 0.
    h.cursor = -1;
    h.parent = parent;
    std::memcpy(g_scratch, &h, kDbHeaderSize);
    if (k.length > 0)
        std::memcpy(g_scratch + kDbHeaderSize, k.bytes, static_cast<size_t>(k.length));
    virt_write(g_scratch, node, kDbHeaderSize + k.length);
    return node;
}

void forget_iter_attr(vaddr block) {
    // Called before an attribute block is freed, so that db_iter_attr answers -2 instead of
    // reading released memory.
    if (block == g_iter_attr_block) g_iter_attr_block = 0;
}

// With no buffer it only reports the length. Otherwise *length brings in the room and takes back
// the true length, even when the room is too small; then nothing is copied and the result is -1.
// Room 4 for a 9-byte attribute gives -1 and 9.
int read_attr(vaddr block, int attr_len, void* buffer, int* length) {
    if (buffer == nullptr) {
        if (length != nullptr) *length = attr_len;
        return 0;
    }
    if (length == nullptr) NUX_INTERNAL();
    const int room = *length;
    *length = attr_len;
    if (room < attr_len) return -1;
    virt_read(buffer, block, attr_len);
    return 0;
}

void work_put(int32_t i, dbnode handle) {
    // db_delete fills the list one index at a time, so a single doubling is enough: index 16 finds
    // a capacity of 16 and raises it to 32.
    if (i >= g_work_capacity) {
        g_work = virt_realloc(g_work, g_work_capacity * 2 * 4);
        g_work_capacity *= 2;
    }
    virt_write(&handle, g_work + i * 4, 4);
}

dbnode work_get(int32_t i) {
    dbnode handle;
    virt_read(&handle, g_work + i * 4, 4);
    return handle;
}

// Points every child node in the node's table to the node.
void reparent_children(dbnode node) {
    // The children's headers are changed through the cache, where a dirty copy may already be the
    // current one.
    Pin p(node);
    walk(p.hdr(), [&](int32_t, const Entry& e) {
        if (is_node_code(e.code)) {
            Pin child(e.handle);
            child.edit().parent = node;
        }
        return false;
    });
}

}  // namespace

dbnode db_root() {
    return g_root;
}

// Returns 1 with the existing child if the key is present, otherwise 0 with a new one. Looking up
// first is what keeps keys unique within a table, which the index relies on.
int db_add(dbnode parent, uint32_t numeric_key, const void* key, int key_length, dbnode* result) {
    const Key k = make_key(numeric_key, key, key_length);
    Pin p(parent);
    Entry found;
    if (lookup(p, k, &found) >= 0) {
        if (result != nullptr) *result = found.handle;
        return 1;
    }
    const dbnode child = create_node(parent, k);
    append_entry(p, Entry{child, k.code}, &k);
    // Adding a child ends an open iteration of the parent; db_iter_start must be called before the
    // next step.
    p.edit().cursor = -1;
    if (result != nullptr) *result = child;
    return 0;
}

dbnode db_find(dbnode parent, uint32_t numeric_key, const void* key, int key_length) {
    const Key k = make_key(numeric_key, key, key_length);
    Pin p(parent);
    Entry found;
    // 0 means not found; no node has that handle.
    return lookup(p, k, &found) >= 0 ? found.handle : 0;
}

void db_iter_start(dbnode node) {
    Pin p(node);
    p.edit().cursor = 0;
}

// Returns the next child and skips attributes, then 0 at the end. The end closes the iteration, so
// one more call without db_iter_start is an internal error.
dbnode db_iter_next(dbnode node) {
    Pin p(node);
    NodeHeader& h = p.edit();
    if (h.cursor < 0) NUX_INTERNAL();
    while (h.cursor < h.count) {
        const Entry e = entry_get(h, h.cursor++);
        if (is_node_code(e.code)) return e.handle;
    }
    h.cursor = -1;
    return 0;
}

// Returns 1 for a child and 0 for an attribute. The end also returns 1, with *child set to 0, so a
// caller needs the child pointer to recognise it.
int db_iter_next_entry(dbnode node, dbnode* child, int* attr_number) {
    Pin p(node);
    NodeHeader& h = p.edit();
    if (h.cursor < 0) NUX_INTERNAL();
    if (h.cursor >= h.count) {
        h.cursor = -1;
        if (child != nullptr) *child = 0;
        return 1;
    }
    const Entry e = entry_get(h, h.cursor++);
    if (is_node_code(e.code)) {
        if (child != nullptr) *child = e.handle;
        return 1;
    }
    if (attr_number != nullptr) *attr_number = attr_number_of(e.code);
    // Remembered so that db_iter_attr can fetch the data without another look-up.
    g_iter_attr_block = e.handle;
    g_iter_attr_length = attr_length(e.code);
    return 0;
}

int db_iter_attr(void* buffer, int* length) {
    if (g_iter_attr_block == 0) return -2;
    return read_attr(g_iter_attr_block, g_iter_attr_length, buffer, length);
}

int db_info(dbnode node, uint32_t* numeric_key, void* key_buffer, int* key_length, int* node_count,
            dbnode* parent) {
    Pin p(node);
    const NodeHeader& h = p.hdr();
    if (numeric_key != nullptr) *numeric_key = h.numeric_key;
    if (node_count != nullptr) *node_count = h.node_count;
    if (parent != nullptr) *parent = h.parent;
    int result = 0;
    if (key_buffer != nullptr) {
        if (key_length == nullptr) NUX_INTERNAL();
        // *key_length is the room on entry and the true key length on return. On -1 the buffer is
        // untouched, but the other results are filled in.
        if (*key_length < h.key_length) {
            result = -1;
        } else if (h.key_length > 0) {
            virt_read(key_buffer, node + kDbHeaderSize, h.key_length);
        }
    }
    if (key_length != nullptr) *key_length = h.key_length;
    return result;
}

// Stores, replaces or removes an attribute. Length -1 takes data as a C string with its
// terminating zero, so "abc" stores 4 bytes; no data or length 0 removes the attribute.
void db_set_attr(dbnode node, int number, const void* data, int length) {
    if (length == -1 && data != nullptr) {
        length = static_cast<int>(std::strlen(static_cast<const char*>(data))) + 1;
    }
    if (data == nullptr || length == -1) length = 0;
    const Key k = make_attr_key(number, length);
    Pin p(node);
    Entry old;
    const bool exists = lookup(p, k, &old) >= 0;
    // Equal length means an equal code, so the bytes are replaced in the same block and the table
    // is left alone. Any other length frees the old block and appends a new entry at the end of
    // the table.
    if (exists && length > 0 && attr_length(old.code) == length) {
        virt_write(data, old.handle, length);
        return;
    }
    if (exists) {
        remove_entry(p, old.handle);
        forget_iter_attr(old.handle);
        virt_free(old.handle);
    }
    if (length == 0) return;
    const vaddr block = virt_alloc(length);
    virt_write(data, block, length);
    append_entry(p, Entry{block, k.code}, nullptr);
}

int db_get_attr(dbnode node, int number, void* buffer, int* length) {
    // The length of 0 doesn't matter, because attributes are matched by number alone.
    const Key k = make_attr_key(number, 0);
    Pin p(node);
    Entry e;
    if (lookup(p, k, &e) < 0) return -2;
    return read_attr(e.handle, attr_length(e.code), buffer, length);
}

void db_delete(dbnode node) {
    // The root has no parent table to be removed from and lives until db_done.
    if (node == g_root) NUX_INTERNAL();
    dbnode parent;
    {
        Pin p(node);
        parent = p.hdr().parent;
    }
    if (parent == 0) NUX_INTERNAL();

    // Collect the subtree breadth-first, freeing attribute data on the way.
    int32_t n = 0;
    work_put(n++, node);
    // n grows while the loop runs, as the walk appends the children it finds. The loop ends when
    // the last listed node adds none, and the list then holds the whole subtree, parents before
    // children.
    for (int32_t i = 0; i < n; ++i) {
        Pin p(work_get(i));
        walk(p.hdr(), [&](int32_t, const Entry& e) {
            if (is_node_code(e.code)) {
                work_put(n++, e.handle);
            } else {
                forget_iter_attr(e.handle);
                virt_free(e.handle);
            }
            return false;
        });
    }

    {
        Pin p(parent);
        // Done while the node's tag is still valid: remove_entry may build an index for the
        // parent, which reads every child with key bytes and insists on that tag.
        remove_entry(p, node);
    }

    for (int32_t i = 0; i < n; ++i) {
        const dbnode h = work_get(i);
        NodeHeader header;
        // A cached header may hold a table address or capacity not yet written back, so the cached
        // copy is preferred. Reading the others directly avoids loading nodes that are about to
        // go.
        if (const Slot* s = slot_of(h)) {
            header = s->header;
        } else {
            virt_read(&header, h, kDbHeaderSize);
        }
        if (header.capacity != kDbInlineEntries) virt_free(header.table);
        // The cached copy is dropped first; a dirty one written back later would overwrite memory
        // that may belong to something else. No Pin on the node may be left by now, which is why
        // the earlier ones end with their blocks.
        cache_drop(h);
        // An index left under this handle would answer for a later node placed at the same
        // address.
        drop_index(h);
        const uint16_t dead = 0;
        virt_write(&dead, h, sizeof dead);
        virt_free(h);
    }
}

// Exchanges the contents of two nodes, meaning their tables and values. Keys, parents and cursors
// stay, so both nodes keep their own place in the tree.
void db_swap(dbnode a, dbnode b) {
    {
        Pin pa(a);
        Pin pb(b);
        if (a == b) return;
        NodeHeader& x = pa.edit();
        NodeHeader& y = pb.edit();
        std::swap(x.count, y.count);
        std::swap(x.capacity, y.capacity);
        std::swap(x.table, y.table);
        std::swap(x.inline_entries, y.inline_entries);
        std::swap(x.node_count, y.node_count);
        std::swap(x.value, y.value);
    }
    // An index describes a table, so it follows the table to the other node. The total of indexed
    // entries is unchanged.
    if (!g_indexes.empty()) {
        auto ia = g_indexes.find(a);
        auto ib = g_indexes.find(b);
        if (ia != g_indexes.end() && ib != g_indexes.end()) {
            std::swap(ia->second, ib->second);
        } else if (ia != g_indexes.end()) {
            // Taken out before the erase, which would otherwise destroy the index.
            auto moved = std::move(ia->second);
            g_indexes.erase(ia);
            g_indexes.emplace(b, std::move(moved));
        } else if (ib != g_indexes.end()) {
            auto moved = std::move(ib->second);
            g_indexes.erase(ib);
            g_indexes.emplace(a, std::move(moved));
        }
    }
    // The children moved with the tables but still name their former parent, which db_delete would
    // use to find the table to clean.
    reparent_children(a);
    reparent_children(b);
}

void db_set_value(dbnode node, uint32_t value) {
    Pin p(node);
    p.edit().value = value;
}

uint32_t db_get_value(dbnode node) {
    Pin p(node);
    return p.hdr().value;
}

DbTableInfo db_table_info(dbnode node) {
    Pin p(node);
    const NodeHeader& h = p.hdr();
    // Reports table address 0 for an inline table.
    return DbTableInfo{h.count, h.capacity, h.capacity == kDbInlineEntries ? 0 : h.table,
                       h.node_count};
}

// Sets the table size at which indexes are built and returns the former one; 0 or less turns them
// off. Existing indexes are discarded, and later look-ups rebuild them under the new limit.
int db_index_threshold(int entries) {
    const int previous = g_index_threshold;
    g_index_threshold = entries;
    g_indexes.clear();
    g_index_entries = 0;
    return previous;
}

int db_init() {
    MODULE_ENTER(g_started);
    g_slots = static_cast<Slot*>(bmem_alloc(sizeof(Slot) * kDbCacheSlots));
    g_scratch = static_cast<uint8_t*>(bmem_alloc(kBufferBytes));
    g_batch = static_cast<Entry*>(bmem_alloc(kBufferBytes));
    if (g_slots == nullptr || g_scratch == nullptr || g_batch == nullptr) {
        // bmem_free ignores a null pointer, so whichever allocations succeeded are released
        // without separate checks.
        bmem_free(g_slots);
        bmem_free(g_scratch);
        bmem_free(g_batch);
        g_slots = nullptr;
        g_scratch = nullptr;
        g_batch = nullptr;
        // With the flag off, cache_load rejects any handle and db_done returns at once.
        g_started = false;
        return -1;
    }
    // Zeroing makes every slot empty, unpinned and clean.
    std::memset(static_cast<void*>(g_slots), 0, sizeof(Slot) * kDbCacheSlots);
    g_cursor = 0;
    g_iter_attr_block = 0;
    g_work = virt_alloc(kWorkInitial * 4);
    g_work_capacity = kWorkInitial;
    // Needs g_scratch, so it follows the buffer allocation. The root has key 0 and parent 0.
    g_root = create_node(0, make_key(0, nullptr, 0));
    return 0;
}

int db_done() {
    if (!g_started) return 0;
    virt_free(g_work);
    virt_free(g_root);
    // Cached headers are discarded here without being written back.
    bmem_free(g_slots);
    bmem_free(g_scratch);
    bmem_free(g_batch);
    g_slots = nullptr;
    g_scratch = nullptr;
    g_batch = nullptr;
    g_work = 0;
    g_work_capacity = 0;
    g_root = 0;
    g_iter_attr_block = 0;
    g_indexes.clear();
    g_index_entries = 0;
    g_started = false;
    return 0;
}
