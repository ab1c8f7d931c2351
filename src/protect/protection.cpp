#include "protect/protection.h"

#include "archive/catalogue.h"
#include "runtime/errors.h"

bool protection_present(dbnode root) {
    const dbnode info = catalogue_node(root, kNodeArchiveInfo);
    return info != 0 && db_get_attr(info, FIELD_PROTECTION, nullptr, nullptr) != -2;
}

// Passwords and ciphers are not built yet: a protected archive must not be
// read or written as a plain one, so these stop the run.
void protection_open(dbnode) { NUX_INTERNAL(); }
void protection_create(dbnode) { NUX_INTERNAL(); }
const char* protection_label(dbnode) { NUX_INTERNAL(); }
void protection_change(dbnode) { NUX_INTERNAL(); }
