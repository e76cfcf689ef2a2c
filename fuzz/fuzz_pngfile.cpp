// Reads arbitrary bytes as a PNG file. Whatever reads must also write and read back with the
// same pixels and the same chunks around the image data, whichever filter choice writes the
// rows, and a second write of what was read back must give the same file. (The whole path with
// the cleaning, over both formats, is fuzz_imagefile.)
#include "pngfile/png_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

void ExpectSamePicture(const PngImage& expected, const PngImage& actual)
{
    if (expected.header.width != actual.header.width || expected.header.height != actual.header.height
        || expected.header.bitDepth != actual.header.bitDepth
        || expected.header.colorType != actual.header.colorType
        || expected.header.interlaced != actual.header.interlaced)
        Fail("header changed");
    if (!std::ranges::equal(expected.Leading(), actual.Leading())
        || !std::ranges::equal(expected.Trailing(), actual.Trailing()))
        Fail("chunks around the image data changed");
    // The rows hold every sample; only the filter type bytes may differ.
    for (const SamplePass& pass : expected.samples.passes)
        for (int y = 0; y < pass.height; ++y) {
            const std::uint8_t* want = expected.samples.Row(pass, y);
            if (!std::equal(want, want + pass.rowBytes, actual.samples.Row(pass, y)))
                Fail("samples changed");
        }
}

PngImage ReadBack(const std::vector<std::uint8_t>& bytes)
{
    try {
        return DecodePng(bytes, "written.png");
    } catch (const ImageFormatError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Fail("written file does not read");
    }
    return {};
}

// Writes image with each filter choice, reads each back and compares; writing what was read
// back again must give the same bytes.
void RoundTrip(const PngImage& image)
{
    for (const PngRowFilter filter : { PngRowFilter::AsRead, PngRowFilter::Adaptive }) {
        PngImage copy = image;
        const std::vector<std::uint8_t> written = EncodePng(copy, { filter });
        // The rows are given back unfiltered: the picture is as it was read.
        ExpectSamePicture(image, copy);
        PngImage back = ReadBack(written);
        ExpectSamePicture(image, back);
        if (EncodePng(back, { filter }) != written)
            Fail("second write differs");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Claimed sizes are what hostile files inflate; small limits keep every run fast.
    ReadLimits limits;
    limits.maxStoreBytes = std::int64_t { 256 } << 10;
    limits.maxPixels = 1 << 16;
    PngImage image;
    try {
        image = DecodePng({ data, size }, "input.png", limits);
    } catch (const ImageFormatError&) {
        return 0;
    }
    RoundTrip(image);
    return 0;
}
