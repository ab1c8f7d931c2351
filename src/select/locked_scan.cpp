#include "select/locked_scan.h"

#include "runtime/errors.h"

// Not built yet: reaching it is a wrong program flow.
void scanlock_run() {
    NUX_INTERNAL();
}
