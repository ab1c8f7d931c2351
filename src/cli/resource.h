// The built-in resource: the short and the full help, the default configuration
// file and the compression engine's word dictionary, packed into the executable
// at build time (layout in cli/resource_format.h) and copied into virtual
// storage at start-up.
#pragma once

#include <cstdint>

#include "cli/resource_format.h"

// Start-up step (after the record database): copies the built-in image into a
// virtual-storage block. A missing or malformed image is an internal error.
void res_load();
// The same for another image (tests); the image is copied.
void res_load_image(const uint8_t* image, int32_t size);

// Section k (0 to 7, else internal error). Without a buffer: its size. With a
// buffer: copies the section into it, unscrambled when `transformed`, and
// returns its size; a capacity below the section's size is an internal error.
int32_t res_section(void* buffer, int k, bool transformed, int32_t capacity);

// Shut-down: releases the block after checking the module's guard block.
// Nothing loaded: does nothing.
int res_done();
