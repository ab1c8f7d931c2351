// Volumes: the names of the volume files of an archive, the spanning stream
// that shows all volumes as one logical archive stream, the prompt between
// volumes and the -vs/-vz command.
#pragma once

#include <cstdint>

struct Stream;

inline constexpr int kVolumeMaxNumber = 990;        // volumes 0 to 990
inline constexpr int32_t kVolumeDataOffset = 64;    // data after the volume record
inline constexpr int64_t kLogicalStreamMax = 0x60000000;  // "Archive became too large"

// The derived name of volume k of `archive` (the archive's extension
// replaced by .n01 .. .n99, then .100 .. .999), in the current scope. A name
// whose last component begins with "." has no extension. k above 998 is
// internal.
char* volume_name(const char* archive, int k);

// What the spanning stream asks of its owner (the archive output and input,
// header recovery). Each request is about volume k.
class VolumeCallback {
  public:
    virtual ~VolumeCallback() = default;
    // 1: open volume k for reading; returns its stream (raises on failure).
    virtual Stream* volume_open_read(int k) = 0;
    // 2: close volume k.
    virtual void volume_close(int k, Stream* file) = 0;
    // 3 (writing): start volume k; returns its file and data capacity.
    virtual Stream* volume_start(int k, int32_t* capacity) = 0;
    // 4 (writing): put the last volume aside while an earlier one is read.
    virtual void volume_put_aside(int k, Stream* file) = 0;
    // 5 (writing): take the last volume up again for writing.
    virtual Stream* volume_reopen_last(int k) = 0;
    // 6 (writing): complete the last volume.
    virtual void volume_complete(int k, Stream* file) = 0;
    // 7: the data offset of the open volume file.
    virtual int32_t volume_data_offset(int k, Stream* file) = 0;
};

// The callback of a stream that is only read: the writing requests (3 to 6)
// never come, and closing a volume closes its file.
class ReadOnlyVolumes : public VolumeCallback {
  public:
    void volume_close(int k, Stream* file) override;
    Stream* volume_start(int k, int32_t* capacity) override;
    void volume_put_aside(int k, Stream* file) override;
    Stream* volume_reopen_last(int k) override;
    void volume_complete(int k, Stream* file) override;
};

// A spanning stream for writing: volumes are started as the data grows.
// Supports write (at the logical end only), read (of what is written),
// seek, tell, get size and close. Closing closes the open volume without
// completing it; span_finish completes the last volume first.
Stream* span_open_write(VolumeCallback* callback);
// A spanning stream for reading over `count` volumes of the given lengths.
Stream* span_open_read(VolumeCallback* callback, const uint32_t* lengths, int count);
// Completes the last volume of a writing stream (request 6) and closes it.
void span_finish(Stream* span);
// Number of volumes in the stream's table, and the data length of each
// (writing: bytes written into it so far).
int span_volume_count(Stream* span);
uint32_t span_volume_length(Stream* span, int k);

// Asks for volume `number` (from 0; shown plus one) before it is read or
// written. Nothing with -jyv; -y answers on fixed drives. "No" ends the run
// with 2119, exit code 2. `directory` is where the volume lives.
void volume_prompt(const char* directory, int number, bool reading, bool no_change_test);
// Runs the -vs/-vz command when volumes are requested and one is set.
void volume_command();
// Ends the run with "Program aborted" (2119) and `exit_code`.
[[noreturn]] void volume_abort(int exit_code);
