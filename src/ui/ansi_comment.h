// Comments drawn with ANSI escape sequences ("ANSI art"): the comment is
// played on a screen of (console width - 2) columns by 50 rows, then the used
// rows are written out in runs of equal colour.
//
// Understood: cursor moves (A B C D H f), erase (2J, K), save and restore (s u)
// and colours (m: 0 1 2 5 7 8, 30-37, 40-47); other sequences are ignored.
#pragma once

#include <cstdint>

inline constexpr int kAnsiRows = 50;
inline constexpr int kAnsiPlain = 7;  // grey on black

// Plays `length` bytes of comment and writes the result to standard output.
void ansi_comment_show(const uint8_t* bytes, int length);
