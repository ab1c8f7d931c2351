// The sl command: scans like an add command and reports every file that
// cannot be opened for reading.
#pragma once

#include "memory/record_db.h"

// What the check of a scan result counted.
struct LockedTotals {
    long directories = 0;
    long files = 0;
    long failed = 0;  // files that could not be opened
};

// Opens every file of a scan result for reading and closes it again. A file
// that cannot be opened is reported ("Failed to open") and, when `list_file`
// is not nullptr, its path and "\r\n" are appended to that existing file.
LockedTotals scanlock_check(dbnode result, const char* list_file);

// Runs the sl command on the settings of the command line.
void scanlock_run();
