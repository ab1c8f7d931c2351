// The listings: ls, l, v, lc (chapters) and lt (technical information).
#pragma once

struct Archive;

// Runs the listing command of the command line.
void list_run();

// The archive name of the command line; "No archive specified" (1050)
// without one.
const char* list_archive_name();
// Opening shared by ls, l, v and lt: the archive of the command line opened
// read-only (its summary printed), refused with 1034 when it needs a newer
// program to be listed.
void list_open(Archive* archive);
// -l: writes the list file with one line per file argument.
void list_write_arguments();
