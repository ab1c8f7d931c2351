/*
 * Presents a dynamic array of single bytes as a stream, so the array's count is the stream's size.
 * The stream adds only a position, which reads and writes advance and which may lie past the end.
 * It owns the array and frees it on close.
 */
#include "stream/growable_stream.h"

#include <algorithm>

#include "memory/darray.h"
#include "runtime/errors.h"
#include "stream/stream.h"

namespace {

constexpr uint16_t kGrowableTag = 0x7376;  // "vs"

class GrowableStream final : public Stream {
  public:
    explicit GrowableStream(darray bytes) : bytes_(bytes) {}

    int32_t op_read(void* buffer, int32_t count) override {
        check();
        // With 10 bytes stored, a read of 5 at position 8 gives 2. At position 12 the difference
        // is -2, which the next line turns into 0.
        const int32_t n = std::min(count, darray_count(bytes_) - position_);
        if (n <= 0) return 0;
        darray_read(bytes_, buffer, position_, n);
        position_ += n;
        return n;
    }
    int32_t op_write(const void* buffer, int32_t count) override {
        check();
        darray_write(bytes_, buffer, position_, count);
        position_ += count;
        return count;
    }
    int32_t op_seek(int32_t position) override {
        position_ = position;
        return 0;
    }
    int32_t op_tell(int32_t* position) override {
        *position = position_;
        return 0;
    }
    int32_t op_get_size(int32_t* size) override {
        check();
        *size = darray_count(bytes_);
        return 0;
    }
    int32_t op_set_size(int32_t size) override {
        check();
        NUX_CHECK(size >= 0);
        // The position is not adjusted, so after shrinking below it reads return 0 until the
        // caller seeks back.
        darray_set_count(bytes_, size, false);
        return 0;
    }
    int32_t op_close() override {
        check();
        // Makes check() fail on later use instead of letting it reach the freed array.
        tag_ = 0;
        darray_free(bytes_);
        return 0;
    }

  private:
    void check() const { NUX_CHECK(tag_ == kGrowableTag); }

    uint16_t tag_ = kGrowableTag;
    darray bytes_;
    int32_t position_ = 0;
};

}  // namespace

Stream* vstrm_open() {
    return strm_new<GrowableStream>(StreamHeap::table, darray_create(1, 0));
}
