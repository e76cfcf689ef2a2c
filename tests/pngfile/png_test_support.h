#pragma once

// The tests' own PNG writer, independent of the library's: samples are given per pixel,
// rows are filtered with a chosen filter type and the chunks are laid out by hand, so a test
// can build well-formed files and broken ones alike. Files are read back with libpng, an
// independent decoder, to check what the library writes.
#include "pngfile/png_file.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

// samples[y][x * channels + c], each within the bit depth.
using Samples = std::vector<std::vector<int>>;

struct Chunk {
    std::string type;
    Bytes data;
};

struct FileSpec {
    PngHeader header;
    Samples samples;
    std::vector<Chunk> beforeData; // between IHDR and the first IDAT (PLTE, tRNS, text...)
    std::vector<Chunk> afterData; // between the last IDAT and IEND
    int filterType = -1; // 0..4 for every row; -1 cycles through all five row by row
    int idatPieces = 1; // the stream spread over this many IDAT chunks
};

Bytes ChunkBytes(const std::string& type, const Bytes& data);
Bytes BuildFile(const FileSpec& layout);
// The filtered rows of every pass, as the library's reader would inflate them.
Bytes FilteredRows(const FileSpec& layout);
// A zlib stream of `raw`.
Bytes Compress(const Bytes& raw);

// Random samples for a picture; `levels` limits each sample to 0 .. levels - 1 (for indexed
// files the palette size), 0 meaning the whole bit depth.
Samples RandomSamples(const PngHeader& header, std::mt19937& random, int levels = 0);

// What libpng reads from a file: the header and the samples, with no transformation.
struct Decoded {
    PngHeader header;
    Samples samples;
    std::string error; // non-empty when libpng refused the file
};
Decoded DecodeWithLibpng(const Bytes& file);

// What libpng shows of a file: 8-bit red, green, blue and alpha per pixel, with tRNS turned
// into alpha and 16-bit samples scaled (libpng's accurate scaling, round(v / 257)).
struct DecodedRgba {
    int width = 0;
    int height = 0;
    std::vector<TColor> colors; // row by row, alpha left out
    std::vector<int> alpha;
    std::string error; // non-empty when libpng refused the file
};
DecodedRgba DecodeRgbaWithLibpng(const Bytes& file);

// Byte offsets of every chunk of a well-formed file, with their types, in order.
std::vector<std::pair<std::string, Bytes>> ChunksOf(const Bytes& file);

std::string Describe(const PngHeader& header);

} // namespace pngtest
