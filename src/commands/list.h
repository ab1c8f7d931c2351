// The listings: ls, l, v, lc (chapters) and lt (technical information).
#pragma once

// Runs the listing command of the command line.
void list_run();
