#pragma once

#include "core/fringe_window.h"
#include "pngfile/png_file.h"

#include <cstdint>
#include <span>
#include <string>

// True when the file starts with the PNG signature, whatever its name. Files shorter than
// the signature, or that cannot be read, are not PNG here: the BMP reader then reports them.
bool LooksLikePng(const std::string& path);

// What the batch tool does with one PNG file.
struct PngJob {
    std::string input;
    std::string output; // empty: write nothing (a dry run, or no output asked for)
    std::string maskOutput; // empty: no mask picture
    bool keyFromCorner = false; // the key is the picture's bottom-left pixel, not window's
    bool joined = false; // only in-window pixels joined to a key pixel (--connected)
    FringeWindow window;
    bool sync = false;
    PngReadLimits limits;
};

struct PngJobResult {
    PngHeader header;
    PngCleanResult clean;
    FringeWindow window; // with the key that was used
    bool written = false;
};

// "48x40 8-bit indexed PNG", "7x3 16-bit RGBA PNG interlaced": for report lines.
std::string DescribePng(const PngHeader& header);

// Reads, cleans and, when anything changed and there is an output, writes the PNG; writes
// the mask picture when asked. An unchanged file is never written here: the caller copies it
// or leaves it alone. Throws PngError or the file layer's errors, naming the file.
PngJobResult RunPngJob(const PngJob& job);
