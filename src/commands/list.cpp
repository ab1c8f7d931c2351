#include "commands/list.h"

#include "runtime/errors.h"

// Not built yet: reaching it is a wrong program flow.
void list_run() {
    NUX_INTERNAL();
}
