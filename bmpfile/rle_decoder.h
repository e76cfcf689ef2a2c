#pragma once

#include "core/pixel_image.h"
#include "fileio/format_error.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Decodes RLE8 (bitsPerPixel 8) or RLE4 (bitsPerPixel 4) pixel data into `target`, a
// bottom-up Bgr24 image of the bitmap's size. Pixels the data never reaches keep the colour
// of table entry 0; indices past the table read as black. Runs, literals and deltas that
// reach past a row or past the image are clipped; data that ends early just ends the image.
// `cancel`, when set, is checked at each end of line and every few thousand codes; once it
// is true the decoding stops with the cancelled ImageFormatError.
void DecodeRle(std::span<const std::uint8_t> data, int bitsPerPixel, const std::vector<TColor>& table,
    PixelImage& target, const std::string& fileName, const std::atomic<bool>* cancel = nullptr);
