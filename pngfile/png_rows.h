#pragma once

#include "pngfile/png_file.h"

#include <cstdint>
#include <vector>

// The row store of a PNG: its passes, their unfiltering and their filtering. Each row of a
// pass is its filter type byte followed by its samples: the pass's offset and stride point at
// the samples, one byte past the filter type.

// The non-empty passes of a picture (one for a plain file, up to seven for Adam7), each with
// its place in the row store.
std::vector<SamplePass> LayOutPasses(const PngHeader& header);
// Bytes of the whole row store, filter type bytes included.
std::int64_t StoreBytesOf(const std::vector<SamplePass>& passes);

// Undoes each row's filter in place; the filter type bytes stay. Returns the index of the
// first row with an unknown filter type, or -1.
int UnfilterPass(const PngHeader& header, const SamplePass& pass, std::uint8_t* store);
// Filters every row of the pass in place, last row first so that each row still sees the
// unfiltered row above it. AsRead keeps each row's filter type byte; Adaptive replaces it.
void FilterPass(const PngHeader& header, const SamplePass& pass, std::uint8_t* store, PngRowFilter filter);
