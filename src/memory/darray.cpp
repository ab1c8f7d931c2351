/*
 * Implements growable arrays that live in the virtual memory space, where a handle is the address
 * of a packed descriptor. Operations reach an array through load, which brings its descriptor into
 * one of a few cache slots; each slot also buffers one line of the array's bytes, and evicting a
 * slot writes both back. A chunked array keeps its bytes in smaller arrays listed in a directory
 * array, so the functions here call each other recursively and rely on pins to keep their slots.
 * darray_init must run before any of this.
 */
#include "memory/darray.h"

#include <algorithm>
#include <cstring>

#include "memory/heap.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"

namespace {

// Stored at the front of a live descriptor and cleared by darray_free, so that load can refuse a
// handle that does not lead to an array.
constexpr uint16_t kDarrayTag = 16754;

// The descriptor as kept in the cache; stored in the space as 42 packed bytes
// in field order.
struct Descriptor {
    uint16_t tag;
    int32_t element_size;
    // Elements in use; the storage may hold more than count * element_size bytes.
    int32_t count;
    int32_t capacity;   // bytes of storage, a multiple of 128
    int32_t storage;    // contiguous: the storage block
    // A value other than 0 is what marks the array as chunked; `storage` is then unused.
    int32_t directory;  // chunked: array of chunk handles
    // The chunk that chunk_handle found last, with its index below; 0 means none is remembered.
    int32_t last_chunk;
    int32_t last_index;
    int32_t spare[2];
    int32_t slot;
};

// The fields are copied one after another because the struct itself has padding after the 2-byte
// tag. The order of the words must match unpack.
void pack(const Descriptor& d, uint8_t* out) {
    std::memcpy(out, &d.tag, 2);
    const int32_t words[] = {d.element_size, d.count,      d.capacity, d.storage,  d.directory,
                             d.last_chunk,   d.last_index, d.spare[0], d.spare[1], d.slot};
    std::memcpy(out + 2, words, sizeof words);
}

void unpack(const uint8_t* in, Descriptor& d) {
    std::memcpy(&d.tag, in, 2);
    int32_t words[10];
    std::memcpy(words, in + 2, sizeof words);
    d.element_size = words[0];
    d.count = words[1];
    d.capacity = words[2];
    d.storage = words[3];
    d.directory = words[4];
    d.last_chunk = words[5];
    d.last_index = words[6];
    d.spare[0] = words[7];
    d.spare[1] = words[8];
    d.slot = words[9];
}

static_assert(2 + 10 * 4 == kDarrayDescriptorSize);

bool g_started = false;
Descriptor* g_desc = nullptr;  // nine descriptor copies (general heap)
uint8_t* g_lines = nullptr;    // nine line buffers (general heap)
// The array held by each slot; 0 marks a free slot.
darray g_handle[kDarrayCacheSlots];
// How many running operations use each slot. Operations nest, so this is a count; only a slot at 0
// may be evicted.
int g_pins[kDarrayCacheSlots];
// Byte offset within the array of the line each slot buffers, or -1 for none. There is no changed
// mark: a buffered line is written back even if it was only read.
int32_t g_line_offset[kDarrayCacheSlots];
int g_cursor = 0;

uint8_t* line(int s) {
    return g_lines + s * kDarrayLine;
}

int64_t round_up(int64_t n, int64_t unit) {
    return (n + unit - 1) / unit * unit;
}

// A byte count that the space may be able to hold; anything larger stops
// the command as an exhausted space.
int32_t space_bytes(int64_t n) {
    if (n > kVirtSpaceLimit) virt_alloc(static_cast<int32_t>(kVirtSpaceLimit));
    return static_cast<int32_t>(n);
}

void store_descriptor(darray handle, const Descriptor& d) {
    uint8_t bytes[kDarrayDescriptorSize];
    pack(d, bytes);
    virt_write(bytes, handle, kDarrayDescriptorSize);
}

// Declared early because the calls form a circle: writing back a line of a chunked array writes to
// its chunks, which loads their descriptors and may evict further slots.
void storage_write(int s, const void* source, int32_t offset, int32_t bytes);
void storage_read(int s, void* destination, int32_t offset, int32_t bytes);

void line_write_back(int s) {
    if (g_line_offset[s] < 0) return;
    const int32_t offset = g_line_offset[s];
    // The line is marked empty before the write, so that a nested cache operation finds nothing
    // left to write back for this slot.
    g_line_offset[s] = -1;
    storage_write(s, line(s), offset, kDarrayLine);
}

// Loads the descriptor of `handle` into a cache slot and pins it.
int load(darray handle) {
    if (handle <= 0) NUX_INTERNAL();
    for (int s = 0; s < kDarrayCacheSlots; ++s) {
        if (g_handle[s] == handle) {
            ++g_pins[s];
            return s;
        }
    }
    int s = g_cursor;
    // Starts at the cursor and takes the first unpinned slot. If nested operations hold them all,
    // the search ends in an internal error.
    for (int tried = 0; g_pins[s] != 0; ++tried) {
        if (tried == kDarrayCacheSlots) NUX_INTERNAL();
        s = (s + 1) % kDarrayCacheSlots;
    }
    if (g_handle[s] != 0) {
        // Without this pin a nested load could choose the very slot that is being emptied.
        ++g_pins[s];  // the write-back may load chunk descriptors
        line_write_back(s);
        --g_pins[s];
        // Stored after the line, because the write-back may have changed the remembered chunk in
        // this descriptor.
        store_descriptor(g_handle[s], g_desc[s]);
    }
    g_handle[s] = handle;
    g_pins[s] = 1;
    g_line_offset[s] = -1;
    g_cursor = (s + 1) % kDarrayCacheSlots;
    uint8_t bytes[kDarrayDescriptorSize];
    virt_read(bytes, handle, kDarrayDescriptorSize);
    unpack(bytes, g_desc[s]);
    // Catches a freed array or an address that was not an array handle.
    if (g_desc[s].tag != kDarrayTag) NUX_INTERNAL();
    g_desc[s].slot = s;
    return s;
}

// Keeps an array's descriptor pinned for the length of one operation.
class Pin {
  public:
    // While the Pin lives, the slot number and references from d() stay valid, even across calls
    // that load other arrays.
    explicit Pin(darray handle) : slot_(load(handle)) {}
    ~Pin() { --g_pins[slot_]; }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    int slot() const { return slot_; }
    Descriptor& d() const { return g_desc[slot_]; }

  private:
    int slot_;
};

// The handle of chunk j of a chunked array, remembered for the next access.
darray chunk_handle(int s, int32_t j) {
    Descriptor& d = g_desc[s];
    // Sequential access mostly stays in one chunk, so this saves a lookup in the directory array.
    if (d.last_chunk != 0 && d.last_index == j) return d.last_chunk;
    darray chunk = 0;
    darray_get(d.directory, &chunk, j);
    if (chunk == 0) NUX_INTERNAL();
    g_desc[s].last_chunk = chunk;
    g_desc[s].last_index = j;
    return chunk;
}

// Cuts a transfer at `offset` of `bytes` into pieces that each lie in one
// chunk and hands each piece (chunk, offset in it, length, bytes done) on.
template <class Piece>
void for_each_chunk_piece(int32_t offset, int32_t bytes, Piece piece) {
    int32_t done = 0;
    while (bytes > 0) {
        // A transfer of 30 bytes that starts 10 bytes before the end of a chunk becomes 10 bytes
        // there and 20 bytes at offset 0 of the next, with `done` at 0 and then 10.
        const int32_t at = offset % kDarrayChunk;
        const int32_t n = std::min(bytes, kDarrayChunk - at);
        piece(offset / kDarrayChunk, at, n, done);
        done += n;
        offset += n;
        bytes -= n;
    }
}

// Goes past this array's own line buffer, so a caller must first write back a buffered line that
// could overlap. Chunks have 1-byte elements, so a byte offset in a chunk is also its element
// index.
void storage_write(int s, const void* source, int32_t offset, int32_t bytes) {
    const Descriptor& d = g_desc[s];
    if (d.directory == 0) {
        virt_write(source, d.storage + offset, bytes);
        return;
    }
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for_each_chunk_piece(offset, bytes, [&](int32_t j, int32_t at, int32_t n, int32_t done) {
        darray_write(chunk_handle(s, j), from + done, at, n);
    });
}

void storage_read(int s, void* destination, int32_t offset, int32_t bytes) {
    const Descriptor& d = g_desc[s];
    if (d.directory == 0) {
        virt_read(destination, d.storage + offset, bytes);
        return;
    }
    uint8_t* to = static_cast<uint8_t*>(destination);
    for_each_chunk_piece(offset, bytes, [&](int32_t j, int32_t at, int32_t n, int32_t done) {
        darray_read(chunk_handle(s, j), to + done, at, n);
    });
}

int32_t line_start(int32_t offset) {
    return offset / kDarrayLine * kDarrayLine;
}

void write_bytes(int s, const void* source, int32_t offset, int32_t bytes) {
    const int32_t cached = g_line_offset[s];
    // The range lies wholly in the buffered line, so nothing goes to the space yet.
    if (cached >= 0 && cached <= offset && offset + bytes <= cached + kDarrayLine) {
        std::memcpy(line(s) + (offset - cached), source, bytes);
        return;
    }
    // Has to come before a direct write: the old line, written back later, would otherwise
    // overwrite the newer bytes.
    line_write_back(s);
    const int32_t start = line_start(offset);
    // With 128-byte lines, 4 bytes at offset 120 fit in one line and are buffered, while 4 bytes
    // at 126 touch two lines and go straight to storage. `bytes` must be above 0, which the
    // callers ensure.
    if (start == line_start(offset + bytes - 1)) {
        // The whole line is read before it is patched, since it is later written back whole.
        // Capacity is a multiple of the line size, so the read stays inside the storage.
        storage_read(s, line(s), start, kDarrayLine);
        std::memcpy(line(s) + (offset - start), source, bytes);
        g_line_offset[s] = start;
        return;
    }
    storage_write(s, source, offset, bytes);
}

void read_bytes(int s, void* destination, int32_t offset, int32_t bytes) {
    const int32_t cached = g_line_offset[s];
    if (cached >= 0 && cached <= offset && offset + bytes <= cached + kDarrayLine) {
        std::memcpy(destination, line(s) + (offset - cached), bytes);
        return;
    }
    // A direct read would otherwise miss changes that are still only in the buffer.
    line_write_back(s);
    const int32_t start = line_start(offset);
    if (start == line_start(offset + bytes - 1)) {
        storage_read(s, line(s), start, kDarrayLine);
        g_line_offset[s] = start;
        std::memcpy(destination, line(s) + (offset - start), bytes);
        return;
    }
    storage_read(s, destination, offset, bytes);
}

int32_t chunk_bytes(int32_t capacity, int32_t j) {
    // Chunks before the last are full, the last gets the remainder, and those beyond get 0: a
    // capacity of one chunk plus 128 bytes gives a full chunk, 128, then 0.
    return static_cast<int32_t>(std::clamp<int64_t>(
        static_cast<int64_t>(capacity) - int64_t{j} * kDarrayChunk, 0, kDarrayChunk));
}

int32_t chunk_total(int32_t capacity) {
    return static_cast<int32_t>(round_up(capacity, kDarrayChunk) / kDarrayChunk);
}

// Gives the array `capacity` bytes of storage, keeping the content up to the
// smaller size.
void resize(int s, int32_t capacity) {
    // The storage may move or shrink below, and a line kept past that point could be written to an
    // offset that no longer exists.
    line_write_back(s);
    Descriptor& d = g_desc[s];
    if (d.directory == 0) {
        d.storage = virt_realloc(d.storage, capacity);
        d.capacity = capacity;
        return;
    }
    const darray directory = d.directory;
    const int32_t old_chunks = darray_count(directory);
    const int32_t new_chunks = chunk_total(capacity);
    // Runs over the old and the new chunks alike: surplus ones are freed, a partly filled one is
    // brought to its new size, and missing ones are created.
    for (int32_t j = 0; j < std::max(old_chunks, new_chunks); ++j) {
        const int32_t wanted = chunk_bytes(capacity, j);
        darray chunk = 0;
        if (j < old_chunks) darray_get(directory, &chunk, j);
        if (chunk != 0) {
            if (wanted == 0) {
                darray_free(chunk);
            } else if (darray_count(chunk) != wanted) {
                darray_set_count(chunk, wanted, true);
            }
        } else if (wanted > 0) {
            chunk = darray_create(1, wanted);
            // Writing past the end of the directory lengthens it, so the new handles are appended
            // in order.
            darray_put(directory, &chunk, j);
        }
    }
    // Drops the handles of freed chunks from the directory and trims any spare room that appending
    // gave it.
    darray_set_count(directory, new_chunks, true);
    g_desc[s].capacity = capacity;
    // The remembered chunk may be one of those just freed.
    g_desc[s].last_chunk = 0;
    g_desc[s].last_index = 0;
}

int32_t creation_capacity(int32_t element_size, int32_t count) {
    if (element_size <= 0 || count < 0) NUX_INTERNAL();
    // An empty array still gets room for one element, so its storage is at least one line. Ten
    // elements of 20 bytes need 200 bytes and get 256.
    return space_bytes(round_up(int64_t{std::max(count, 1)} * element_size, kDarrayLine));
}

darray create(int32_t element_size, int32_t count, bool chunked) {
    const int32_t capacity = creation_capacity(element_size, count);
    const darray handle = virt_alloc(kDarrayDescriptorSize);
    Descriptor d{};
    d.tag = kDarrayTag;
    d.element_size = element_size;
    d.count = count;
    d.capacity = capacity;
    if (chunked) {
        const int32_t chunks = chunk_total(capacity);
        d.directory = darray_create(4, chunks);
        for (int32_t j = 0; j < chunks; ++j) {
            const darray chunk = darray_create(1, chunk_bytes(capacity, j));
            darray_put(d.directory, &chunk, j);
        }
    } else {
        d.storage = virt_alloc(capacity);
    }
    // The new descriptor goes straight to the space; it enters the cache when the array is first
    // used.
    store_descriptor(handle, d);
    return handle;
}

}  // namespace

int32_t darray_grown_capacity(int32_t needed) {
    // Adds half again, so that repeated appending does not resize each time: 1000 bytes needed
    // give 1500, rounded up to 1536. Above one chunk the size is rounded to whole chunks.
    int64_t g = round_up(int64_t{needed} * 3 / 2, kDarrayLine);
    if (g > kDarrayChunk) g = round_up(g, kDarrayChunk);
    return space_bytes(g);
}

darray darray_create(int32_t element_size, int32_t count) {
    return create(element_size, count, false);
}

darray darray_create_chunked(int32_t element_size, int32_t count) {
    return create(element_size, count, true);
}

void darray_free(darray handle) {
    const int s = load(handle);
    line_write_back(s);
    // A copy is taken because the slot is given up at once, and the nested calls below may reuse
    // it. The array must not be pinned by a caller, since its pin count is reset.
    Descriptor d = g_desc[s];
    g_handle[s] = 0;
    g_pins[s] = 0;
    g_line_offset[s] = -1;
    if (d.directory != 0) {
        const int32_t chunks = darray_count(d.directory);
        for (int32_t j = 0; j < chunks; ++j) {
            darray chunk = 0;
            darray_get(d.directory, &chunk, j);
            if (chunk != 0) darray_free(chunk);
        }
        darray_free(d.directory);
    } else {
        virt_free(d.storage);
    }
    // Clears the tag in the space before the block is released, so that load refuses the old
    // handle while those bytes stay unchanged.
    d.tag = 0;
    store_descriptor(handle, d);
    virt_free(handle);
}

void darray_write(darray handle, const void* source, int32_t index, int32_t n) {
    Pin pin(handle);
    if (index < 0 || n < 0 || source == nullptr) NUX_INTERNAL();
    if (n == 0) return;
    const int32_t size = pin.d().element_size;
    const int64_t end = int64_t{index} + n;
    // Checked in 64 bits; once this passes, the 32-bit products below cannot overflow.
    const int32_t needed = space_bytes(end * size);
    if (needed > pin.d().capacity) resize(pin.slot(), darray_grown_capacity(needed));
    write_bytes(pin.slot(), source, index * size, n * size);
    Descriptor& d = pin.d();
    // A write can lengthen the array but not shorten it. Elements skipped between the old end and
    // `index` are not given a value here.
    d.count = std::max<int32_t>(d.count, static_cast<int32_t>(end));
}

void darray_read(darray handle, void* destination, int32_t index, int32_t n) {
    Pin pin(handle);
    const Descriptor& d = pin.d();
    // Reads must end within the count, not just within the capacity. Reading 0 elements at the
    // very end is allowed.
    if (index < 0 || n < 0 || destination == nullptr || int64_t{index} + n > d.count) {
        NUX_INTERNAL();
    }
    if (n == 0) return;
    read_bytes(pin.slot(), destination, index * d.element_size, n * d.element_size);
}

void darray_put(darray handle, const void* source, int32_t index) {
    darray_write(handle, source, index, 1);
}

void darray_get(darray handle, void* destination, int32_t index) {
    darray_read(handle, destination, index, 1);
}

int32_t darray_count(darray handle) {
    Pin pin(handle);
    return pin.d().count;
}

void darray_set_count(darray handle, int32_t count, bool exact) {
    Pin pin(handle);
    if (count < 0) NUX_INTERNAL();
    const int32_t size = pin.d().element_size;
    // Exact makes the storage fit the count and may shrink it, losing the content beyond;
    // otherwise storage only grows, with spare room, and a lower count leaves it as it is.
    if (exact) {
        const int32_t capacity = creation_capacity(size, count);
        if (capacity != pin.d().capacity) resize(pin.slot(), capacity);
    } else {
        const int32_t needed = space_bytes(int64_t{count} * size);
        if (needed > pin.d().capacity) resize(pin.slot(), darray_grown_capacity(needed));
    }
    pin.d().count = count;
}

int32_t darray_element_size(darray handle) {
    Pin pin(handle);
    return pin.d().element_size;
}

int32_t darray_capacity(darray handle) {
    Pin pin(handle);
    return pin.d().capacity;
}

int32_t darray_chunk_count(darray handle) {
    Pin pin(handle);
    return pin.d().directory == 0 ? 0 : darray_count(pin.d().directory);
}

int32_t darray_chunk_capacity(darray handle, int32_t j) {
    Pin pin(handle);
    if (pin.d().directory == 0) NUX_INTERNAL();
    return darray_capacity(chunk_handle(pin.slot(), j));
}

int darray_init() {
    MODULE_ENTER(g_started);
    g_desc = static_cast<Descriptor*>(bmem_alloc(sizeof(Descriptor) * kDarrayCacheSlots));
    g_lines = static_cast<uint8_t*>(bmem_alloc(kDarrayLine * kDarrayCacheSlots));
    if (g_desc == nullptr || g_lines == nullptr) {
        bmem_free(g_desc);
        bmem_free(g_lines);
        g_desc = nullptr;
        g_lines = nullptr;
        // Taken back so that a later darray_init tries again instead of counting the module as
        // started.
        g_started = false;
        return -1;
    }
    for (int s = 0; s < kDarrayCacheSlots; ++s) {
        g_handle[s] = 0;
        g_pins[s] = 0;
        g_line_offset[s] = -1;
    }
    g_cursor = 0;
    return 0;
}

int darray_done() {
    if (!g_started) return 0;
    g_started = false;
    // Nothing is written back: the virtual memory is discarded as well.
    bmem_free(g_desc);
    bmem_free(g_lines);
    g_desc = nullptr;
    g_lines = nullptr;
    // The handles are addresses in the discarded space and must not match a new array after a
    // restart.
    for (int s = 0; s < kDarrayCacheSlots; ++s) {
        g_handle[s] = 0;
        g_pins[s] = 0;
    }
    return 0;
}
