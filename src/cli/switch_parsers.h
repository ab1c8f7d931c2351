// Parsers of the switch parameters that have an inner syntax: volume options
// (-v), query letters (-jy), attribute selection (-hb), date selection (-hm)
// and the protection method (-hg). They report a bad text by their result;
// options_process turns that into the run's error.
#pragma once

#include <cstdint>

#include "cli/options.h"
#include "fs/file_record.h"

inline constexpr int64_t kVolumeMinSize = 10000;
inline constexpr int64_t kVolumeMaxSize = 0x60000000;
inline constexpr char kMethodAuthenticate[] = "Authenticate";
inline constexpr char kMethodGost[] = "GOST v1.01";

// Volume options, read left to right (letters in any case): a (size from the
// free space), a size (360, 720, 1200, 1440 are diskette sizes; "k" multiplies
// by 1000), i, r<size>, s<command> or z<command> (the rest of the text, case
// kept), v. Replaces *out. Returns 0, or -1 for a wrong parameter.
int parse_volume_options(const char* text, VolumeOptions* out);

// Query letters c, d, k, n, o, t, v (any case): sets their bits in *assumed,
// or clears them when the text ends in "-". Returns 0, or -1 for an empty
// list or an unknown letter (*assumed unchanged).
int parse_query_letters(const char* text, uint32_t* assumed);
inline uint32_t query_letter_bit(char letter) {
    return 1u << (letter - 'a');
}

// Attribute groups (a, h, s, r, d in any case) each ended by 0 (must be clear)
// or 1 (must be set). Returns 0, or -1 for a wrong parameter.
int parse_attribute_selection(const char* text, int* clear, int* set);

// Date selection: "d[N]" (today 00:00:00 minus N days), "b<date>" (before) or
// "<date>" (on or after), where a date is empty (today 00:00:00), YYMMDD or
// YYMMDDHHMMSS (YY below 80 is 20YY). Sets *since or *before and leaves the
// other. Returns 0, or -1 for an invalid date.
int parse_date_selection(const char* text, const TimeRecord& now, int64_t* before, int64_t* since);

// The protection method named by -hg: "0" and "1" stand for the two usual ones.
const char* protection_method_name(const char* text);
