// Notification lines on standard output: one line per item (adding,
// extracting, deleting, with the file name) ending in the job's percentage,
// the "Scanning" line, spinner messages, and notes on damaged data.
//
// On a terminal the item line is padded so that the percentage sits in the
// last 15 columns, and the percentage is redrawn in place with backspaces.
// Redirected output gets the texts alone: no percentages, no scanning lines
// but the closing one, no backspaces.
#pragma once

#include <cstdint>

// Percentage precisions: whole percents, one decimal, two decimals.
inline constexpr int kPercentWhole = 2;
inline constexpr int kPercentTenths = 3;
inline constexpr int kPercentHundredths = 4;

// Shows a new item line: ends the line before it, writes `text` and draws the
// percentage (on a terminal).
void note_item(const char* text);
// The line mode of the update commands: -1 none; 0 or 1 updating; 2 verifying.
// note_mode_updating(on) also shows "Updating" while the percentage is suppressed.
void note_mode_updating(bool on, int flag);
void note_mode_verify(bool on);
int note_mode();
// "Adding", "Verifying" or "Adding and verifying" (with -ht1) of `name`; the
// line mode must be set.
void note_adding(const char* name, bool verify);
// "Deleting" for d, da and dc (da and dc add the chapter range), "Deleting
// previous copy of" for the other commands; the line mode must be set.
void note_deleting(const char* name, long first, long last);
// "Extracting" (name nullptr), "Extracting  name", or "Extracting  name  to
// destination" when the destination differs.
void note_extracting(const char* name, const char* destination);
// One whole line "Deleting file/directory  name", with "(failed)" at the
// percentage's place when it failed.
void note_file_op(const char* name, bool directory, bool failed);
// The same for "Setting/Resetting archive bit  name".
void note_archive_bit(const char* name, bool set, bool failed);
// Ends the line and prints "Marking  name".
void note_marking(const char* name);
// The scanning line for the directory `name` (terminal only), redrawn in
// place; nullptr ends scanning with a closing "Scanning" line (always shown).
void note_scanning(const char* name);
// A new percentage in hundredths with its precision; redrawn unless the item
// line is closed.
void note_percent(int value, int precision);
// Erases the percentage, ends the line and closes the item line.
void note_close();
// on: no percentage from now on (set to 0); off: erase, end the line, and
// percentages again.
void note_quiet(bool on);
// on: prints message `id` and starts the spinner; off: stops it and ends the line.
void note_spinner_message(int id, bool on);
// Bracket a stretch in which messages may be printed; they nest. When a
// message was printed inside, the item line is shown again at the end.
void note_suspend();
void note_resume();
// Close the item line and print the damage notes (not for the command rh).
void note_damaged_file(const char* name);
void note_damaged_data();
// Prints the note on a recovered archive section (not for the command rh).
void note_recovered_section(unsigned long from, unsigned long to);

// Ends an open item line before other output (installed as the message hook).
void note_end_line();

int notify_init();
int notify_done();
