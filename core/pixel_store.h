#pragma once

// Where every image's store is made: the size checks, the store limit and the fresh-store advice.

#include "core/pixel_image.h"

#include <cstdint>

// A zeroed store for width x height pixels of bitsPerPixel, and its row stride. Throws
// std::invalid_argument for a negative size and OutOfResources when the store cannot be had.
PixelStore AllocateStore(int width, int height, int bitsPerPixel, std::int64_t& stride);
