// Zero-terminated byte strings. Every function that returns a new string
// tracks it in the innermost temporary-string scope; a null argument where a
// string is required is an internal error.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

size_t text_length(const char* text);
void text_copy_into(char* dest, const char* src);
char* text_dup(const char* text);                  // nullptr gives nullptr
char* text_concat(const char* a, const char* b);   // either may be nullptr
char* text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* text_vformat(const char* format, va_list args);
char* text_upper_oem(const char* text);
char* text_lower_ascii(const char* text);
char* text_trim_right(const char* text);
char* text_squeeze(const char* text);
int text_compare(const char* a, const char* b);     // -1, 0, 1 in byte order
bool text_starts(const char* text, const char* prefix);
int text_parse_decimal(const char* text, long* out);  // digits read
int bits_needed(uint32_t n);

// The upper-case table (ASCII letters only in the OEM code page of this build).
unsigned char upper_oem(unsigned char byte);
// File-name case folding: names are case-sensitive here, so the identity.
char* name_fold(const char* name);

int cstring_init();
int cstring_done();
