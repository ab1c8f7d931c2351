// Protected archives: the protection record in the catalogue, asking for the
// password and checking it when an archive is opened, protecting a new one.
#pragma once

#include <cstdint>

#include "memory/record_db.h"

inline constexpr int kPasswordMin = 8;
inline constexpr int kPasswordMax = 64;

// True when the catalogue carries a protection record: such an archive is
// never handled as a plain one.
bool protection_present(dbnode root);
// Called for every existing archive that is opened: without a protection
// record, only warns when -g was given; else asks for the password (when the
// command needs it) and checks it, and selects the cipher for the streams.
void protection_open(dbnode root);
// Protects a new archive with the password of -g.
void protection_create(dbnode root);
// The word of message 2001 for a new archive: "", "PROTECTED " or "ENCRYPTED ".
const char* protection_label(dbnode root);
// y -jg: the new password (or none) of the copy; its blocks are re-ciphered
// frame by frame while they are copied.
void protection_change(dbnode root);

// The password rules (1075, 1076, 1077; all unwind with UNWIND_ERROR).
void protection_check_rules(const char* password);
// The 16-byte digest proving the key held in `slot` under `salt`.
void protection_check_digest(int slot, const uint8_t salt[16], uint8_t digest[16]);
// Forgets the derived keys and the selected method (for the next archive).
void protection_reset();
