// The attribute filter (-hb) and the last-write date filter (-hm, -hmb, -hmd)
// applied to scanned files. Both read their thresholds from the switch settings.
#pragma once

#include <cstdint>

// True when the file passes the attribute masks: `file_record` is the 93-byte
// file record (attributes at FREC_ATTRIBUTES).
bool filter_attributes(const uint8_t* file_record);
// True when the time passes the date thresholds: `time_record` is an 11-byte
// time record (the file's last-write time, FREC_MODIFIED of the file record).
bool filter_date(const uint8_t* time_record);
