// Hands the command of the run to the group of commands that owns it.
#pragma once

// Runs the command chosen by the command line. The groups are tried in this
// order: the locked-file scan (sl), the help and cfg, the archive-changing
// commands, the listings, extraction and test, header recovery. Where -r was
// not given, each group chooses its own default for it first.
void dispatch();
