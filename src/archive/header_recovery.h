// The rh command: rebuilds an archive from its blocks when its header is lost.
#pragma once

// Runs the rh command on the archive of the command line.
void header_recovery_run();
