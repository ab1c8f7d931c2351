#include "archive/header_recovery.h"

#include "runtime/errors.h"

// Not built yet: reaching it is a wrong program flow.
void header_recovery_run() {
    NUX_INTERNAL();
}
