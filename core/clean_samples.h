#pragma once

#include "core/fringe_window.h"
#include "core/sample_image.h"

#include <atomic>
#include <cstdint>

// The cleaning rule on a picture's own samples, without turning them into another format:
//  - red-green-blue (with or without alpha): the three channels are compared and replaced by
//    the key; alpha stays;
//  - indexed: the palette colour of each pixel is compared; a pixel in the window gets the
//    entry nearest the key among those its index can address (the lowest index on a tie). The
//    palette itself never changes;
//  - grey (with or without alpha): a grey g is compared as (g, g, g) and replaced by the grey
//    level nearest the key.
// 16-bit samples are compared as round(v / 257) and written as 257 times the 8-bit value;
// samples of lower depths are compared widened to 8 bits. Every sample that is not replaced
// keeps all its bits, and so does every pixel outside the window.

struct SampleCleanResult {
    CleanCounts counts;
    // Indexed pictures: the palette entry the in-window pixels now hold, and whether it is the
    // key colour itself. -1 for other layouts.
    int replacementIndex = -1;
    bool replacementIsKey = true;
    // Replaced pixels whose visible transparency changed through the picture's declared
    // transparency (a transparent stored value, or a palette entry's alpha).
    std::int64_t transparencyChanged = 0;
};

// Cleans by `rule`. When `cancel` is set the cleaning stops between rows and throws
// CleanCancelled: the window rule leaves the picture partly cleaned, the joined rule untouched.
// The joined rule's work space is one bit per pixel (connected_clean.h); it throws
// OutOfResources when that cannot be had.
SampleCleanResult CleanSamples(SampleImage& image, const FringeWindow& window, CleaningRule rule,
    const std::atomic<bool>* cancel = nullptr);

// The stored samples an in-window pixel is given, for every layout (one for grey and indexed,
// three for red-green-blue).
struct SampleReplacement {
    int samples[3] = { 0, 0, 0 };
    int count = 1;
};
SampleReplacement ReplacementOf(const SampleImage& image, TColor key);
