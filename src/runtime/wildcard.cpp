// Wildcard matching of names: "*" matches any run of characters, "?" any one.
#include <cstring>

#include "runtime/errors.h"
#include "runtime/path.h"

namespace {

// The text being matched, optionally followed by one extra byte.
struct Subject {
    const char* text;
    size_t length;
    char extra;  // 0 when there is none

    size_t size() const { return length + (extra != 0 ? 1 : 0); }
    char at(size_t i) const { return i < length ? text[i] : extra; }
};

// Whether the segment fits at `pos`; "?" needs a character, never the end.
bool fits(const char* segment, size_t length, const Subject& subject, size_t pos) {
    if (pos + length > subject.size()) return false;
    for (size_t i = 0; i < length; ++i)
        if (segment[i] != '?' && segment[i] != subject.at(pos + i)) return false;
    return true;
}

// The pattern is cut at each "*"; every segment takes the first place where it
// fits after the previous one, the first one at the start unless the pattern
// begins with "*", and the last one must end with the text.
bool match(const char* pattern, const Subject& subject) {
    if (pattern[0] == 0) return subject.size() == 0;
    bool anchored = pattern[0] != '*';
    size_t pos = 0;
    for (const char* segment = pattern;;) {
        const char* star = strchr(segment, '*');
        const size_t length = star != nullptr ? star - segment : strlen(segment);
        if (star == nullptr) {
            if (subject.size() < pos + length) return false;
            const size_t last = subject.size() - length;
            return (!anchored || last == pos) && fits(segment, length, subject, last);
        }
        if (anchored) {
            if (!fits(segment, length, subject, pos)) return false;
        } else {
            while (!fits(segment, length, subject, pos))
                if (++pos + length > subject.size()) return false;
        }
        pos += length;
        anchored = false;
        segment = star + 1;
    }
}

}  // namespace

bool wild_match(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) NUX_INTERNAL();
    return match(pattern, Subject{text, strlen(text), 0});
}

bool wild_match_name(const char* pattern, const char* name) {
    if (pattern == nullptr || name == nullptr || name[0] == 0) NUX_INTERNAL();
    const Subject plain{name, strlen(name), 0};
    if (match(pattern, plain)) return true;
    return strchr(name, '.') == nullptr && match(pattern, Subject{name, plain.length, '.'});
}
