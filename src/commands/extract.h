// Extraction and test: e, x and t, and the test of a freshly written archive.
#pragma once

struct Archive;

// Runs the extraction or test command of the command line.
void extract_run();
// Tests every file of an archive that was just written and reopened (-jt);
// the archive is open. Installed with archive_set_tester.
void extract_test_new_archive(Archive* archive);
