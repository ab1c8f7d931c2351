/*
 * Serves a single heap block of fixed size as a stream, copying to and from it at a position that
 * stays between 0 and the size. mem_open allocates the block and hands it to the stream, which
 * frees it on close.
 */
#include "stream/memory_stream.h"

#include <cstring>

#include "runtime/errors.h"
#include "stream/file_stream.h"
#include "stream/stream.h"

namespace {

constexpr uint16_t kMemoryTag = 0x454D;  // "ME"

class MemoryStream final : public Stream {
  public:
    MemoryStream(char* data, int32_t size) : data_(data), size_(size) {}

    int32_t op_read(void* buffer, int32_t count) override {
        // A null block means the stream has been closed; that gives -1, whereas a bad count stops
        // in check_transfer.
        if (data_ == nullptr) return -1;
        check_transfer(count);
        memcpy(buffer, data_ + position_, count);
        position_ += count;
        return count;
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        if (data_ == nullptr) return -1;
        check_transfer(count);
        memcpy(data_ + position_, buffer, count);
        position_ += count;
        return count;
    }
    int32_t op_seek(int32_t position) override {
        NUX_CHECK(position >= 0 && position <= size_);
        position_ = position;
        return 0;
    }
    int32_t op_tell(int32_t* position) override {
        *position = position_;
        return 0;
    }
    int32_t op_get_size(int32_t* size) override {
        *size = size_;
        return 0;
    }
    int32_t op_close() override {
        tag_ = 0;
        bmem_free(data_);
        data_ = nullptr;
        return 0;
    }

  private:
    void check_transfer(int32_t count) const {
        NUX_CHECK(tag_ == kMemoryTag);
        // Comparing with the space left avoids the overflow that position_ + count could cause.
        // With size 100 and position 90, a count of 10 passes and 11 fails; at the very end no
        // count passes, as 0 is refused too.
        NUX_CHECK(count >= 1 && count <= size_ - position_);
    }

    uint16_t tag_ = kMemoryTag;
    char* data_;
    int32_t size_;
    int32_t position_ = 0;
};

}  // namespace

int mem_open(Stream** out, int32_t size, int flags) {
    const bool create = (flags & FILE_CREATE) != 0;
    const bool create_new = (flags & FILE_CREATE_NEW) != 0;
    // Either FILE_CREATE or FILE_READ must be present; FILE_CREATE_NEW alone does not pass.
    NUX_CHECK(!(create && create_new) && (create || (flags & FILE_READ) != 0));
    NUX_CHECK(size >= 0);
    NUX_CHECK(out != nullptr);
    *out = nullptr;
    void* data = bmem_alloc(static_cast<size_t>(size));
    if (data == nullptr) return -1;
    *out = strm_new<MemoryStream>(StreamHeap::table, static_cast<char*>(data), size);
    return 0;
}
