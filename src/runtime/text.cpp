/*
 * Provides string helpers whose results are new blocks in the innermost scope, so callers need an
 * open scope and do not free them one by one. text_alloc is the usual way to get a block, and
 * text_vformat goes to the scope directly. Upper-casing reads a table that cstring_init fills, so
 * it must run before upper_oem, text_upper_oem or name_short in the path code.
 */
#include "runtime/text.h"

#include <cstdio>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/guard.h"
#include "runtime/lifecycle.h"
#include "runtime/scope.h"

namespace {

constexpr size_t kFormatStart = 80;
constexpr long kDecimalLimit = 214748362;  // the next digit still fits in 31 bits

// The guard follows the table so that an overrun of the table damages it.
struct CaseTables {
    unsigned char upper[256];
    uint8_t guard[4];
};

bool g_started = false;
CaseTables g_tables;

const char* checked(const char* text) {
    if (text == nullptr) NUX_INTERNAL();
    return text;
}

// A copy of `text` with every byte passed through `map`.
template <class Map>
char* text_map(const char* text, Map map) {
    char* out = text_dup(checked(text));
    for (char* p = out; *p; ++p) *p = static_cast<char>(map(static_cast<unsigned char>(*p)));
    return out;
}

}  // namespace

size_t text_length(const char* text) {
    return strlen(checked(text));
}

void text_copy_into(char* dest, const char* src) {
    if (dest == nullptr) NUX_INTERNAL();
    memcpy(dest, checked(src), strlen(src) + 1);
}

// Adds the byte for the terminator. The block arrives zero-filled, and text_dup_n, text_squeeze
// and name_short rely on that instead of writing a terminator.
char* text_alloc(size_t length) {
    return static_cast<char*>(scope_alloc(length + 1, true));
}

// Passes null through, unlike text_dup_n, which treats it as an internal error.
char* text_dup(const char* text) {
    if (text == nullptr) return nullptr;
    return text_dup_n(text, strlen(text));
}

// Copies exactly `length` bytes without looking for a terminator, so `length` must not exceed the
// text.
char* text_dup_n(const char* text, size_t length) {
    checked(text);
    char* out = text_alloc(length);
    memcpy(out, text, length);
    return out;
}

// A null side counts as absent and the other is copied; two nulls give null.
char* text_concat(const char* a, const char* b) {
    if (a == nullptr) return text_dup(b);
    if (b == nullptr) return text_dup(a);
    const size_t length_a = strlen(a);
    char* out = text_alloc(length_a + strlen(b));
    memcpy(out, a, length_a);
    strcpy(out + length_a, b);
    return out;
}

char* text_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* out = text_vformat(format, args);
    va_end(args);
    return out;
}

// Tries 80 bytes and doubles until the text fits: 200 characters need tries of 80, 160 and 320.
char* text_vformat(const char* format, va_list args) {
    checked(format);
    for (size_t size = kFormatStart;; size *= 2) {
        char* out = static_cast<char*>(scope_alloc(size, true));
        va_list copy;
        // vsnprintf uses up its argument list, so each try needs a fresh copy.
        va_copy(copy, args);
        const int written = vsnprintf(out, size, format, copy);
        va_end(copy);
        if (written < 0) NUX_INTERNAL();
        // `written` leaves out the terminator, so a text of exactly `size` characters does not
        // fit.
        if (static_cast<size_t>(written) < size) return out;
        // The slot stays in use, holding the empty string, until the scope closes, so each retry
        // costs one more of the kScopeSlots.
        scope_release(out);
    }
}

char* text_upper_oem(const char* text) {
    return text_map(text, upper_oem);
}

char* text_lower_ascii(const char* text) {
    return text_map(text, [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
}

// Removes blanks only; tabs and line ends stay.
char* text_trim_right(const char* text) {
    size_t length = text_length(text);
    while (length > 0 && text[length - 1] == ' ') --length;
    return text_dup_n(text, length);
}

// Drops leading and trailing blanks and reduces inner runs to one: "  a  b " becomes "a b". The
// output is never longer than the input, so its length is enough.
char* text_squeeze(const char* text) {
    char* out = text_alloc(text_length(text));
    char* end = out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' && (end == out || end[-1] == ' ')) continue;
        *end++ = *p;
    }
    // Runs are already reduced, so at most one blank is left at the end.
    if (end != out && end[-1] == ' ') end[-1] = 0;
    return out;
}

int text_compare(const char* a, const char* b) {
    const int order = strcmp(checked(a), checked(b));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool text_starts(const char* text, const char* prefix) {
    return strncmp(checked(text), checked(prefix), strlen(prefix)) == 0;
}

// Returns the number of digits read and leaves `out` untouched when there are none. For
// "4294967295" the value passes the limit after nine digits, so it returns 9 with the last digit
// unread.
int text_parse_decimal(const char* text, long* out) {
    checked(text);
    if (out == nullptr) NUX_INTERNAL();
    long value = 0;
    int digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9' && value <= kDecimalLimit; ++digits)
        value = value * 10 + (text[digits] - '0');
    if (digits > 0) *out = value;
    return digits;
}

// Gives 0 for 0, 1 for 1 and 3 for 4. The cap of 31 keeps the shift in range and is also the
// result for larger values that use bit 31.
int bits_needed(uint32_t n) {
    int bits = 0;
    while (bits < 31 && (uint32_t{1} << bits) <= n) ++bits;
    return bits;
}

unsigned char upper_oem(unsigned char byte) {
    return g_tables.upper[byte];
}

// Returns the name with its case unchanged; null is an internal error here, though text_dup
// accepts it.
char* name_fold(const char* name) {
    return text_dup(checked(name));
}

int cstring_init() {
    MODULE_ENTER(g_started);
    // Only ASCII a to z change; all other bytes, including those from 0x80 up, map to themselves.
    for (int b = 0; b < 256; ++b)
        g_tables.upper[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
    guard_fill(g_tables.guard, sizeof g_tables.guard);
    return 0;
}

int cstring_done() {
    if (!g_started) return 0;
    GUARD_CHECK(g_tables.guard);
    g_started = false;
    return 0;
}
