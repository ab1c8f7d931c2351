// Sorting by index: items stay wherever the caller keeps them; only their
// indexes are ordered, through a comparison the caller supplies.
#pragma once

#include <cstdint>

#include "memory/darray.h"

// Negative, 0 or positive as item a orders before, with or after item b.
using SortCompare = int (*)(int32_t a, int32_t b, void* context);

// A new dynamic array of the indexes 0 .. count-1 (32 bits each) in ascending
// order of `compare`. Equal items come out in an order the comparisons decide,
// not the order they were given in. The caller frees the array.
darray sort_indexes(int32_t count, SortCompare compare, void* context);
