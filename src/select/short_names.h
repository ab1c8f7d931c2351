// Short-name conversion of stored paths (-hf2, and -hf3 which also replaces
// bytes of 128 and above): every component of a stored path is replaced by an
// 8.3 name that is unique within its directory.
#pragma once

#include "memory/record_db.h"

// Converts the stored paths of every file entry of an archive catalogue
// (`archive`: the catalogue root, whose "ABL" child holds the blocks and their
// file entries). For each entry with a stored path (attribute 257): attribute
// 257 becomes the converted path, attribute 261 the long path, and attribute
// 258 (the short name known for the last component, a candidate of its own)
// is deleted. Entries are taken in catalogue order, so earlier entries keep
// the shorter names. -hf3 in the switch settings makes the names strict.
void shortname_convert_list(dbnode archive);
