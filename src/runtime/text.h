// Zero-terminated byte strings. Every function that returns a new string
// tracks it in the innermost temporary-string scope; a null argument where a
// string is required is an internal error.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

size_t text_length(const char* text);
void text_copy_into(char* dest, const char* src);
// A zero-filled string with room for `length` characters and the terminator.
char* text_alloc(size_t length);
char* text_dup(const char* text);                   // nullptr gives nullptr
char* text_dup_n(const char* text, size_t length);  // the first `length` bytes
char* text_concat(const char* a, const char* b);    // either may be nullptr; both give nullptr
char* text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* text_vformat(const char* format, va_list args);
char* text_upper_oem(const char* text);
char* text_lower_ascii(const char* text);
char* text_trim_right(const char* text);         // trailing blanks removed
char* text_squeeze(const char* text);            // outer blanks removed, inner runs made one
int text_compare(const char* a, const char* b);  // -1, 0, 1 in byte order
bool text_starts(const char* text, const char* prefix);
// Reads decimal digits while the value so far is at most 214748362; returns the
// number of digits read and stores the value in `out` when there was one.
int text_parse_decimal(const char* text, long* out);
// How often 1 must be doubled to exceed n, at most 31.
int bits_needed(uint32_t n);

// The upper-case table (ASCII letters only in the OEM code page of this build).
unsigned char upper_oem(unsigned char byte);
// File-name case folding: names are case-sensitive here, so a plain copy.
char* name_fold(const char* name);

int cstring_init();
int cstring_done();
