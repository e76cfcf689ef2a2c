// Reads arbitrary bytes as a PNG file. Whatever reads must also clean, write and read back
// with the same pixels and the same chunks around the image data, whichever filter choice
// writes the rows, and a second write of what was read back must give the same file.
#include "pngfile/png_file.h"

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
    if (expected.leading != actual.leading || expected.trailing != actual.trailing)
        Fail("chunks around the image data changed");
    // The rows hold every sample; only the filter type bytes may differ.
    for (const PngPass& pass : expected.passes)
        for (int y = 0; y < pass.height; ++y) {
            const std::int64_t at = pass.offset + std::int64_t { y } * (pass.rowBytes + 1) + 1;
            if (!std::equal(expected.rows.begin() + at, expected.rows.begin() + at + pass.rowBytes,
                    actual.rows.begin() + at))
                Fail("samples changed");
        }
}

PngImage ReadBack(const std::vector<std::uint8_t>& bytes)
{
    try {
        return DecodePng(bytes, "written.png");
    } catch (const PngError& error) {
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
    const PngReadLimits limits { std::int64_t { 256 } << 10, 1 << 16 };
    PngImage image;
    try {
        image = DecodePng({ data, size }, "input.png", limits);
    } catch (const PngError&) {
        return 0;
    }
    RoundTrip(image);

    // Clean around the centre pixel's colour, so that some pixels change and some do not.
    const TColor centre = image.ColorAt(image.header.width / 2, image.header.height / 2);
    if (centre == kOutsideImage)
        Fail("centre pixel outside the picture");
    const FringeWindow window { RedOf(centre), GreenOf(centre), BlueOf(centre), 40, 40, 40 };
    const PngCleanResult result = CleanPng(image, window);
    if (result.counts.changed < 0 || result.counts.key < 0
        || result.counts.changed + result.counts.key
            > std::int64_t { image.header.width } * image.header.height)
        Fail("counts out of range");
    PngImage again = image;
    if (CleanPng(again, window).counts.changed != 0)
        Fail("a second cleaning changed more");
    RoundTrip(image);

    const std::vector<std::uint8_t> mask = EncodeMaskPng(image, window.Key());
    const PngImage maskRead = ReadBack(mask);
    if (maskRead.ColorAt(0, 0) != (image.ColorAt(0, 0) == window.Key() ? kBlack : image.ColorAt(0, 0)))
        Fail("mask colour differs");
    return 0;
}
