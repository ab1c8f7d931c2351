#include "commands/update.h"

#include "runtime/errors.h"

// Not built yet: reaching it is a wrong program flow.
void update_run() {
    NUX_INTERNAL();
}
