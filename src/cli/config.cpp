// The configuration file: found through NUX_CFG_FILE, beside the executable, in
// the user's configuration directory or where the program is installed,
// kept as text (first in a memory stream, later in virtual storage) and looked
// up line by line whenever a keyword is asked for.
#include "cli/config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "memory/budget.h"
#include "memory/heap.h"
#include "memory/virtual_memory.h"
#include "platform/file_io.h"
#include "platform/install_dirs.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "runtime/path.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "stream/file_stream.h"
#include "stream/growable_stream.h"
#include "stream/memory_stream.h"
#include "stream/stream.h"

namespace {

constexpr size_t kLineMax = 512;  // longer lines are cut here
constexpr int32_t kChunk = 4096;  // bytes read from the text at a time

constexpr int kMsgNotFound = 1502;
constexpr int kMsgBad = 1503;
constexpr int kMsgCfgName = 2035;
constexpr int kMsgYes = 2036;
constexpr int kMsgNo = 2037;
constexpr int kMsgColoredOutput = 2038;
constexpr int kMsgCriticalErrors = 2041;
constexpr int kMsgCheckMemory = 2042;
constexpr int kMsgMemoryLimit = 2043;
constexpr int kMsgSwapDirectory = 2044;
constexpr int kMsgFileVariable = 2051;
constexpr int kMsgSectionVariable = 2052;
constexpr int kMsgFullPath = 2133;
constexpr int kMsgEmulateAnsi = 2136;
constexpr int kMsgHideMarked = 2137;
constexpr int kMsgDefaultColor = 2144;
constexpr int kMsgErrorColor = 2145;
constexpr int kMsgSignalColor = 2146;
constexpr int kMsgCommentColor = 2147;
constexpr int kMsgHighlightColor = 2148;
constexpr int kMsgHighIntensity = 2149;
constexpr int kMsgErrorsToStdout = 2205;

Stream* g_text = nullptr;  // the whole file; nullptr without a configuration
int32_t g_text_size = 0;
char* g_section = nullptr;  // normalized section name (general heap), or nullptr
ConfigSettings g_settings;

// Writes the normalized form of text[0..length) to `out` (room for length + 1):
// tabs become blanks, outer blanks go, inner runs become one blank, A-Z become
// lower case.
void normalize(const char* text, size_t length, char* out) {
    size_t k = 0;
    bool blank = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i] == '\t' ? ' ' : text[i];
        if (c == ' ') {
            blank = k > 0;
            continue;
        }
        if (blank) out[k++] = ' ';
        blank = false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out[k++] = c;
    }
    out[k] = '\0';
}

// Reads the text one line at a time: "\n" ends a line, a "\r" before it is
// dropped, and bytes past the first 512 of a line are skipped.
class LineReader {
  public:
    explicit LineReader(Stream* text) : text_(text) {}

    // The next line into `line` (room for kLineMax + 1); false at the end.
    bool next(char* line) {
        if (!more()) return false;
        size_t kept = 0;
        size_t total = 0;
        while (more()) {
            const char c = chunk_[chunk_pos_++];
            if (c == '\n') break;
            if (kept < kLineMax) line[kept++] = c;
            ++total;
        }
        if (kept == total && kept > 0 && line[kept - 1] == '\r') --kept;
        line[kept] = '\0';
        return true;
    }

  private:
    bool more() {
        if (chunk_pos_ < chunk_len_) return true;
        if (position_ >= g_text_size) return false;
        const int32_t count = g_text_size - position_ < kChunk ? g_text_size - position_ : kChunk;
        strm_seek(text_, position_, 0);
        strm_read(text_, chunk_, count, STRM_EXACT);
        position_ += count;
        chunk_len_ = count;
        chunk_pos_ = 0;
        return true;
    }

    Stream* text_;
    int32_t position_ = 0;
    int32_t chunk_len_ = 0;
    int32_t chunk_pos_ = 0;
    char chunk_[kChunk];
};

// A header line "[name]": stores the normalized name and returns true.
bool section_header(const char* normalized, char* name) {
    if (normalized[0] != '[') return false;
    const char* end = std::strchr(normalized, ']');
    if (end == nullptr) return false;
    normalize(normalized + 1, static_cast<size_t>(end - normalized - 1), name);
    return true;
}

// Finds the raw value of `keyword` (normalized) into `value`; false when the
// keyword is not set in scope.
bool find_value(const char* keyword, char* value) {
    if (g_text == nullptr) return false;
    const size_t keyword_length = std::strlen(keyword);
    char wanted[kLineMax + 1];
    if (keyword_length > kLineMax) return false;  // longer than any keyword of a line
    normalize(keyword, keyword_length, wanted);

    LineReader reader(g_text);
    char line[kLineMax + 1];
    char normalized[kLineMax + 1];
    bool in_scope = true;  // the unnamed top part always applies
    bool found = false;
    while (reader.next(line)) {
        if (line[0] == ';') continue;
        const size_t length = std::strlen(line);
        normalize(line, length, normalized);
        char name[kLineMax + 1];
        if (section_header(normalized, name)) {
            in_scope = g_section != nullptr && std::strcmp(name, g_section) == 0;
            continue;
        }
        const char* equals = std::strchr(line, '=');
        if (equals == nullptr || !in_scope) continue;
        normalize(line, static_cast<size_t>(equals - line), normalized);
        if (std::strcmp(normalized, wanted) != 0) continue;
        std::strcpy(value, equals + 1);
        found = true;
    }
    return found;
}

// The normalized value of `keyword` into `out`; false when missing.
bool find_normalized(const char* keyword, char* out) {
    char value[kLineMax + 1];
    if (!find_value(keyword, value)) return false;
    normalize(value, std::strlen(value), out);
    return true;
}

// Prints warning `id` about the file `name` on standard output, then "\n".
void warn_file(int id, const char* name) {
    msg_warning(id, name);
    out_text("\n");
}

// The file name: NUX_CFG_FILE when set; else the first of these that exists:
// nux.cfg in the executable's directory (a build tree or a portable copy), the
// user's $XDG_CONFIG_HOME/nux32/nux.cfg (~/.config/nux32/nux.cfg), the
// installed etc/nux32/nux.cfg. When none exists, the one beside the executable
// (which the warning then names).
char* config_file_name() {
    const char* named = std::getenv(msg_text(kMsgFileVariable));
    if (named != nullptr) return text_dup(named);
    const std::string file = msg_text(kMsgCfgName);
    const std::string exe_dir = plat_executable_dir();
    const std::string beside = exe_dir.empty() ? file : exe_dir + "/" + file;
    std::vector<std::string> candidates{beside};
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Relative values are ignored, as the XDG base directories ask.
    if (xdg != nullptr && xdg[0] == '/') {
        candidates.push_back(std::string(xdg) + "/nux32/" + file);
    } else if (home != nullptr && home[0] == '/') {
        candidates.push_back(std::string(home) + "/.config/nux32/" + file);
    }
    for (const std::string& dir : plat_install_dirs(InstallDir::config))
        candidates.push_back(dir + "/" + file);
    for (const std::string& candidate : candidates) {
        if (plat_path_exists(candidate.c_str())) return text_dup(candidate.c_str());
    }
    return text_dup(beside.c_str());
}

// Copies the open file into a new memory stream; nullptr when the file is
// empty or cannot be copied.
Stream* copy_to_memory(Stream* file) {
    int32_t size = 0;
    if (strm_get_size(file, &size, STRM_TOLERATE) < 0 || size <= 0) return nullptr;
    Stream* memory = nullptr;
    if (mem_open(&memory, size, FILE_CREATE) != 0) return nullptr;
    char buffer[kChunk];
    for (int32_t done = 0; done < size;) {
        const int32_t count = size - done < kChunk ? size - done : kChunk;
        if (strm_read(file, buffer, count, STRM_TOLERATE) != count) {
            strm_close(memory, STRM_TOLERATE);
            return nullptr;
        }
        strm_write(memory, buffer, count, 0);
        done += count;
    }
    g_text_size = size;
    return memory;
}

// Sets `setting` from a Yes/No keyword; an invalid or missing value leaves it.
void apply_yes_no(int keyword_id, bool& setting) {
    const int value = cfg_yes_no(msg_text(keyword_id));
    if (value >= 0) setting = value == 1;
}

void apply_colour(int keyword_id, int& setting) {
    const long value = cfg_number(msg_text(keyword_id));
    if (value >= 0) setting = static_cast<int>(value & 15);
}

void apply_swap_directory() {
    char* configured = cfg_value(msg_text(kMsgSwapDirectory));
    char* directory = configured != nullptr ? text_trim_right(configured) : nullptr;
    char* target = virt_settings().swap_file_directory;
    // A value too long for a path counts as missing.
    if (directory != nullptr && text_length(directory) < sizeof virt_settings().swap_file_directory)
        text_copy_into(target, directory);
    else
        target[0] = '\0';
    virt_choose_swap_dir();
}

}  // namespace

ConfigSettings& config_settings() {
    return g_settings;
}

void cfg_read() {
    NUX_CHECK(g_text == nullptr && g_section == nullptr);
    ScopeGuard scope;
    const char* name = config_file_name();
    Stream* file = nullptr;
    if (file_open(&file, name, FILE_READ) != 0) {
        error_pending_clear();
        warn_file(kMsgNotFound, name);
        return;
    }
    g_text = copy_to_memory(file);
    strm_close(file, STRM_TOLERATE);
    if (g_text == nullptr) {
        error_pending_clear();
        g_text_size = 0;
        warn_file(kMsgBad, name);
        return;
    }
    const char* section = std::getenv(msg_text(kMsgSectionVariable));
    if (section != nullptr) {
        const size_t length = std::strlen(section);
        g_section = static_cast<char*>(bmem_alloc_or_fail(length + 1));
        normalize(section, length, g_section);
    }
}

void cfg_apply() {
    ScopeGuard scope;
    ConsoleSettings& console = console_settings();

    // Missing or invalid counts as 0; the budget clamps it to 0..16384.
    long limit = cfg_number(msg_text(kMsgMemoryLimit));
    if (limit < 0) limit = 0;

    apply_yes_no(kMsgColoredOutput, console.colored_output);
    apply_yes_no(kMsgFullPath, g_settings.full_path);
    switch_settings().full_path = g_settings.full_path ? 1 : 0;  // the default of -jf
    budget_configure(limit, cfg_yes_no(msg_text(kMsgCheckMemory)));
    apply_yes_no(kMsgCriticalErrors, g_settings.interactive_critical_errors);
    apply_yes_no(kMsgEmulateAnsi, g_settings.emulate_ansi_comments);
    apply_yes_no(kMsgHideMarked, g_settings.hide_marked_files);
    apply_yes_no(kMsgErrorsToStdout, console.errors_to_stdout);
    apply_colour(kMsgDefaultColor, console.default_color);
    apply_colour(kMsgErrorColor, console.error_color);
    apply_colour(kMsgSignalColor, console.signal_color);
    apply_colour(kMsgCommentColor, console.comment_color);
    apply_colour(kMsgHighlightColor, console.highlight_color);
    apply_yes_no(kMsgHighIntensity, console.high_intensity);
    apply_swap_directory();
}

void cfg_to_virtual() {
    if (g_text == nullptr) return;
    Stream* stored = vstrm_open();
    strm_copy(g_text, stored, 0, 0, g_text_size);
    strm_close(g_text, STRM_TOLERATE);
    g_text = stored;
}

int cfg_done() {
    if (g_text != nullptr) strm_close(g_text, STRM_TOLERATE);
    g_text = nullptr;
    g_text_size = 0;
    bmem_free(g_section);
    g_section = nullptr;
    return 0;
}

char* cfg_value(const char* keyword) {
    NUX_CHECK(keyword != nullptr);
    char value[kLineMax + 1];
    if (!find_value(keyword, value)) return nullptr;
    return text_dup(value);
}

int cfg_yes_no(const char* keyword) {
    NUX_CHECK(keyword != nullptr);
    char value[kLineMax + 1];
    if (!find_normalized(keyword, value)) return -1;
    char yes[16];
    char no[16];
    NUX_CHECK(std::strlen(msg_text(kMsgYes)) < sizeof yes &&
              std::strlen(msg_text(kMsgNo)) < sizeof no);
    normalize(msg_text(kMsgYes), std::strlen(msg_text(kMsgYes)), yes);
    normalize(msg_text(kMsgNo), std::strlen(msg_text(kMsgNo)), no);
    if (std::strcmp(value, yes) == 0) return 1;
    if (std::strcmp(value, no) == 0) return 0;
    return -1;
}

long cfg_number(const char* keyword) {
    NUX_CHECK(keyword != nullptr);
    char value[kLineMax + 1];
    if (!find_normalized(keyword, value)) return -1;
    long number = 0;
    const int digits = text_parse_decimal(value, &number);
    if (digits == 0 || value[digits] != '\0') return -1;
    return number;
}
