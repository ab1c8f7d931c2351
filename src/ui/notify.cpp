// Item lines with their percentage, the scanning line, spinner messages and
// damage notes.
#include "ui/notify.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "memory/heap.h"
#include "runtime/console.h"
#include "runtime/errors.h"
#include "runtime/lifecycle.h"
#include "runtime/messages.h"
#include "runtime/scope.h"
#include "runtime/text.h"
#include "ui/format.h"

namespace {

// Keeps one item line on the screen with a percentage redrawn at its end, and lets other output
// interrupt it. All calls share the state in g: note_item opens a line, note_percent redraws it
// while it is open, and close_item ends it. notify_init registers note_end_line as the hook before
// messages, so a message starts on a clean row. Between note_suspend and note_resume that hook
// also records that something was printed, which decides whether the item line is drawn again.
// note_adding and note_deleting need a mode set beforehand.
constexpr int kMsgScanning = 2002;
constexpr int kMsgScanningEnd = 2003;
constexpr int kMsgAdding = 2012;
constexpr int kMsgVerifying = 2013;
constexpr int kMsgAddingVerifying = 2014;
constexpr int kMsgDeleting = 2015;
constexpr int kMsgDeletingPrevious = 2016;
constexpr int kMsgPercent = 2018;
constexpr int kMsgDeletingFile = 2020;
constexpr int kMsgDeletingDirectory = 2021;
constexpr int kMsgFailed = 2022;
constexpr int kMsgUpdating = 2053;
constexpr int kMsgChapterRange = 2059;
constexpr int kMsgMarking = 2065;
constexpr int kMsgExtracting = 2095;
constexpr int kMsgExtractingName = 2096;
constexpr int kMsgExtractingTo = 2097;
constexpr int kMsgSectionRecovered = 2127;
constexpr int kMsgDamagedData = 2139;
constexpr int kMsgDamagedFile = 2140;
constexpr int kMsgSetArchiveBit = 2160;
constexpr int kMsgResetArchiveBit = 2161;

constexpr int kModeNone = -1;
constexpr int kModeVerify = 2;
constexpr int kTestByCompare = 2;  // -ht1
constexpr int kPercentColumns = 16;

struct NotifyState {
    char* item = nullptr;     // text of the last item line (general heap)
    bool item_closed = true;  // no item line is open for the percentage
    int percent = 0;          // hundredths of a percent
    int precision = kPercentWhole;
    int shown = 0;            // visible length of the percentage on the screen
    bool suppressed = false;  // no percentage is drawn
    int scan_length = 0;      // visible length of the scanning line on the screen
    int depth = 0;            // suspension depth
    // Set by note_end_line during a suspension; tells note_resume that the item line must be shown
    // again.
    bool message_printed = false;
    char* saved = nullptr;    // item line put aside by the outermost suspension
    bool saved_open = false;  // and whether it was open
    bool spinner_on = false;  // started by note_spinner_message
    bool spinner_was_on = false;
    int mode = kModeNone;
};

bool g_started = false;
NotifyState g;

bool on_terminal() {
    return !out_redirected();
}

char* heap_copy(const char* text) {
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(bmem_alloc_or_fail(size));
    memcpy(copy, text, size);
    return copy;
}

void set_item(char* text) {
    // Takes ownership of the new text, which must be heap memory or null and must not be the
    // current item, since that is freed first.
    bmem_free(g.item);
    g.item = text;
}

// Writes `count` copies of `byte` (backspaces and blanks of the redraws).
void write_run(char byte, int count) {
    char buffer[128];
    while (count > 0) {
        // Works in pieces of at most 127 bytes, leaving room for the terminator. A zero or
        // negative count writes nothing.
        const int n = count < static_cast<int>(sizeof buffer) - 1
                          ? count
                          : static_cast<int>(sizeof buffer) - 1;
        memset(buffer, byte, static_cast<size_t>(n));
        buffer[n] = 0;
        out_text(buffer);
        count -= n;
    }
}

// Removes the percentage from the screen and forgets it.
void erase_percent() {
    if (g.shown == 0) return;
    if (on_terminal()) {
        // Steps back over the percentage, overwrites it with blanks and steps back again, so the
        // cursor ends where the percentage began.
        write_run('\b', g.shown);
        write_run(' ', g.shown);
        write_run('\b', g.shown);
    }
    g.shown = 0;
}

void draw_percent() {
    if (g.suppressed || !on_terminal()) return;
    erase_percent();
    // The value is in hundredths of a percent and is cut, not rounded: 1234 shows as 12%, 12.3% or
    // 12.34% depending on the precision.
    const unsigned v = static_cast<unsigned>(g.percent);
    char number[24];
    switch (g.precision) {
        case kPercentTenths:
            snprintf(number, sizeof number, "%3u.%01u%%", v / 100, v / 10 % 10);
            break;
        case kPercentHundredths:
            snprintf(number, sizeof number, "%3u.%02u%%", v / 100, v % 100);
            break;
        default:
            snprintf(number, sizeof number, "%3u%%", v / 100);
            break;
    }
    char text[64];
    snprintf(text, sizeof text, msg_text(kMsgPercent), number);
    out_text(text);
    // Markup takes no columns, so only visible characters are counted; erase_percent steps back
    // exactly this far.
    g.shown = visible_length(text);
}

// Blanks that leave 15 columns of the screen row for the percentage.
void pad_for_percent(const char* text) {
    if (!on_terminal()) return;
    const int width = out_width();
    const int length = visible_length(text);
    // Fills up to 15 columns before a row's end, moving to the next row when the text leaves too
    // little space. At width 80, a length of 20 gets 45 blanks and a length of 70 gets 75; both
    // end at column 65 of a row.
    write_run(' ', width * ((length + kPercentColumns) / width + 1) - length - kPercentColumns + 1);
}

void close_item() {
    erase_percent();
    out_end_line();
    g.item_closed = true;
}

// Clears a scanning line still on the screen, so other output starts on a clean row.
void clear_scanning() {
    if (g.scan_length == 0) return;
    if (on_terminal()) {
        // Relies on the cursor being at the start of the row, where note_scanning leaves it with
        // its last "\r".
        write_run(' ', g.scan_length);
        out_text("\r");
    }
    g.scan_length = 0;
}

// Shows the item line of message `id` formatted with the arguments.
void item_message(int id, ...) {
    // The formatted text belongs to this scope; note_item keeps its own heap copy, so the item
    // line outlives it.
    ScopeGuard scope;
    va_list args;
    va_start(args, id);
    char* text = text_vformat(msg_text(id), args);
    va_end(args);
    note_item(text);
}

// A finished line of its own, with "(failed)" where the percentage would be.
void result_line(const char* text, bool failed) {
    close_item();
    clear_scanning();
    out_text(text);
    if (failed) {
        pad_for_percent(text);
        out_text(msg_text(kMsgFailed));
    }
    out_text("\n");
}

bool recovering_header() {
    return command_code() == CMD_RECOVER_HEADER;
}

}  // namespace

void note_item(const char* text) {
    NUX_CHECK(text != nullptr);
    // Copied before g.item is replaced, because the stored line must outlast the caller's string.
    char* copy = heap_copy(text);
    g.item_closed = false;
    erase_percent();
    clear_scanning();
    out_end_line();
    out_text(copy);
    set_item(copy);
    pad_for_percent(copy);
    // Must be cleared before drawing, as draw_percent does nothing while it is set. The value
    // drawn is the last one stored, until note_percent brings a new one.
    g.suppressed = false;
    draw_percent();
}

void note_mode_updating(bool on, int flag) {
    if (!on) {
        g.mode = kModeNone;
        return;
    }
    // Flag 0 gives mode 1 and any other flag gives mode 0; both differ from kModeNone, so the
    // check in note_adding passes.
    g.mode = flag == 0 ? 1 : 0;
    // The updating line appears only while the percentage is suppressed, that is, after
    // note_quiet(true) with no item line since.
    if (g.suppressed) note_item(msg_text(kMsgUpdating));
}

void note_mode_verify(bool on) {
    g.mode = on ? kModeVerify : kModeNone;
}

int note_mode() {
    return g.mode;
}

void note_adding(const char* name, bool verify) {
    if (g.mode == kModeNone) NUX_INTERNAL();
    int id = verify ? kMsgVerifying : kMsgAdding;
    // The combined wording replaces the adding or verifying one, except in verify mode, where no
    // adding takes place.
    if (switch_settings().test_new == kTestByCompare && g.mode != kModeVerify)
        id = kMsgAddingVerifying;
    item_message(id, name);
}

void note_deleting(const char* name, long first, long last) {
    if (g.mode == kModeNone) NUX_INTERNAL();
    const int command = command_code();
    if (command == CMD_DELETE_ALL || command == CMD_DELETE_CHAPTERS) {
        ScopeGuard scope;
        item_message(kMsgDeleting, text_format(msg_text(kMsgChapterRange), name, first, last));
    } else if (command == CMD_DELETE) {
        item_message(kMsgDeleting, name);
    } else {
        // Under any other command, the deletion is reported with the wording for previous
        // versions.
        item_message(kMsgDeletingPrevious, name);
    }
}

void note_extracting(const char* name, const char* destination) {
    if (name == nullptr) {
        note_item(msg_text(kMsgExtracting));
    } else if (destination != nullptr && strcmp(destination, name) != 0) {
        // The destination is named only when it differs from the stored name.
        item_message(kMsgExtractingTo, name, destination);
    } else {
        item_message(kMsgExtractingName, name);
    }
}

void note_file_op(const char* name, bool directory, bool failed) {
    ScopeGuard scope;
    result_line(text_format(msg_text(directory ? kMsgDeletingDirectory : kMsgDeletingFile), name),
                failed);
}

void note_archive_bit(const char* name, bool set, bool failed) {
    ScopeGuard scope;
    result_line(text_format(msg_text(set ? kMsgSetArchiveBit : kMsgResetArchiveBit), name), failed);
}

void note_marking(const char* name) {
    close_item();
    msg_print(kMsgMarking, name);
}

void note_scanning(const char* name) {
    // A null name ends the scan: the old line is blanked and the closing text takes its row.
    if (name == nullptr) {
        out_end_line();
        if (on_terminal()) {
            write_run(' ', g.scan_length);
            out_text("\r");
        }
        out_text(msg_text(kMsgScanningEnd));
        out_text("\n");
        g.scan_length = 0;
        return;
    }
    if (!on_terminal()) return;
    ScopeGuard scope;
    const int width = out_width();
    char* line = text_format(msg_text(kMsgScanning), name);
    const int bytes = static_cast<int>(text_length(line));
    // Shortens the name so that the line stays one column below the width and does not wrap. At
    // width 80, a 90-byte name in a 100-byte line is cut to 69, giving 79. shorten_middle never
    // goes below 8, so a very narrow screen can still overflow.
    if (bytes >= width) {
        const int name_length = static_cast<int>(text_length(name));
        line = text_format(msg_text(kMsgScanning),
                           shorten_middle(name, name_length + width - bytes - 1));
    }
    const int length = visible_length(line);
    out_text("\r");
    out_text(line);
    // Blanks cover what remains of a longer previous line; the "\r" after them returns the cursor
    // to where clear_scanning expects it.
    if (g.scan_length > length) write_run(' ', g.scan_length - length);
    out_text("\r");
    g.scan_length = length;
}

void note_percent(int value, int precision) {
    // Stored even when no item line is open, so the next note_item starts with this value.
    g.percent = value;
    g.precision = precision;
    if (!g.item_closed) draw_percent();
}

void note_close() {
    close_item();
}

void note_quiet(bool on) {
    erase_percent();
    if (on) {
        g.percent = 0;
        // Lasts until note_quiet(false) or the next note_item, which also lifts it.
        g.suppressed = true;
    } else {
        out_end_line();
        g.suppressed = false;
    }
}

void note_spinner_message(int id, bool on) {
    if (on) {
        msg_print(id);
        out_spinner(true);
        g.spinner_on = true;
    } else {
        out_spinner(false);
        g.spinner_on = false;
        out_end_line();
    }
}

void note_suspend() {
    // Only the outermost suspension saves anything; nested ones just count, so the saved line is
    // not overwritten.
    if (g.depth++ > 0) return;
    g.message_printed = false;
    g.spinner_was_on = g.spinner_on;
    if (g.spinner_on) {
        out_spinner(false);
        g.spinner_on = false;
    }
    bmem_free(g.saved);
    // Ownership moves to saved, and item is cleared below so that an item line shown during the
    // suspension does not free it.
    g.saved = g.item;
    g.saved_open = !g.item_closed;
    g.item = nullptr;
}

void note_resume() {
    NUX_CHECK(g.depth > 0);
    if (--g.depth > 0) return;
    char* saved = g.saved;
    g.saved = nullptr;
    // The line is drawn again only if a message was printed and it was open before. note_item
    // makes a copy, so saved is freed here; otherwise set_item takes the text back and frees any
    // item set meanwhile.
    if (g.message_printed && g.saved_open && saved != nullptr) {
        note_item(saved);
        bmem_free(saved);
    } else {
        set_item(saved);
    }
    if (g.spinner_was_on) {
        out_spinner(true);
        g.spinner_on = true;
    }
}

void note_damaged_file(const char* name) {
    close_item();
    msg_print(kMsgDamagedFile, name);
}

void note_damaged_data() {
    if (recovering_header()) return;
    close_item();
    msg_print(kMsgDamagedData);
}

void note_recovered_section(unsigned long from, unsigned long to) {
    if (recovering_header()) return;
    // The suspension lets the message interrupt the item line: note_end_line closes it, and
    // note_resume draws it again below the message.
    note_suspend();
    msg_print(kMsgSectionRecovered, from, to);
    note_resume();
}

void note_end_line() {
    clear_scanning();
    if (g.depth > 0) {
        // Only the first message of a suspension closes the item line; later ones find it already
        // closed.
        if (!g.message_printed) close_item();
        g.message_printed = true;
        return;
    }
    if (!g.item_closed) close_item();
}

int notify_init() {
    MODULE_ENTER(g_started);
    g = NotifyState{};
    msg_set_before_print(note_end_line);
    return 0;
}

int notify_done() {
    if (!g_started) return 0;
    // The hook is withdrawn before the texts are freed, so no later message reaches note_end_line
    // with the state torn down.
    msg_set_before_print(nullptr);
    bmem_free(g.item);
    bmem_free(g.saved);
    g = NotifyState{};
    g_started = false;
    return 0;
}
