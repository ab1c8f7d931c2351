// Recovery records: check lists and parity appended to each volume file, so
// that damaged 1 KiB pieces can be rebuilt when the volume is read.
#pragma once

#include <cstdint>

struct Stream;

inline constexpr int32_t kRecoveryPiece = 1024;
inline constexpr int32_t kRecoverySlotBytes = 2055;  // P (1,024) and Q (1,031)

// Parity groups for `protected_size` bytes.
int32_t recovery_groups(int64_t protected_size);
// Bytes the recovery records of `protected_size` bytes take.
int64_t recovery_overhead(int64_t protected_size);
// The largest protected size that fits in `size` bytes with its records.
int32_t recovery_fit(int32_t size);

// Appends the recovery records to a completed volume file.
void recovery_add(Stream* volume);
// A stream over the protected bytes of a volume file that repairs damaged
// pieces, or the volume stream itself when it has no usable records.
// Takes over `volume`: closing the returned stream closes it.
Stream* recovery_open(Stream* volume);
// The volume file under a stream recovery_open returned (the stream itself
// when it is not a protected one).
Stream* recovery_volume(Stream* stream);
