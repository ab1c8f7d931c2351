// lt: the technical listing, a text file with every catalogue field of the
// archive, its chapters and its file entries.
#pragma once

// Writes the listing of the archive of the command line to the file named
// by the only file argument.
void tech_list_run();

// A comment as the listing writes it: at most 4096 bytes in double quotes,
// with quotes, backslashes and control bytes escaped; a string of the
// current scope.
char* tech_list_quote(const char* bytes, int length);
