// Dates, times and the small formatting helpers of listings and progress lines.
#include "ui/format.h"

#include "cli/options.h"
#include "platform/fs_time.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

// Builds the text of listings and progress lines from time records, attribute bits, names and
// counts, and compares times for the date selection. Most wordings come from numbered messages, so
// changing a message changes the output and its arguments must keep matching the calls here.
// date_selected relies on datetime_vs_time, which first brings a damaged record into range.
// ratio_line combines format_thousands with two fixed-point quotients from scaled_quotient.
constexpr int kMsgDateTime = 2028;
constexpr int kMsgDateTimeFine = 2088;
constexpr int kMsgAttributeLetters = 2032;
constexpr int kMsgUnknown = 2108;
constexpr int kMsgVersionBlock = 2109;
constexpr int kMsgSolidBlock = 2110;
constexpr int kMsgHostDos = 2111;
constexpr int kMsgHostWin32 = 2112;
constexpr int kMsgHostUnix = 2113;
constexpr int kMinShortWidth = 8;
constexpr char kMarkup = '\x01';

template <class T>
int compare_field(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

char* format_datetime(const TimeRecord& record) {
    return text_format(msg_text(kMsgDateTime), record.year, record.month, record.day, record.hour,
                       record.minute, record.second);
}

char* format_datetime_fine(const TimeRecord& record) {
    return text_format(msg_text(kMsgDateTimeFine), record.year, record.month, record.day,
                       record.hour, record.minute, record.second, static_cast<long>(record.ticks));
}

char* format_attributes(uint32_t bits) {
    // Bit i picks letter i, so the message must hold at least five letters. With "AHSRD", bits
    // 0x05 give "A.S..".
    const char* letters = msg_text(kMsgAttributeLetters);
    char* result = text_alloc(5);
    for (int i = 0; i < 5; ++i) result[i] = (bits >> i) & 1 ? letters[i] : '.';
    return result;
}

const char* host_name(int host) {
    switch (host) {
        case 1:
        case 2:
        case 3:
            return msg_text(kMsgHostWin32);
        case 4:
            return msg_text(kMsgHostDos);
        case 5:
            return msg_text(kMsgHostUnix);
        default:
            return msg_text(kMsgUnknown);
    }
}

const char* block_kind_name(int kind) {
    if (kind == 1) return msg_text(kMsgSolidBlock);
    if (kind == 2) return msg_text(kMsgVersionBlock);
    return msg_text(kMsgUnknown);
}

int datetime_compare(const TimeRecord& a, const TimeRecord& b) {
    // The fields run from most to least significant, so the first difference in the loop below
    // decides the order.
    const int order[] = {
        compare_field(a.year, b.year),     compare_field(a.month, b.month),
        compare_field(a.day, b.day),       compare_field(a.hour, b.hour),
        compare_field(a.minute, b.minute), compare_field(a.second, b.second),
        compare_field(a.ticks, b.ticks),
    };
    for (int result : order)
        if (result != 0) return result;
    return 0;
}

int datetime_vs_time(const TimeRecord& record, int64_t time) {
    // Years out of range are answered before any clamping, so days_in_month and datetime_to_time
    // see only supported years.
    if (record.year < kTimeFirstYear) return -1;
    if (record.year > kTimeLastYear) return 1;
    TimeRecord clamped = record;
    if (clamped.month < 1) clamped.month = 1;
    if (clamped.month > 12) clamped.month = 12;
    // Needs the month already clamped. A record of 31 February 2023 is compared as 28 February.
    const int last_day = days_in_month(clamped.year, clamped.month);
    if (clamped.day < 1) clamped.day = 1;
    if (clamped.day > last_day) clamped.day = static_cast<uint8_t>(last_day);
    if (clamped.hour > 23) clamped.hour = 23;
    if (clamped.minute > 59) clamped.minute = 59;
    if (clamped.second > 59) clamped.second = 59;
    return compare_field(datetime_to_time(clamped), time);
}

bool date_selected(const TimeRecord& record) {
    const SwitchSettings& s = switch_settings();
    // A negative limit means it is not set. A time equal to the "before" limit is rejected, while
    // one equal to the "since" limit is kept.
    if (s.date_before >= 0 && datetime_vs_time(record, s.date_before) >= 0) return false;
    if (s.date_since >= 0 && datetime_vs_time(record, s.date_since) < 0) return false;
    return true;
}

char* shorten_middle(const char* text, int width) {
    if (width < kMinShortWidth) width = kMinShortWidth;
    const int length = static_cast<int>(text_length(text));
    if (length <= width) return text_dup(text);
    char* result = text_alloc(static_cast<size_t>(width));
    // The dots take three places around the middle and the tail is copied from the end of the
    // text. For width 10, indexes 0 to 3 come from the start, 4 to 6 are dots and 7 to 9 are the
    // last three characters.
    const int dots_from = width / 2 - 1;
    const int dots_to = width / 2 + 1;
    for (int i = 0; i < width; ++i) {
        if (i < dots_from) {
            result[i] = text[i];
        } else if (i <= dots_to) {
            result[i] = '.';
        } else {
            result[i] = text[length - width + i];
        }
    }
    return result;
}

int visible_length(const char* text) {
    int count = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == kMarkup) {
            // A markup byte at the very end has no letter to skip; stopping here keeps p from
            // passing the terminator.
            if (p[1] == 0) break;
            ++p;
            continue;
        }
        ++count;
    }
    return count;
}

char* format_thousands(uint64_t count) {
    constexpr uint64_t kGroup = 1000;
    uint64_t leading = count;
    int groups = 0;
    // Leaves the digits before the first comma, which print without padding; later groups are
    // padded to three digits. 1234567 gives leading 1 and two groups, then 234 and 567, so
    // "1,234,567".
    while (leading >= kGroup) {
        leading /= kGroup;
        ++groups;
    }
    char* text = text_format("%lu", static_cast<unsigned long>(leading));
    for (int g = groups - 1; g >= 0; --g) {
        uint64_t divisor = 1;
        for (int i = 0; i < g; ++i) divisor *= kGroup;
        text = text_concat(text, text_format(",%03lu", static_cast<unsigned long>(count / divisor % kGroup)));
    }
    return text;
}

namespace {

// X / Y scaled by 10,000, both first brought below 100,000 by dropping
// decimal digits, which are then given back to the result.
uint64_t scaled_quotient(uint64_t x, uint64_t y) {
    constexpr uint64_t kKeep = 100000;
    constexpr uint64_t kScale = 10000;
    constexpr uint64_t kGrowLimit = 99999999;
    // Digits dropped from x minus digits dropped from y. For 2,000,000 / 1,000,000, x becomes
    // 20000 (two dropped) and y 100000 (one dropped), so v is 2000 and one shift back gives 20000,
    // meaning 2.0.
    int shifts = 0;
    while (x > kKeep) {
        x /= 10;
        ++shifts;
    }
    while (y > kKeep) {
        y /= 10;
        --shifts;
    }
    // Avoids a division by zero for an empty input; 0 / 0 then yields 0.
    if (y == 0) y = 1;
    uint64_t v = x * kScale / y;
    for (; shifts > 0; --shifts) {
        // Growth stops above the limit, so the result stays at or below 1,000,000,000 and fits the
        // int casts in ratio_line.
        if (v <= kGrowLimit) v *= 10;
    }
    for (; shifts < 0; ++shifts) v /= 10;
    return v;
}

constexpr int kMsgRatio = 2157;
constexpr int kMsgRatioParts = 2158;

}  // namespace

void ratio_line(uint64_t original, uint64_t compressed) {
    ScopeGuard scope;
    msg_print(kMsgRatio, format_thousands(compressed), format_thousands(original));
    const uint64_t q = scaled_quotient(compressed, original);
    const uint64_t r = scaled_quotient(original, compressed);
    // Holds only when the compressed size is smaller and the quotient does not round down to 0.
    // For 400 of 1000 bytes q is 4000 and r is 25000, so the message receives 4000, 2 and 50.
    if (q > 0 && q < 10000) {
        msg_print(kMsgRatioParts, static_cast<int>(q), static_cast<int>(r / 10000),
                  static_cast<int>(r / 100 % 100));
    }
    out_end_line();
}
