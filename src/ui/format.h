// Dates and times of the program (the date-time record in local time and the
// time value, seconds since 1980-01-01 00:00:00 local time), and the small
// formatting helpers of listings and progress lines.
#pragma once

#include <cstdint>

#include "fs/file_record.h"
#include "fs/file_time.h"

// "YYYY-MM-DD hh:mm:ss", and the same with the ticks as 7 more digits;
// strings of the current scope.
char* format_datetime(const TimeRecord& record);
char* format_datetime_fine(const TimeRecord& record);
// Five letters "AHSRD" for the attribute bits 0x01, 0x02, 0x04, 0x08, 0x10,
// "." where the bit is clear.
char* format_attributes(uint32_t bits);
// The listing name of a host system and of a block kind.
const char* host_name(int host);
const char* block_kind_name(int kind);

// -1, 0 or 1, comparing year, month, day, hour, minute, second and ticks.
int datetime_compare(const TimeRecord& a, const TimeRecord& b);
// -1 when the record is earlier than `time` (a time value), 0 when equal, 1
// when later. Years before 1980 are earlier and from 2080 on later than any
// time value; other fields out of range are clamped first.
int datetime_vs_time(const TimeRecord& record, int64_t time);
// The -hm date selection: before the "before" limit and not before the
// "since" limit, each when set.
bool date_selected(const TimeRecord& record);

// The text when it fits in `width` characters (at least 8), else its start and
// end around three dots, exactly `width` characters; a string of the current scope.
char* shorten_middle(const char* text, int width);
// Characters of `text` that are shown: colour markup (0x01 and the letter
// after it) counts nothing.
int visible_length(const char* text);

// A count in decimal with "," between groups of three digits; a string of
// the current scope.
char* format_thousands(uint64_t count);
// Prints the data-ratio line: the compressed and original byte counts, and
// the ratio when the data shrank.
void ratio_line(uint64_t original, uint64_t compressed);
