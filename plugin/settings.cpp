/*
 * Loads and saves the options as one key section of a regedit-style text store. settings_load and
 * settings_save share a process-wide copy under a mutex; the store functions beneath them take no
 * lock themselves. Reading lays the recognised values over what the caller already holds. Writing
 * reads the store again first, so that lines belonging to others survive, and then puts a complete
 * new file in place of the old one.
 */
#include "settings.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace vorlit {
namespace {

constexpr size_t kStoreMaxBytes = 1 << 20;  // anything larger is not a store of ours

Settings g_settings;
std::mutex g_settings_mutex;

// Folds only A to Z, so the result does not depend on the process locale.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// Also drops the '\r' that split_lines leaves on lines with CRLF endings.
std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// The length check comes first because front() and back() need a non-empty line, and because a
// lone "[" must not reach the substr call, where size() - 2 would wrap around.
bool is_key_header(std::string_view line) {
    line = trim_line_end(line);
    return line.size() >= 2 && line.front() == '[' && line.back() == ']' &&
           same_ascii_nocase(line.substr(1, line.size() - 2), kSettingsKey);
}

bool is_any_header(std::string_view line) {
    return !line.empty() && line.front() == '[';
}

// Reads a double-quoted string starting at `pos` (\\ and \" are the only escapes). Returns the
// position after the closing quote, or npos when the text is not a well-formed string.
size_t read_quoted(std::string_view s, size_t pos, std::string& out) {
    // A position at or past the end counts as malformed, so callers may pass an empty rest of a
    // line.
    if (pos >= s.size() || s[pos] != '"') return std::string_view::npos;
    out.clear();
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return std::string_view::npos;
            // Steps over the backslash and takes the next character literally, so an escaped quote
            // does not end the string.
            c = s[++i];
        }
        out.push_back(c);
    }
    return std::string_view::npos;
}

// The inverse of read_quoted: c:\a is written as "c:\\a" and reads back unchanged.
std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// One parsed line; is_number tells whether number or text holds the value.
struct Value {
    std::string name;
    bool is_number = false;
    uint32_t number = 0;
    std::string text;
};

// One value line: "name"=dword:hhhhhhhh or "name"="text".
bool parse_value(std::string_view line, Value& v) {
    line = trim_line_end(line);
    size_t pos = read_quoted(line, 0, v.name);
    if (pos == std::string_view::npos || pos >= line.size() || line[pos] != '=') return false;
    std::string_view rest = line.substr(pos + 1);
    if (rest.substr(0, 6) == "dword:") {
        std::string_view hex = rest.substr(6);
        // Eight hex digits fill 32 bits, so the shifts below cannot push out a digit that was
        // read.
        if (hex.empty() || hex.size() > 8) return false;
        uint32_t n = 0;
        for (char c : hex) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return false;
            // For dword:1f, n goes from 0 to 1 and then to 1 * 16 + 15 = 31.
            n = n << 4 | static_cast<uint32_t>(d);
        }
        v.is_number = true;
        v.number = n;
        return true;
    }
    v.is_number = false;
    // The closing quote must be the last character. Text after it makes the line invalid, and so
    // does a malformed string, since npos never equals the size.
    return read_quoted(rest, 0, v.text) == rest.size();
}

std::string number_line(const char* name, uint32_t n) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(n));
    return quote(name) + "=dword:" + hex;
}

// Reads the whole store. Returns false when it cannot be read; `missing` tells a store that
// simply does not exist yet.
bool read_store_text(const std::string& path, std::string& text, bool& missing) {
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    text.clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data arrived; try again.
        if (n < 0 && errno == EINTR) continue;
        // The test for n < 0 must stay first, as a negative count cast to size_t would be huge. A
        // store over the limit fails as a whole and is not cut short.
        if (n < 0 || text.size() + static_cast<size_t>(n) > kStoreMaxBytes) {
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b". Joining the lines with
// "\n" after each therefore restores the text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

// Creates `dir` and its missing parents, private to the user.
bool make_dirs(const std::string& dir) {
    // Starts at 1 so that the root slash is not taken for a directory of its own. "/a/b" creates
    // "/a" at i = 2 and "/a/b" at i = 4.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported when the name belongs to a plain file, so check that the result
    // really is a directory.
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may accept only part of the data, so continue from what is done until everything is out.
bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string settings_store_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        // A relative XDG_CONFIG_HOME is ignored like an unset one.
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return {};
        base = std::string(home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Quillon/wcx_Vorlit.reg";
}

bool settings_read_store(Settings& s) {
    std::string path = settings_store_path();
    std::string text;
    bool missing;
    if (path.empty() || !read_store_text(path, text, missing)) return false;
    bool in_key = false, found_key = false;
    for (const std::string& line : split_lines(text)) {
        if (is_any_header(line)) {
            // Every header line switches the state, so values under other keys are skipped.
            in_key = is_key_header(line);
            found_key = found_key || in_key;
            continue;
        }
        Value v;
        // A malformed line is passed over without stopping the rest. Name and type must both match
        // below, and when a value is repeated the last one wins.
        if (!in_key || !parse_value(line, v)) continue;
        if (v.is_number && same_ascii_nocase(v.name, kValuePreserveDate)) {
            s.preserve_date = v.number;
        } else if (v.is_number && same_ascii_nocase(v.name, kValuePreserveAttr)) {
            s.preserve_attr = v.number;
        } else if (!v.is_number && same_ascii_nocase(v.name, kValueDateTool) &&
                   v.text.size() <= kDateToolMax) {
            s.date_tool = v.text;
        }
    }
    // True as soon as the key is there, even if none of its values could be used.
    return found_key;
}

bool settings_write_store(const Settings& s) {
    std::string path = settings_store_path();
    if (path.empty()) return false;
    std::string old_text;
    bool missing;
    // Only a store that does not exist may count as empty. After any other read error, going on
    // would replace the user's file with our values alone.
    if (!read_store_text(path, old_text, missing) && !missing) return false;

    // Our values, in the order they are written when the key is new.
    std::vector<std::pair<const char*, std::string>> values = {
        {kValuePreserveDate, number_line(kValuePreserveDate, s.preserve_date)},
        {kValuePreserveAttr, number_line(kValuePreserveAttr, s.preserve_attr)},
    };
    if (!s.date_tool.empty())
        values.emplace_back(kValueDateTool, quote(kValueDateTool) + "=" + quote(s.date_tool));

    std::vector<std::string> lines = split_lines(old_text);
    // lines.size() stands for "key not found" until a header matches.
    size_t key_at = lines.size();
    for (size_t i = 0; i < lines.size() && key_at == lines.size(); ++i)
        if (is_key_header(lines[i])) key_at = i;
    if (key_at == lines.size()) {
        // Keeps a blank line between the existing text and the new key.
        if (!lines.empty() && !trim_line_end(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(std::string("[") + kSettingsKey + "]");
        for (auto& [name, line] : values) lines.push_back(line);
    } else {
        size_t end = key_at + 1;
        while (end < lines.size() && !is_any_header(lines[end])) ++end;
        std::vector<bool> written(values.size(), false);
        std::vector<std::string> section;
        for (size_t i = key_at + 1; i < end; ++i) {
            Value v;
            // values.size() means the line is none of ours; it is then kept as it stands, even
            // when it cannot be parsed.
            size_t which = values.size();
            if (parse_value(lines[i], v))
                for (size_t k = 0; k < values.size(); ++k)
                    if (same_ascii_nocase(v.name, values[k].first)) which = k;
            if (which == values.size()) {
                // Our values are replaced where they stood, and further lines with the same name
                // are dropped, so one line remains for each.
                section.push_back(lines[i]);
            } else if (!written[which]) {
                section.push_back(values[which].second);
                written[which] = true;
            }
        }
        // Moves back over trailing blank lines, so new values join the others and the gap before
        // the next key stays. With a section of one value and one blank line, insert_at goes from
        // 2 to 1.
        size_t insert_at = section.size();
        while (insert_at > 0 && trim_line_end(section[insert_at - 1]).empty()) --insert_at;
        for (size_t k = 0; k < values.size(); ++k)
            if (!written[k])
                section.insert(section.begin() + static_cast<long>(insert_at++), values[k].second);
        lines.erase(lines.begin() + static_cast<long>(key_at + 1),
                    lines.begin() + static_cast<long>(end));
        lines.insert(lines.begin() + static_cast<long>(key_at + 1), section.begin(), section.end());
    }
    std::string new_text;
    for (const std::string& line : lines) new_text += line + "\n";

    std::string dir = path.substr(0, path.rfind('/'));
    if (!make_dirs(dir)) return false;
    // The temporary file lies in the store's own directory because rename can replace a file in
    // one step only within one file system.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, new_text);
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; its own error counts as a failed save.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

// When the store cannot be read, the values from the last load or save stay in force. The caller
// gets a copy and must pass it to settings_save for changes to last.
Settings settings_load() {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    settings_read_store(g_settings);
    return g_settings;
}

// The lock covers both the assignment and the write, so two saves in this process cannot mix their
// read and replace steps.
void settings_save(const Settings& s) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_settings = s;
    settings_write_store(g_settings);
}

}  // namespace vorlit
