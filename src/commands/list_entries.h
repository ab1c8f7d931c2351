// The entry listings: l (one row per entry, grouped by directory), v (a block
// of lines per entry) and ls (names in columns).
#pragma once

// Opens the archive of the command line read-only and lists the entries of
// the selected chapters that match the file arguments, with the totals.
void list_entries_run();
