/*
 * Caches pages of a backing stream in equal slots of a second stream, the store, and keeps the
 * bookkeeping in heap memory. transfer cuts each request at page borders and asks obtain for the
 * slot of each page; obtain finds it by hash or loads it, evicting the least recently used page
 * when the limit is reached. Written pages are only marked dirty and reach the backing stream on
 * eviction. Occupied slots always are 0 to in_use_ - 1, so discarding and lowering the limit fill
 * gaps from the end.
 */
#include "stream/page_cache.h"

#include <algorithm>
#include <cstring>

#include "runtime/errors.h"
#include "stream/stream.h"

namespace {

constexpr uint16_t kCacheTag = 0x4353;  // "SC"

// The links are slot numbers, with -1 ending a list. An occupied slot is in both the use list and
// one hash chain; a free slot has page -1 and is in neither.
struct PageSlot {
    int32_t page;      // address of the page in the backing stream
    int32_t use_prev;  // toward the most recent
    int32_t use_next;  // toward the least recent
    int32_t hash_prev;
    int32_t hash_next;
    int32_t dirty;
};

class PageCache final : public Stream {
  public:
    PageCache(Stream* backing, Stream* store, int32_t page_size, int32_t slots, bool fresh)
        : backing_(backing),
          store_(store),
          page_size_(page_size),
          capacity_(slots),
          limit_(slots),
          fresh_backing_(fresh) {
        // Gives the largest power of two below `slots`, at least 1: 10 slots get 8 chains, 8 slots
        // get 4. hash() masks with hash_size_ - 1, which requires a power of two.
        hash_size_ = 1;
        while (hash_size_ * 2 < slots) hash_size_ *= 2;
        table_ = static_cast<PageSlot*>(bmem_alloc_or_fail(sizeof(PageSlot) * slots));
        for (int32_t k = 0; k < slots; ++k) table_[k] = PageSlot{-1, -1, -1, -1, -1, 0};
        heads_ = static_cast<int32_t*>(bmem_alloc_or_fail(sizeof(int32_t) * hash_size_));
        std::fill(heads_, heads_ + hash_size_, -1);
        buffer_ = static_cast<char*>(bmem_alloc_or_fail(page_size));
    }

    int32_t op_read(void* buffer, int32_t count) override {
        return transfer(static_cast<char*>(buffer), count, false);
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        return transfer(static_cast<char*>(const_cast<void*>(buffer)), count, true);
    }
    int32_t op_seek(int32_t position) override {
        position_ = position;
        return 0;
    }
    int32_t op_tell(int32_t* position) override {
        *position = position_;
        return 0;
    }
    // Releases only the cache's own memory. Dirty pages are not written back and neither stream is
    // closed here; a caller who needs the data in the backing stream sets the limit to 0 first.
    int32_t op_close() override {
        tag_ = 0;
        bmem_free(table_);
        bmem_free(heads_);
        bmem_free(buffer_);
        return 0;
    }
    int32_t op_discard(int32_t count) override;

    void set_limit(int32_t slots);
    bool is_cache() const { return tag_ == kCacheTag; }
    int32_t in_use() const { return in_use_; }
    const PageSlot& slot(int32_t k) const { return table_[k]; }

  private:
    int32_t transfer(char* bytes, int32_t count, bool write);
    // Mixes several bytes of the address, because the low bits of page addresses are all zero. For
    // page 0x3000 the sum is 48 + 0 + 3 + 0 = 51, which is chain 3 of 8.
    int32_t hash(int32_t page) const {
        const uint32_t a = static_cast<uint32_t>(page);
        const uint32_t h = ((a >> 8) & 255) + ((a >> 16) & 255) + ((a >> 12) & 255) + (a & 255);
        return static_cast<int32_t>(h & static_cast<uint32_t>(hash_size_ - 1));
    }
    int32_t find(int32_t page) const;
    int32_t obtain(int32_t page);
    void evict(int32_t k);
    void move_slot(int32_t from, int32_t to);
    void use_unlink(int32_t k);
    void use_push_front(int32_t k);
    void hash_unlink(int32_t k);
    void hash_push_front(int32_t k);
    void store_seek(int32_t k, int32_t offset) { strm_seek(store_, k * page_size_ + offset, 0); }

    uint16_t tag_ = kCacheTag;
    Stream* backing_;
    Stream* store_;
    int32_t position_ = 0;
    int32_t page_size_;
    // The number of slots allocated for; limit_ can move between 0 and this.
    int32_t capacity_;
    int32_t limit_;
    int32_t in_use_ = 0;
    PageSlot* table_ = nullptr;
    int32_t hash_size_;
    int32_t* heads_ = nullptr;
    int32_t most_recent_ = -1;
    int32_t least_recent_ = -1;
    bool fresh_backing_;
    bool backing_written_ = false;
    // One page of scratch space shared by obtain, evict and move_slot, so its contents do not
    // survive a call to any of them.
    char* buffer_ = nullptr;
};

int32_t PageCache::transfer(char* bytes, int32_t count, bool write) {
    // Without slots the cache is a plain pass-through. This also keeps obtain from looking for a
    // page to evict when there is none.
    if (limit_ == 0) {
        strm_seek(backing_, position_, 0);
        if (write) {
            strm_write(backing_, bytes, count, 0);
        } else {
            strm_read(backing_, bytes, count, 0);
        }
        position_ += count;
        return count;
    }
    int32_t remaining = count;
    while (remaining > 0) {
        // The page size is a power of two, so the mask gives the offset within the page. With
        // pages of 4096, 8000 bytes at position 5000 go in pieces of 3192, 4096 and 712.
        const int32_t offset = position_ & (page_size_ - 1);
        const int32_t piece = std::min(page_size_ - offset, remaining);
        const int32_t k = obtain(position_ - offset);
        // Has to follow obtain, which moves the store's position whenever it loads or evicts a
        // page.
        store_seek(k, offset);
        if (write) {
            strm_write(store_, bytes, piece, 0);
            table_[k].dirty = 1;
        } else {
            strm_read(store_, bytes, piece, STRM_EXACT);
        }
        bytes += piece;
        position_ += piece;
        remaining -= piece;
    }
    return count;
}

int32_t PageCache::find(int32_t page) const {
    for (int32_t k = heads_[hash(page)]; k != -1; k = table_[k].hash_next) {
        if (table_[k].page == page) return k;
    }
    return -1;
}

int32_t PageCache::obtain(int32_t page) {
    int32_t k = find(page);
    if (k != -1) {
        // A hit moves the page to the front of the use list, which is what keeps the back of the
        // list the right one to evict.
        if (most_recent_ != k) {
            use_unlink(k);
            use_push_front(k);
        }
        return k;
    }
    if (in_use_ < limit_) {
        // The next free slot is known without a search because the occupied ones have no gaps.
        k = in_use_++;
    } else {
        k = least_recent_;
        // in_use_ stays as it is, since the slot is filled again at once.
        evict(k);
    }
    // With a fresh backing stream there is nothing worth loading until evict has written a page
    // back. The slot then keeps whatever bytes the store held, so such a page has meaning only
    // where it has been written.
    if (!fresh_backing_ || backing_written_) {
        strm_seek(backing_, page, 0);
        const int32_t got = strm_read(backing_, buffer_, page_size_, 0);
        // Past the end of the backing stream the page reads as zeros.
        if (got < page_size_) memset(buffer_ + got, 0, page_size_ - got);
        store_seek(k, 0);
        strm_write(store_, buffer_, page_size_, 0);
    }
    table_[k].page = page;
    table_[k].dirty = 0;
    // The hash chain is chosen by the slot's page, so the page must be set before the slot is
    // linked.
    use_push_front(k);
    hash_push_front(k);
    return k;
}

// Leaves the slot free but in_use_ unchanged: the caller either refills the slot or lowers the
// count and closes the gap.
void PageCache::evict(int32_t k) {
    PageSlot& s = table_[k];
    if (s.dirty) {
        store_seek(k, 0);
        strm_read(store_, buffer_, page_size_, STRM_EXACT);
        strm_seek(backing_, s.page, 0);
        strm_write(backing_, buffer_, page_size_, 0);
        // From now on a missing page may have data in the backing stream, so obtain must load even
        // if that stream started fresh.
        backing_written_ = true;
        s.dirty = 0;
    }
    use_unlink(k);
    hash_unlink(k);
    // Cleared only after hash_unlink, which needs the page to find the head of its chain.
    s.page = -1;
}

// Moves occupied slot `from` into the free slot `to`, page contents included.
void PageCache::move_slot(int32_t from, int32_t to) {
    store_seek(from, 0);
    strm_read(store_, buffer_, page_size_, STRM_EXACT);
    store_seek(to, 0);
    strm_write(store_, buffer_, page_size_, 0);
    PageSlot& s = table_[to];
    // The copy brings the links along, but the neighbours and list heads still name `from` and are
    // redirected one by one below.
    s = table_[from];
    if (s.use_prev != -1) table_[s.use_prev].use_next = to;
    if (s.use_next != -1) table_[s.use_next].use_prev = to;
    if (most_recent_ == from) most_recent_ = to;
    if (least_recent_ == from) least_recent_ = to;
    if (s.hash_prev != -1) {
        table_[s.hash_prev].hash_next = to;
    } else {
        heads_[hash(s.page)] = to;
    }
    if (s.hash_next != -1) table_[s.hash_next].hash_prev = to;
    table_[from] = PageSlot{-1, -1, -1, -1, -1, 0};
}

// A missing neighbour means the slot is at that end of the list, so the end itself moves on;
// removing the sole slot leaves both ends at -1.
void PageCache::use_unlink(int32_t k) {
    PageSlot& s = table_[k];
    if (s.use_prev != -1) {
        table_[s.use_prev].use_next = s.use_next;
    } else {
        most_recent_ = s.use_next;
    }
    if (s.use_next != -1) {
        table_[s.use_next].use_prev = s.use_prev;
    } else {
        least_recent_ = s.use_prev;
    }
    s.use_prev = s.use_next = -1;
}

void PageCache::use_push_front(int32_t k) {
    PageSlot& s = table_[k];
    s.use_prev = -1;
    s.use_next = most_recent_;
    if (most_recent_ != -1) table_[most_recent_].use_prev = k;
    most_recent_ = k;
    // The first slot of an empty list is its oldest as well as its newest.
    if (least_recent_ == -1) least_recent_ = k;
}

void PageCache::hash_unlink(int32_t k) {
    PageSlot& s = table_[k];
    if (s.hash_prev != -1) {
        table_[s.hash_prev].hash_next = s.hash_next;
    } else {
        heads_[hash(s.page)] = s.hash_next;
    }
    if (s.hash_next != -1) table_[s.hash_next].hash_prev = s.hash_prev;
    s.hash_prev = s.hash_next = -1;
}

void PageCache::hash_push_front(int32_t k) {
    PageSlot& s = table_[k];
    int32_t& head = heads_[hash(s.page)];
    s.hash_prev = -1;
    s.hash_next = head;
    if (head != -1) table_[head].hash_prev = k;
    head = k;
}

int32_t PageCache::op_discard(int32_t count) {
    if (count <= 0 || in_use_ == 0) return 0;
    // Pages wholly inside [position, position + count).
    const int64_t end = static_cast<int64_t>(position_) + count;
    // Rounds up to a page start, in 64 bits so that positions near the top of the 32-bit range do
    // not overflow. With pages of 4096, discarding 10000 bytes at position 100 drops only page
    // 4096: page 0 starts too early and page 8192 ends after 10100.
    int64_t page = (static_cast<int64_t>(position_) + page_size_ - 1) & ~int64_t(page_size_ - 1);
    for (; page + page_size_ <= end && in_use_ > 0; page += page_size_) {
        const int32_t k = find(static_cast<int32_t>(page));
        if (k == -1) continue;
        // Clearing the mark first makes evict drop the contents instead of writing them back.
        table_[k].dirty = 0;
        evict(k);
        const int32_t last = --in_use_;
        // The last occupied slot fills the gap. If the freed slot was itself the last, there is
        // nothing to move.
        if (k != last) move_slot(last, k);
    }
    return 0;
}

// Lowering the limit evicts the least recently used pages and writes the dirty ones back, so a
// limit of 0 flushes the whole cache. Raising it just allows more slots to be taken.
void PageCache::set_limit(int32_t slots) {
    NUX_CHECK(slots >= 0 && slots <= capacity_);
    while (in_use_ > slots) {
        const int32_t k = least_recent_;
        evict(k);
        const int32_t last = --in_use_;
        if (k != last) move_slot(last, k);
    }
    limit_ = slots;
}

PageCache* as_cache(Stream* stream) {
    auto* cache = dynamic_cast<PageCache*>(stream);
    if (stream == nullptr || stream->tag != kStreamTag || cache == nullptr || !cache->is_cache()) {
        NUX_INTERNAL();
    }
    return cache;
}

}  // namespace

Stream* strm_cache_open(Stream* backing, Stream* store, int32_t page_size, int32_t slots,
                        bool fresh_backing) {
    NUX_CHECK(backing != nullptr && store != nullptr);
    NUX_CHECK(page_size > 0 && (page_size & (page_size - 1)) == 0);
    NUX_CHECK(slots > 0);
    return strm_new<PageCache>(StreamHeap::general, backing, store, page_size, slots,
                               fresh_backing);
}

void strm_cache_set_limit(Stream* cache, int32_t slots) {
    as_cache(cache)->set_limit(slots);
}

int32_t strm_cache_slots_in_use(Stream* cache) {
    return as_cache(cache)->in_use();
}

// A slot number is good only until the next operation on the cache, since eviction and gap filling
// can put another page there.
int32_t strm_cache_slot_page(Stream* cache, int32_t slot) {
    PageCache* c = as_cache(cache);
    return slot >= 0 && slot < c->in_use() ? c->slot(slot).page : -1;
}

bool strm_cache_slot_dirty(Stream* cache, int32_t slot) {
    PageCache* c = as_cache(cache);
    return slot >= 0 && slot < c->in_use() && c->slot(slot).dirty != 0;
}
