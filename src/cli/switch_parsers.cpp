// Parsers of the switch parameters with an inner syntax.
#include "cli/switch_parsers.h"

#include <cstring>

#include "fs/file_time.h"

namespace {

constexpr int64_t kNumberMax = 0x7FFFFFFF;
constexpr int64_t kSecondsPerDay = 86400;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number at text[*i], optionally followed by "k" (times 1000).
// Returns -1 when there is no digit or the value overflows; *had_k tells
// whether "k" followed.
int64_t read_size(const char* text, size_t* i, bool* had_k) {
    if (!is_digit(text[*i])) return -1;
    int64_t value = 0;
    while (is_digit(text[*i])) {
        value = value * 10 + (text[*i] - '0');
        // Testing after each digit keeps value at or below 2147483647 before the next
        // multiplication, so value * 10 + 9 stays far inside int64_t however long the digit string
        // is.
        if (value > kNumberMax) return -1;
        ++*i;
    }
    *had_k = lower(text[*i]) == 'k';
    if (*had_k) {
        ++*i;
        // 3000k gives 3000000, while 3000000k gets through the digit loop but exceeds the limit
        // here and fails.
        value *= 1000;
        if (value > kNumberMax) return -1;
    }
    return value;
}

// Applied only to a volume size without "k": 1440 becomes 1457000, whereas 1440k stays 1440000.
int64_t diskette_size(int64_t value) {
    switch (value) {
        case 360:
            return 362000;
        case 720:
            return 730000;
        case 1200:
            return 1213000;
        case 1440:
            return 1457000;
        default:
            return value;
    }
}

int attribute_bit(char letter) {
    switch (letter) {
        case 'a':
            return kSelAttrArchive;
        case 'h':
            return kSelAttrHidden;
        case 's':
            return kSelAttrSystem;
        case 'r':
            return kSelAttrReadonly;
        case 'd':
            return kSelAttrDirectory;
        default:
            return 0;
    }
}

// Two digits at text as a number.
int two_digits(const char* text) {
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// A date form: empty (today 00:00:00), YYMMDD or YYMMDDHHMMSS. -1 when invalid.
int64_t read_date(const char* text, const TimeRecord& now) {
    const size_t length = strlen(text);
    // two_digits does no checking of its own, so the whole text must be known to be digits before
    // the pairs are read.
    for (size_t i = 0; i < length; ++i)
        if (!is_digit(text[i])) return -1;
    TimeRecord date;
    if (length == 0) {
        date.year = now.year;
        date.month = now.month;
        date.day = now.day;
    } else if (length == 6 || length == 12) {
        const int yy = two_digits(text);
        // 79 gives 2079 and 80 gives 1980.
        date.year = static_cast<uint16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
        date.month = static_cast<uint8_t>(two_digits(text + 2));
        date.day = static_cast<uint8_t>(two_digits(text + 4));
        if (length == 12) {
            date.hour = static_cast<uint8_t>(two_digits(text + 6));
            date.minute = static_cast<uint8_t>(two_digits(text + 8));
            date.second = static_cast<uint8_t>(two_digits(text + 10));
        }
    } else {
        return -1;
    }
    // Month, day and time ranges are not tested above; callers take a negative result as an
    // invalid date.
    return datetime_to_time(date);
}

}  // namespace

int parse_volume_options(const char* text, VolumeOptions* out) {
    // Filled locally so that *out stays untouched when a later part of the text is wrong.
    VolumeOptions options;
    options.given = true;
    const size_t length = strlen(text);
    // Limits both copies into options: the whole text here and the command tail below.
    if (length > kArgMax) return -1;
    memcpy(options.text, text, length + 1);
    size_t i = 0;
    while (text[i] != '\0') {
        const char c = lower(text[i]);
        if (c == 'a') {
            options.auto_size = true;
            ++i;
        } else if (is_digit(c)) {
            bool had_k = false;
            int64_t size = read_size(text, &i, &had_k);
            if (size < 0) return -1;
            // The mapping must come before the range test: a plain 360 lies below kVolumeMinSize
            // and passes only as 362000.
            if (!had_k) size = diskette_size(size);
            if (size < kVolumeMinSize || size > kVolumeMaxSize) return -1;
            options.size = size;
        } else if (c == 'i') {
            options.no_change_test = true;
            ++i;
        } else if (c == 'r') {
            ++i;
            bool had_k = false;
            // The reserve gets neither the diskette mapping nor the range test, so r720 means 720.
            const int64_t reserve = read_size(text, &i, &had_k);
            if (reserve < 0) return -1;
            options.reserve = reserve;
        } else if (c == 's' || c == 'z') {
            options.command_mode = c == 's' ? 1 : 2;
            // Copies what follows the letter together with the terminating zero: for "asdir",
            // length 5 and i 1 give 4 bytes, "dir" and the zero. Any further option letters belong
            // to the command, hence the break.
            memcpy(options.command, text + i + 1, length - i);
            break;
        } else if (c == 'v') {
            options.beep = true;
            ++i;
        } else {
            return -1;
        }
    }
    *out = options;
    return 0;
}

int parse_query_letters(const char* text, uint32_t* assumed) {
    size_t length = strlen(text);
    const bool back_on = length > 0 && text[length - 1] == '-';
    if (back_on) --length;
    if (length == 0) return -1;
    // Collected apart from *assumed, which must not change when a later letter is unknown. "cd"
    // gives 4 | 8 = 12.
    uint32_t bits = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = lower(text[i]);
        if (c == '\0' || strchr("cdknotv", c) == nullptr) return -1;
        bits |= query_letter_bit(c);
    }
    *assumed = back_on ? *assumed & ~bits : *assumed | bits;
    return 0;
}

int parse_attribute_selection(const char* text, int* clear, int* set) {
    int must_clear = 0;
    int must_set = 0;
    // Holds the letters read since the last 0 or 1. "ah0r1" puts archive and hidden into
    // must_clear, then read-only into must_set.
    int group = 0;
    if (text[0] == '\0') return -1;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const char c = lower(text[i]);
        if (c == '0' || c == '1') {
            if (group == 0 || is_digit(text[i + 1])) return -1;
            (c == '0' ? must_clear : must_set) |= group;
            group = 0;
        } else if (attribute_bit(c) != 0) {
            group |= attribute_bit(c);
        } else {
            return -1;
        }
    }
    // Fails on letters without a closing digit ("a0h") and on an attribute required both ways
    // ("a0a1").
    if (group != 0 || (must_clear & must_set) != 0) return -1;
    *clear = must_clear;
    *set = must_set;
    return 0;
}

int parse_date_selection(const char* text, const TimeRecord& now, int64_t* before, int64_t* since) {
    if (text[0] == 'd') {
        // Without digits the count stays 0, so "d" alone selects from today's midnight.
        int64_t days = 0;
        for (const char* p = text + 1; *p != '\0'; ++p) {
            if (!is_digit(*p)) return -1;
            days = days * 10 + (*p - '0');
            if (days > kNumberMax) return -1;
        }
        const int64_t midnight = read_date("", now);
        // The cap on days keeps the product below about 1.9e14, well within int64_t. A count that
        // would reach back before time 0 is refused.
        if (midnight < 0 || days * kSecondsPerDay > midnight) return -1;
        *since = midnight - days * kSecondsPerDay;
        return 0;
    }
    if (text[0] == 'b') {
        const int64_t limit = read_date(text + 1, now);
        if (limit < 0) return -1;
        *before = limit;
        return 0;
    }
    const int64_t limit = read_date(text, now);
    if (limit < 0) return -1;
    *since = limit;
    return 0;
}

// Any other text comes back as the same pointer, so it must outlive the use of the result.
const char* protection_method_name(const char* text) {
    if (strcmp(text, "0") == 0) return kMethodAuthenticate;
    if (strcmp(text, "1") == 0) return kMethodGost;
    return text;
}
