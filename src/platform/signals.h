// Ctrl+C (SIGINT) as a request to stop: the handler only records it; the
// program polls the request and stops at a point of its own choosing.
#pragma once

// Installs the interrupt handler for SIGINT, SIGTERM and SIGHUP, and ignores
// SIGPIPE and SIGXFSZ; installing again changes nothing.
void plat_break_install();
// True while a request is recorded.
bool plat_break_pending();
// Forgets any request and accepts new ones.
void plat_break_enable();
// Forgets any request and refuses new ones (they are then ignored).
void plat_break_disable();
