// The commands that change an archive: a, u, f, m, d, y, c, ac, da, dc and the
// reliability test.
#pragma once

// Runs the archive-changing command of the command line.
void update_run();
