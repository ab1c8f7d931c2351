#include "commands/extract.h"

#include "runtime/errors.h"

// Not built yet: reaching it is a wrong program flow.
void extract_run() {
    NUX_INTERNAL();
}
