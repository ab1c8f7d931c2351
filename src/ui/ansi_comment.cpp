// The ANSI screen of comment display.
#include "ui/ansi_comment.h"

#include <cstring>

#include "memory/heap.h"
#include "runtime/console.h"
#include "runtime/errors.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int kWindow = 79;      // bytes looked at for one sequence
constexpr int kMaxParams = 16;   // parameters kept of one sequence
constexpr int kMaxParam = 9999;  // larger numbers are taken as this
constexpr int kTabStop = 8;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to
// console colour bits (blue 1, green 2, red 4).
constexpr uint8_t kConsoleColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A grid of characters and colours in two parallel arrays, both addressed through cell(). The byte
// stream moves the cursor and fills cells; nothing reaches the console until write_out. The cursor
// must lie inside the grid whenever a byte is handled, which put, plain and the clamp at the end
// of command ensure.
class Screen {
  public:
    explicit Screen(int columns) : columns_(columns) {
        const size_t cells = static_cast<size_t>(columns) * kAnsiRows;
        chars_ = static_cast<uint8_t*>(bmem_alloc_or_fail(cells));
        attrs_ = static_cast<uint8_t*>(bmem_alloc_or_fail(cells));
        clear();
    }
    ~Screen() {
        bmem_free(chars_);
        bmem_free(attrs_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void play(const uint8_t* bytes, int length);
    void write_out() const;

  private:
    // Also homes the cursor and forgets which rows were used, so a picture drawn before an erase
    // adds no empty rows to the output. The current colour and the saved position survive.
    void clear() {
        const size_t cells = static_cast<size_t>(columns_) * kAnsiRows;
        memset(chars_, ' ', cells);
        memset(attrs_, kAnsiPlain, cells);
        col_ = row_ = 0;
        highest_ = 0;
    }
    size_t cell(int row, int col) const {
        return static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(col);
    }
    // There is no scrolling: on row 49 the cursor stays there, and further text overwrites that
    // last row.
    void down() {
        if (row_ < kAnsiRows - 1) ++row_;
    }
    void put(uint8_t byte) {
        chars_[cell(row_, col_)] = byte;
        attrs_[cell(row_, col_)] = static_cast<uint8_t>(attr_);
        if (row_ > highest_) highest_ = row_;
        if (++col_ >= columns_) {
            col_ = 0;
            down();
        }
    }
    void plain(uint8_t byte);
    void command(uint8_t letter, const int* params, int count);
    void set_attributes(const int* params, int count);
    void clamp() {
        if (col_ < 0) col_ = 0;
        if (col_ > columns_ - 1) col_ = columns_ - 1;
        if (row_ < 0) row_ = 0;
        if (row_ > kAnsiRows - 1) row_ = kAnsiRows - 1;
    }

    int columns_;
    uint8_t* chars_ = nullptr;
    uint8_t* attrs_ = nullptr;
    int col_ = 0, row_ = 0;
    int saved_col_ = 0, saved_row_ = 0;
    // Rows 0 up to this one are written out. Moving the cursor does not raise it; only storing a
    // character or erasing to the end of a line does.
    int highest_ = 0;  // highest row written
    int attr_ = kAnsiPlain;
};

void Screen::plain(uint8_t byte) {
    switch (byte) {
        case 0x07:
            break;
        case 0x08:
            if (col_ > 0) --col_;
            break;
        case 0x09: {
            // The next multiple of 8 to the right. With 78 columns, column 70 goes to 72, but
            // column 72 would go to 80, which is past the limit of 77, so the cursor moves to the
            // start of the next row. The cells passed over keep their contents.
            const int next = (col_ / kTabStop + 1) * kTabStop;
            if (next >= columns_ - 1) {
                col_ = 0;
                down();
            } else {
                col_ = next;
            }
            break;
        }
        case 0x0A:
            down();
            break;
        case 0x0D:
            col_ = 0;
            break;
        default:
            put(byte >= 0x20 ? byte : '?');
            break;
    }
}

// Parameters apply from left to right on top of the current colour. In a cell's attribute, bits
// 0-2 are the text colour, bit 3 is bright, bits 4-6 are the background and bit 7 is blink. From
// plain 7, the parameters 1;33 give 0x0F and then 0x0E. An empty list changes nothing.
void Screen::set_attributes(const int* params, int count) {
    for (int i = 0; i < count; ++i) {
        const int p = params[i];
        if (p == 0) {
            attr_ = kAnsiPlain;
        } else if (p == 1) {
            attr_ |= 0x08;
        } else if (p == 2) {
            attr_ &= ~0x08;
        } else if (p == 5) {
            attr_ |= 0x80;
        } else if (p == 7) {
            // Black on grey, whatever the colours were; bright and blink are kept.
            attr_ = (attr_ & 0x88) | 0x70;
        } else if (p == 8) {
            attr_ &= 0x88;
        } else if (p >= 30 && p <= 37) {
            attr_ = (attr_ & ~0x07) | kConsoleColour[p - 30];
        } else if (p >= 40 && p <= 47) {
            attr_ = (attr_ & ~0x70) | kConsoleColour[p - 40] << 4;
        }
    }
}

void Screen::command(uint8_t letter, const int* params, int count) {
    // The distance for A to D, 1 if no parameter was given. An explicit 0 stays 0 and moves
    // nothing.
    const int n = count > 0 ? params[0] : 1;
    switch (letter) {
        case 'A':
            row_ -= n;
            break;
        case 'B':
            row_ += n;
            break;
        case 'C':
            col_ += n;
            break;
        case 'D':
            col_ -= n;
            break;
        case 'H':
        case 'f':
            if (count >= 2) {
                // Sequence positions count from 1, cells from 0. A left-out value is read as 0 and
                // becomes -1, which the clamp turns into row or column 0.
                row_ = params[0] - 1;
                col_ = params[1] - 1;
            }
            break;
        case 'J':
            if (count > 0 && params[0] == 2) clear();
            break;
        case 'K':
            for (int c = col_; c < columns_; ++c) {
                chars_[cell(row_, c)] = ' ';
                attrs_[cell(row_, c)] = static_cast<uint8_t>(attr_);
            }
            if (row_ > highest_) highest_ = row_;
            break;
        case 's':
            saved_col_ = col_;
            saved_row_ = row_;
            break;
        case 'u':
            col_ = saved_col_;
            row_ = saved_row_;
            break;
        case 'm':
            set_attributes(params, count);
            break;
        default:
            break;
    }
    // The cases above may leave the cursor far outside the grid, for example 9999 columns to the
    // right, so it is pulled back before the next byte is stored.
    clamp();
}

void Screen::play(const uint8_t* bytes, int length) {
    int pos = 0;
    while (pos < length) {
        const uint8_t* p = bytes + pos;
        const int window = length - pos < kWindow ? length - pos : kWindow;
        // An escape byte that does not start a sequence is handled like other control bytes and
        // shows as "?".
        if (window < 3 || p[0] != kEsc || p[1] != '[') {
            plain(p[0]);
            ++pos;
            continue;
        }
        int params[kMaxParams];
        int count = 0;
        int value = 0;
        bool pending = false;  // digits or a ";" since the last parameter
        int i = 2;
        for (; i < window; ++i) {
            const uint8_t c = p[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + (c - '0');
                if (value > kMaxParam) value = kMaxParam;
                pending = true;
            } else if (c == ';') {
                // Parameters beyond the sixteenth are parsed but dropped, so the command letter
                // after them is still found.
                if (count < kMaxParams) params[count++] = value;
                value = 0;
                pending = true;
            } else {
                break;
            }
        }
        if (i == window) {
            // No command letter before the end: the sequence shows as one "?".
            put('?');
            pos += window;
            continue;
        }
        // Stores the last number, which has no ";" after it. "5;" gives 5 and 0, while a sequence
        // without digits or ";" gives no parameters.
        if (pending && count < kMaxParams) params[count++] = value;
        command(p[i], params, count);
        pos += i + 1;
    }
}

void Screen::write_out() const {
    const bool redirected = out_redirected();
    char run[512];
    for (int r = 0; r <= highest_; ++r) {
        int end = columns_;
        // Trailing blanks are cut. On a console a blank in another colour is visible and stays; in
        // redirected output it is cut as well.
        while (end > 0 && chars_[cell(r, end - 1)] == ' ' &&
               (redirected || attrs_[cell(r, end - 1)] == kAnsiPlain))
            --end;
        out_set_attribute(kAnsiPlain);
        out_text(" ");
        int c = 0;
        while (c < end) {
            const uint8_t attr = attrs_[cell(r, c)];
            size_t used = 0;
            // A run ends where the colour changes or when 511 characters are collected, leaving
            // room for the zero byte.
            while (c < end && attrs_[cell(r, c)] == attr && used < sizeof run - 1)
                run[used++] = static_cast<char>(chars_[cell(r, c++)]);
            run[used] = 0;
            out_set_attribute(attr);
            out_text(run);
        }
        if (r < highest_) {
            out_set_attribute(kAnsiPlain);
            out_text("\n");
        }
    }
    out_set_attribute(kAnsiPlain);
}

}  // namespace

void ansi_comment_show(const uint8_t* bytes, int length) {
    NUX_CHECK(bytes != nullptr || length == 0);
    // Each row is written with one blank in front, so a console 80 wide gets 78 columns of picture
    // and one column stays free.
    int columns = out_width() - 2;
    if (columns < 1) columns = 1;
    Screen screen(columns);
    screen.play(bytes, length);
    screen.write_out();
}
