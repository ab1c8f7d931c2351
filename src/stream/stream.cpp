/*
 * Forwards each stream call to the virtual operation of the stream's kind and turns failures into
 * unwinding code 2 unless the caller's flags tolerate them. The entry checks stop on a handle with
 * the wrong tag and on a call made while idle callbacks run; closing makes only the first of these
 * tests. A finished read or write gives the break check and the idle callbacks their turn, so a
 * long copy or fill does this once or more per block. Copy and fill are built on these same calls,
 * with a transfer buffer sized by the heap space available.
 */
#include "stream/stream.h"

#include <algorithm>
#include <cstring>

#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/idle.h"
#include "runtime/lifecycle.h"

namespace {

bool g_started = false;
// Raised while idle callbacks run: any stream use from inside them is a fault.
int g_reentry = 0;

constexpr int32_t kLocalBuffer = 128;
constexpr int32_t kLocalBufferMaxCount = 256;
constexpr int32_t kTransferBufferMax = 8192;

void check_handle(const Stream* stream, const char* source, int line) {
    if (stream == nullptr || stream->tag != kStreamTag) error_internal(source, line);
}

void check_entry(const Stream* stream, const char* source, int line) {
    check_handle(stream, source, line);
    if (g_reentry != 0) error_internal(source, line);
}

// A macro, so that the reported file and line are those of the operation being entered and not of
// the check itself.
#define CHECK_ENTRY(stream) check_entry(stream, __FILE__, __LINE__)

// Runs the idle callbacks with stream use forbidden.
void run_idle(bool reset) {
    // Counted, not just set: strm_close has no re-entry test, so closing a stream inside an idle
    // callback comes through here again. The counter then goes from 1 to 2 and back to 1, and the
    // outer callback stays barred from the other stream calls.
    ++g_reentry;
    idle_tick(reset);
    --g_reentry;
}

void after_transfer() {
    break_check();
    run_idle(false);
}

int32_t checked(int32_t result, int flags) {
    if (result < 0 && (flags & STRM_TOLERATE) == 0) frame_raise(UNWIND_FILE);
    return result;
}

// The transfer buffer of strm_copy/strm_fill: heap-allocated when memory
// allows, else the caller's local one.
class TransferBuffer {
  public:
    // Starts from the smaller of count and 8192 and halves until the heap can serve the size. A
    // count of 5000 tries 5000, 2500, 1250, 625, 312 and 156; the next value, 78, ends the loop
    // and the 128-byte local buffer stays in use.
    TransferBuffer(int32_t count, char* local) : data_(local), size_(kLocalBuffer) {
        if (count <= kLocalBufferMaxCount) return;
        for (int32_t s = std::min(count, kTransferBufferMax); s > kLocalBuffer; s /= 2) {
            // Keep twice the buffer free for the streams involved.
            void* probe = bmem_alloc(3 * static_cast<size_t>(s));
            if (probe == nullptr) continue;
            // The probe must go back before the real block is requested; otherwise the request
            // would need 4 x s bytes free instead of 3 x s.
            bmem_free(probe);
            void* block = bmem_alloc(s);
            if (block == nullptr) continue;
            data_ = static_cast<char*>(block);
            size_ = s;
            owned_ = true;
            return;
        }
    }
    ~TransferBuffer() {
        if (owned_) bmem_free(data_);
    }
    TransferBuffer(const TransferBuffer&) = delete;
    TransferBuffer& operator=(const TransferBuffer&) = delete;
    char* data() const { return data_; }
    int32_t size() const { return size_; }

  private:
    char* data_;
    int32_t size_;
    bool owned_ = false;
};

}  // namespace

int32_t Stream::op_read(void*, int32_t) {
    return -1;
}
int32_t Stream::op_write(const void*, int32_t) {
    return -1;
}
int32_t Stream::op_seek(int32_t) {
    return -1;
}
int32_t Stream::op_tell(int32_t*) {
    return -1;
}
int32_t Stream::op_get_size(int32_t*) {
    return -1;
}
int32_t Stream::op_set_size(int32_t) {
    return -1;
}
// Succeeds by default, unlike the other operations, so a kind that holds nothing need not override
// it and its close raises nothing.
int32_t Stream::op_close() {
    return 0;
}
int32_t Stream::op_discard(int32_t) {
    return -1;
}

// A bare dispatch: no tag or re-entry check, no failure flags and no idle run. The caller gets the
// kind's raw result, and an unknown code looks like an unsupported operation.
int32_t Stream::operate(int op, void* buffer, int32_t number) {
    switch (op) {
        case STRM_OP_READ:
            return op_read(buffer, number);
        case STRM_OP_WRITE:
            return op_write(buffer, number);
        case STRM_OP_SEEK:
            return op_seek(number);
        case STRM_OP_TELL:
            return op_tell(static_cast<int32_t*>(buffer));
        case STRM_OP_GET_SIZE:
            return op_get_size(static_cast<int32_t*>(buffer));
        case STRM_OP_SET_SIZE:
            return op_set_size(number);
        case STRM_OP_CLOSE:
            return op_close();
        case STRM_OP_DISCARD:
            return op_discard(number);
        default:
            return -1;
    }
}

int32_t strm_read(Stream* stream, void* buffer, int32_t count, int flags) {
    CHECK_ENTRY(stream);
    NUX_CHECK(count > 0);
    const int32_t result = stream->op_read(buffer, count);
    // STRM_EXACT is tested only for results of 0 or more. With both flags set, a result of -1 is
    // returned to the caller, while 10 bytes out of 20 raises.
    if (result < 0) {
        if ((flags & STRM_TOLERATE) == 0) frame_raise(UNWIND_FILE);
    } else if (result != count && (flags & STRM_EXACT) != 0) {
        frame_raise(UNWIND_FILE);
    }
    after_transfer();
    return result;
}

int32_t strm_write(Stream* stream, const void* buffer, int32_t count, int flags) {
    CHECK_ENTRY(stream);
    NUX_CHECK(count > 0);
    const int32_t result = stream->op_write(buffer, count);
    if (result != count && ((flags & STRM_TOLERATE) == 0 || (flags & STRM_EXACT) != 0)) {
        frame_raise(UNWIND_FILE);
    }
    after_transfer();
    return result;
}

int32_t strm_seek(Stream* stream, int32_t position, int flags) {
    CHECK_ENTRY(stream);
    return checked(stream->op_seek(position), flags);
}

int32_t strm_tell(Stream* stream, int32_t* position, int flags) {
    CHECK_ENTRY(stream);
    return checked(stream->op_tell(position), flags);
}

int32_t strm_get_size(Stream* stream, int32_t* size, int flags) {
    CHECK_ENTRY(stream);
    return checked(stream->op_get_size(size), flags);
}

int32_t strm_set_size(Stream* stream, int32_t size, int flags) {
    CHECK_ENTRY(stream);
    return checked(stream->op_set_size(size), flags);
}

int32_t strm_close(Stream* stream, int flags) {
    check_handle(stream, __FILE__, __LINE__);
    const int32_t result = stream->op_close();
    // Copied out first, because the object no longer exists when the matching heap has to be
    // chosen.
    const StreamHeap heap = stream->heap;
    stream->tag = 0;
    stream->~Stream();
    if (heap == StreamHeap::table) {
        bmem_table_free(stream);
    } else {
        bmem_free(stream);
    }
    run_idle(true);
    // The flags are applied last, so a failed close raises only after the memory has been given
    // back.
    return checked(result, flags);
}

int32_t strm_discard(Stream* stream, int32_t count) {
    CHECK_ENTRY(stream);
    return stream->op_discard(count);
}

int32_t strm_transfer_buffer_size(int32_t count) {
    char local[kLocalBuffer];
    // Builds a real buffer and drops it again, so the answer depends on the free memory at this
    // moment and may differ for a later copy.
    return TransferBuffer(count, local).size();
}

int32_t strm_copy(Stream* source, Stream* destination, int32_t source_pos, int32_t dest_pos,
                  int32_t count) {
    NUX_CHECK(count >= -1);
    if (count == -1) {
        int32_t size = 0;
        strm_get_size(source, &size, 0);
        count = size - source_pos;
    }
    // Also reached with count -1 when source_pos is at or beyond the end of the source.
    if (count <= 0) {
        strm_seek(source, source_pos, 0);
        strm_seek(destination, dest_pos, 0);
        return 0;
    }
    char local[kLocalBuffer];
    TransferBuffer buffer(count, local);
    while (count > 0) {
        const int32_t n = std::min(buffer.size(), count);
        // Both positions are set anew in each round, so source and destination may be the same
        // stream, whose single position the other transfer has moved.
        strm_seek(source, source_pos, 0);
        strm_read(source, buffer.data(), n, STRM_EXACT);
        strm_seek(destination, dest_pos, 0);
        strm_write(destination, buffer.data(), n, 0);
        source_pos += n;
        dest_pos += n;
        count -= n;
    }
    return 0;
}

int32_t strm_fill(Stream* destination, int32_t position, int byte, int32_t count) {
    NUX_CHECK(count >= -1);
    if (count == -1) {
        int32_t size = 0;
        strm_get_size(destination, &size, 0);
        count = size - position;
    }
    if (count <= 0) {
        strm_seek(destination, position, 0);
        return 0;
    }
    char local[kLocalBuffer];
    TransferBuffer buffer(count, local);
    // One fill serves all rounds, since writing leaves the buffer unchanged; a count below the
    // buffer size sets only the bytes that will be used.
    memset(buffer.data(), byte, std::min(buffer.size(), count));
    while (count > 0) {
        const int32_t n = std::min(buffer.size(), count);
        strm_seek(destination, position, 0);
        strm_write(destination, buffer.data(), n, 0);
        position += n;
        count -= n;
    }
    return 0;
}

int strm_init() {
    MODULE_ENTER(g_started);
    g_reentry = 0;
    return 0;
}

int strm_done() {
    g_started = false;
    return 0;
}
