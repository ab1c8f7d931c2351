// Changing the password while an archive is copied (y -jg): every engine
// stream of a stored block is deciphered with the old key (slot 0) and
// enciphered with the new one (slot 1), frame by frame.
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "memory/record_db.h"

// Sets the slots of the copy: -1 for none. Both -1 (the default) copies
// stored bytes unchanged.
void recipher_set(int old_slot, int new_slot);
// True when blocks must be re-ciphered rather than copied.
bool recipher_active();
// Copies old block `block` as new block `target`, re-ciphered; returns 1.
// 1078 for a block type without engine streams of known layout, 1020 for
// damaged framing.
uint32_t recipher_copy_block(Archive* archive, dbnode block, uint32_t target);
