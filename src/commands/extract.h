// Extraction and test: e, x and t.
#pragma once

// Runs the extraction or test command of the command line.
void extract_run();
