#pragma once

#include <cstdint>

// The bounds every image is held to, whoever makes it: the core checks them on each store it
// makes, and the readers (ReadLimits, which takes its defaults from here) before they allocate
// anything for what a file claims. Values only, with no code behind them, so that the file
// layer can see them without linking the core.

// The longest width or height of any image. With it a store's size, whatever its depth,
// stays far inside 64 bits.
inline constexpr int kMaxImageSide = 1 << 20;

// The largest pixel store, in bytes, unless the program lowers its ceiling at start-up
// (PixelImage::SetStoreLimit); a read's own default limit as well.
inline constexpr std::int64_t kDefaultStoreCeiling = std::int64_t { 4 } << 30;
