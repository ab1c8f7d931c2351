// The stream layer: one interface over every byte container (files, memory
// buffers, growable memory, the page cache, virtual storage, archive layers).
//
// A stream has one current position; read and write start there and advance
// it, seek sets it absolutely. The generic operations below check the handle,
// apply the caller's failure flags and raise unwinding code 2 where asked.
// There is no buffering here: buffering is the business of the stream kind.
//
// A stream kind derives from Stream and overrides the operations it supports;
// an operation it does not override returns -1. Kinds report their own errors
// (they set the pending error) and return a negative value; the generic layer
// decides whether to raise. Kinds are created with strm_new and destroyed only
// through strm_close.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "memory/heap.h"

inline constexpr uint16_t kStreamTag = 0x3153;  // "S1"

// Operation codes, as a kind's `operate` dispatches them.
enum StreamOp : int {
    STRM_OP_READ = 1,      // buffer: destination, number: count (> 0); bytes read or < 0
    STRM_OP_WRITE = 2,     // buffer: source, number: count (> 0); bytes written or < 0
    STRM_OP_SEEK = 3,      // number: new absolute position; 0 or < 0
    STRM_OP_TELL = 4,      // buffer: receives the int32_t position; 0 or < 0
    STRM_OP_GET_SIZE = 5,  // buffer: receives the int32_t size; 0 or < 0
    STRM_OP_SET_SIZE = 6,  // number: new size; 0 or < 0
    STRM_OP_CLOSE = 7,     // 0 or < 0; the handle is freed in every case
    STRM_OP_DISCARD = 8,   // number: byte count from the position; 0
};

// Failure flags of the generic operations.
enum StreamFlags : int {
    STRM_TOLERATE = 1,  // return a failure instead of raising
    STRM_EXACT = 2,     // a short transfer is fatal
};

// Which heap a stream object lives in (the kind's own choice).
enum class StreamHeap : uint8_t { table, general };

// The base of every stream kind. `tag` is checked on every generic operation.
struct Stream {
    uint16_t tag = kStreamTag;
    StreamHeap heap = StreamHeap::table;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    // The kind's operations; results as in StreamOp. Unsupported: -1.
    virtual int32_t op_read(void* buffer, int32_t count);
    virtual int32_t op_write(const void* buffer, int32_t count);
    virtual int32_t op_seek(int32_t position);
    virtual int32_t op_tell(int32_t* position);
    virtual int32_t op_get_size(int32_t* size);
    virtual int32_t op_set_size(int32_t size);
    // Releases what the kind holds; the object itself is destroyed and freed
    // by strm_close afterwards, whatever this returns.
    virtual int32_t op_close();
    virtual int32_t op_discard(int32_t count);

    // Dispatch by operation code (for layers that forward operations).
    int32_t operate(int op, void* buffer, int32_t number);
};

// Creates a stream object of kind `Kind` in the chosen heap. The table heap
// failing is error 1011, the general heap 1012 (unwinding code 1).
template <class Kind, class... Args>
Kind* strm_new(StreamHeap heap, Args&&... args) {
    void* block = heap == StreamHeap::table ? bmem_table_alloc_or_fail(sizeof(Kind))
                                            : bmem_alloc_or_fail(sizeof(Kind));
    Kind* stream = new (block) Kind(std::forward<Args>(args)...);
    stream->heap = heap;
    return stream;
}

// Generic operations. Every one checks the tag and that it is not called from
// inside an idle callback (internal error otherwise); read and write also
// require count > 0.
//
// read: a negative result raises code 2 unless STRM_TOLERATE; a result other
// than count raises with STRM_EXACT. Returns the bytes read.
int32_t strm_read(Stream* stream, void* buffer, int32_t count, int flags);
// write: a result other than count raises code 2 unless STRM_TOLERATE; with
// STRM_EXACT it raises even then. Returns the bytes written.
int32_t strm_write(Stream* stream, const void* buffer, int32_t count, int flags);
// A negative result raises code 2 unless STRM_TOLERATE; the result is returned.
int32_t strm_seek(Stream* stream, int32_t position, int flags);
int32_t strm_tell(Stream* stream, int32_t* position, int flags);
int32_t strm_get_size(Stream* stream, int32_t* size, int flags);
int32_t strm_set_size(Stream* stream, int32_t size, int flags);
// Closes and frees the stream in every case (no re-entrancy check).
int32_t strm_close(Stream* stream, int flags);
// Drops `count` bytes from the position onward where the kind can (page
// cache: cached pages without write-back). The result is not checked.
int32_t strm_discard(Stream* stream, int32_t count);

// Copies count bytes from source at source_pos to destination at dest_pos;
// count -1 means up to the end of the source. Short source reads are fatal.
// With count 0 both streams are still positioned. Returns 0.
int32_t strm_copy(Stream* source, Stream* destination, int32_t source_pos, int32_t dest_pos,
                  int32_t count);
// Writes count copies of `byte` at position; count -1 means up to the end of
// the destination. Returns 0.
int32_t strm_fill(Stream* destination, int32_t position, int byte, int32_t count);

// The transfer buffer size strm_copy/strm_fill would use for `count` bytes now:
// 128 (on the stack) below 257 or when memory is short, else up to 8192.
int32_t strm_transfer_buffer_size(int32_t count);

// Module start (clears the re-entrancy counter; starting twice is internal)
// and stop.
int strm_init();
int strm_done();
