#include "app/help.h"

#include <cstdint>

#include "cli/command_line.h"
#include "cli/resource.h"
#include "memory/heap.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "ui/query.h"

namespace {

// A section of the resource in a general-heap block, freed when it goes out
// of scope (also when an error unwinds through the caller).
class SectionCopy {
  public:
    explicit SectionCopy(int k) {
        size_ = res_section(nullptr, k, false, 0);
        bytes_ = static_cast<char*>(bmem_alloc_or_fail(static_cast<size_t>(size_) + 1));
        res_section(bytes_, k, false, size_);
        bytes_[size_] = '\0';
    }
    ~SectionCopy() { bmem_free(bytes_); }
    SectionCopy(const SectionCopy&) = delete;
    SectionCopy& operator=(const SectionCopy&) = delete;

    char* text() { return bytes_; }
    int32_t size() const { return size_; }

  private:
    char* bytes_ = nullptr;
    int32_t size_ = 0;
};

// Turns every "\r\n" into "\n" in place.
void drop_carriage_returns(char* text) {
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (in[0] == '\r' && in[1] == '\n') continue;
        *out++ = *in;
    }
    *out = '\0';
}

// Line end number n (from 0) closes a page: 17 lines first, then 22 a page.
bool closes_page(int n) {
    return (n + kHelpPageLines - kHelpFirstPageLines) % kHelpPageLines == kHelpPageLines - 1;
}

[[noreturn]] void refuse(int id) {
    error_set(0, 7, id);
    frame_raise(UNWIND_ERROR);
}

}  // namespace

void help_show(bool full) {
    out_text("\n");
    SectionCopy section(full ? RES_FULL_HELP : RES_SHORT_HELP);
    char* text = section.text();
    drop_carriage_returns(text);

    const bool ask_between_pages = !out_redirected();
    char* page = text;
    int line_end = 0;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p != '\n') continue;
        if (closes_page(line_end++)) {
            *p = '\0';
            out_text(page);
            out_text("\n");
            page = p + 1;
            if (*page == '\0') return;  // that was the last page
            if (ask_between_pages && !ask_enter(2528)) return;
        }
    }
    out_text(page);
    out_text("\n");
}

void default_config_write() {
    if (cmdln_count(ArgList::exclusions) > 0) refuse(1087);
    if (cmdln_count(ArgList::files) > 0) refuse(1086);
    const char* target = cmdln_archive() != nullptr ? cmdln_archive() : msg_text(2035);
    msg_print(2189, target);

    SectionCopy section(RES_DEFAULT_CONFIG);
    Stream* file = nullptr;
    file_open(&file, target, FILE_CREATE | FILE_FATAL);
    if (section.size() > 0) strm_write(file, section.text(), section.size(), STRM_EXACT);
    strm_close(file, 0);
}
