// The runtime module: its guard blocks and the pending-error state.
#pragma once

int libstd_init();
int libstd_done();
