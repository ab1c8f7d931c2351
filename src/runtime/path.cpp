/*
 * Takes paths and names apart and builds new ones by plain text work, without asking the file
 * system. Most functions find the name part with name_start, so that dots and wildcards in
 * directory names do not count. The strings they return are new blocks in the innermost scope, so
 * a scope must be open, and the input is left unchanged. Null arguments are internal errors, while
 * names or paths a user can get wrong set a numbered error and raise an unwind.
 */
#include "runtime/path.h"

#include <cstdio>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/frame.h"
#include "runtime/scope.h"
#include "runtime/text.h"

namespace {

// The separator as a terminated string, for text_concat, strspn and strcspn.
constexpr char kSeparatorText[] = {kPathSeparator, 0};
constexpr int kVolumeLast = 998;     // index of volume 999
constexpr int kVolumeTwoDigit = 98;  // index of volume 99
constexpr size_t kShortBase = 8;
constexpr size_t kShortExt = 3;

const char* checked(const char* text) {
    if (text == nullptr) NUX_INTERNAL();
    return text;
}

// Position of the name part: just after the last separator, 0 when none.
size_t name_start(const char* path) {
    const char* last = strrchr(checked(path), kPathSeparator);
    return last != nullptr ? last - path + 1 : 0;
}

bool ends_with_separator(const char* path) {
    const size_t length = text_length(path);
    return length > 0 && path[length - 1] == kPathSeparator;
}

bool is_dots(const char* text, size_t length) {
    return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

// Takes a length because the component may sit inside a longer path. Empty, "." and "..", and
// blanks alone are refused; "..." passes. Both slash kinds are refused because either one
// separates components, natively or in an archive.
bool component_valid(const char* text, size_t length) {
    if (length == 0 || is_dots(text, length)) return false;
    bool blanks_only = true;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and fail the control byte
        // test.
        const unsigned char c = text[i];
        if (c < 0x20 || c == '/' || c == '\\') return false;
        if (c != ' ') blanks_only = false;
    }
    return !blanks_only;
}

// With `strict`, bytes from 0x80 up also become '_'.
char short_char(unsigned char c, bool strict) {
    c = upper_oem(c);
    if (c < 0x20 || strchr("\"\\/.[]:;|=, ?*", c) != nullptr || (strict && c >= 0x80)) return '_';
    return static_cast<char>(c);
}

}  // namespace

char* path_dir(const char* path) {
    return text_dup_n(path, name_start(path));
}

char* path_name(const char* path) {
    return text_dup(path + name_start(path));
}

char* path_ext(const char* path) {
    // Starting at the name part keeps "a.b/c" from yielding "b/c"; its extension is "".
    const char* dot = strrchr(path + name_start(path), '.');
    return text_dup(dot != nullptr ? dot + 1 : "");
}

char* path_add_slash(const char* path) {
    return ends_with_separator(path) ? text_dup(path) : text_concat(path, kSeparatorText);
}

// path_add_slash would turn "" into "/", changing an empty path into the root.
char* path_add_slash_soft(const char* path) {
    return checked(path)[0] == 0 ? text_dup(path) : path_add_slash(path);
}

char* path_drop_slash(const char* path) {
    return text_dup_n(path, text_length(path) - (ends_with_separator(path) ? 1 : 0));
}

char* path_skip_root_slash(const char* path) {
    const bool single = checked(path)[0] == kPathSeparator && path[1] != kPathSeparator;
    return text_dup(path + (single ? 1 : 0));
}

// Steps back from the final separator to the one before it: "a/b/" has end 3 and start 2, giving
// "a/".
char* path_parent(const char* dir, bool allow_dots) {
    if (!ends_with_separator(dir) || path_root_length(dir) == text_length(dir)) return nullptr;
    const size_t end = text_length(dir) - 1;  // the final separator
    size_t start = end;
    while (start > 0 && dir[start - 1] != kPathSeparator) --start;
    if (!allow_dots && is_dots(dir + start, end - start)) return nullptr;
    return text_dup_n(dir, start);
}

size_t path_root_length(const char* path) {
    return strspn(checked(path), kSeparatorText);
}

bool path_has_wildcard(const char* path) {
    return strpbrk(path + name_start(path), "*?") != nullptr;
}

void path_check_length(const char* path) {
    if (text_length(path) < kPathMax) return;
    error_set(0, 2, 1028, path);
    frame_raise(UNWIND_ERROR);
}

bool name_valid_component(const char* text) {
    return component_valid(text, text_length(text));
}

// An empty path, or "/" alone, comes out as "" and passes without a component check.
char* name_archive_path(const char* path) {
    char* out = path_add_slash(path);
    // Moving text_length(out) bytes from out + 1 carries the terminator along. Only one separator
    // goes, so "//a" still starts with an empty component and is refused.
    if (out[0] == kPathSeparator) memmove(out, out + 1, text_length(out));
    for (const char* part = out; *part;) {
        // The trailing separator added above guarantees a match for every component, so `end` is
        // never null.
        const char* end = strchr(part, kPathSeparator);
        if (!component_valid(part, end - part)) {
            error_set(0, 2, 1029, path);
            frame_raise(UNWIND_ERROR);
        }
        part = end + 1;
    }
    return out;
}

bool name_plain(const char* text) {
    if (checked(text)[0] == 0) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == '*' || *p == '?') return false;
    return true;
}

bool name_has_pipe(const char* text) {
    return strchr(checked(text), '|') != nullptr;
}

// Any dot in the name part counts, even a final one: "a." stays as it is, while "dir.x/a" becomes
// "dir.x/a.n".
char* name_default_ext(const char* archive) {
    const bool has_dot = strchr(archive + name_start(archive), '.') != nullptr;
    return has_dot ? text_dup(archive) : text_concat(archive, ".n");
}

char* name_add_dot(const char* text) {
    return strchr(checked(text), '.') != nullptr ? text_dup(text) : text_concat(text, ".");
}

// The number shown is index + 1: "arc.n" gives "arc.n01" for index 0 and "arc.100" for index 99. A
// name without a dot keeps its whole text as the base.
char* name_volume(const char* archive, int index) {
    if (index < 0 || index > kVolumeLast) NUX_INTERNAL();
    const char* dot = strrchr(archive + name_start(archive), '.');
    const int base = static_cast<int>(dot != nullptr ? dot - archive : text_length(archive));
    if (index <= kVolumeTwoDigit) return text_format("%.*s.n%02d", base, archive, index + 1);
    return text_format("%.*s.%03d", base, archive, index + 1);
}

// Builds a name of at most 8 + 3 characters, shortening the base to make room for the "~number"
// suffix. "longfilename.text" with number 12 keeps five base characters and gives "LONGF~12.TEX";
// number 0 adds no suffix.
char* name_short(const char* name, unsigned long number, bool strict) {
    const char* part = name + name_start(name);
    char suffix[24] = "";
    if (number != 0) snprintf(suffix, sizeof suffix, "~%lu", number);
    const size_t suffix_length = strlen(suffix);
    // At least one base character must remain, so numbers above 999999 are an internal error.
    if (suffix_length >= kShortBase) NUX_INTERNAL();

    const char* dot = strrchr(part, '.');
    const size_t base_length = dot != nullptr ? dot - part : strlen(part);
    char* out = text_alloc(kShortBase + 1 + kShortExt);
    size_t n = 0;
    // A name such as ".rc" has nothing before its dot, so '_' stands in as the base.
    if (base_length == 0) out[n++] = '_';
    for (size_t i = 0; i < base_length && n < kShortBase - suffix_length; ++i)
        out[n++] = short_char(part[i], strict);
    memcpy(out + n, suffix, suffix_length);
    n += suffix_length;
    // A final dot with nothing after it is dropped. Earlier dots belong to the base and become
    // '_', so "a.b.c" gives "A_B.C".
    if (dot != nullptr && dot[1] != 0) {
        out[n++] = '.';
        for (size_t i = 1; dot[i] != 0 && i <= kShortExt; ++i)
            out[n++] = short_char(dot[i], strict);
    }
    return out;
}

// One leading separator is skipped before counting. "a/b/c" with n = 1 gives head "a" and tail
// "b"; with n = 0 the head is "" and the tail "a". The outputs are written only after all n
// separators are found.
int name_split(const char* path, int n, char** head, char** tail) {
    if (n < 0 || head == nullptr || tail == nullptr) NUX_INTERNAL();
    const char* p = path + (checked(path)[0] == kPathSeparator && path[1] != kPathSeparator);
    const char* tail_start = p;
    for (int i = 0; i < n; ++i) {
        tail_start = strchr(tail_start, kPathSeparator);
        if (tail_start == nullptr) return -1;
        ++tail_start;
    }
    *head = text_dup_n(p, n > 0 ? tail_start - 1 - p : 0);
    *tail = text_dup_n(tail_start, strcspn(tail_start, kSeparatorText));
    return 0;
}
