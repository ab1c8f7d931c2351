// The sl command: scans like an add command and reports every file that
// cannot be opened for reading.
#pragma once

// Runs the sl command on the settings of the command line.
void scanlock_run();
