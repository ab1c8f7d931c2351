// Protected archives: the protection record in the catalogue, asking for the
// password and checking it when an archive is opened, protecting a new one.
#pragma once

#include "memory/record_db.h"

// True when the catalogue carries a protection record: such an archive is
// never handled as a plain one.
bool protection_present(dbnode root);
// Asks for the password of an opened protected archive and checks it.
void protection_open(dbnode root);
// Protects a new archive with the password of -g.
void protection_create(dbnode root);
// The word of message 2001 for a new archive: "", "PROTECTED " or "ENCRYPTED ".
const char* protection_label(dbnode root);
// y -jg: the new password (or none) of the copy; its blocks are re-ciphered
// frame by frame while they are copied.
void protection_change(dbnode root);
