// Reads arbitrary bytes as a BMP file. Whatever reads must also clean, write and read back
// with the same pixels, and a second write of what was read must give the same bytes.
// The bytes are also read as a file, which the reader takes in pieces and its rows straight
// into the image: both ways must agree on the outcome and the pixels.
#include "bmpfile/bmp_file.h"
#include "core/clean_fringe.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace {

// Claimed sizes are what hostile files inflate; a small store keeps every run fast.
ReadLimits SmallLimits()
{
    ReadLimits limits;
    limits.maxStoreBytes = std::int64_t { 64 } << 10;
    return limits;
}

void Fail(const char* what)
{
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

void ExpectSamePixels(const PixelImage& expected, const PixelImage& actual)
{
    if (expected.Width() != actual.Width() || expected.Height() != actual.Height())
        Fail("size changed");
    std::vector<TColor> want(static_cast<std::size_t>(expected.Width()));
    std::vector<TColor> got(want.size());
    for (int y = 0; y < expected.Height(); ++y) {
        expected.ReadRow(y, want.data());
        actual.ReadRow(y, got.data());
        if (want != got)
            Fail("pixels changed");
        if (y != 0 && y != expected.Height() - 1)
            continue;
        for (int x = 0; x < expected.Width(); ++x)
            if (expected.GetPixel(x, y) != want[static_cast<std::size_t>(x)])
                Fail("ReadRow and GetPixel disagree");
    }
}

// Writes image, reads it back, checks the pixels, and checks that writing what was read
// gives the same file again.
void RoundTrip(const PixelImage& image)
{
    std::vector<std::uint8_t> bytes = EncodeBmp(image);
    PixelImage back;
    try {
        back = DecodeBmp(bytes, "written.bmp", SmallLimits());
    } catch (const ImageFormatError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Fail("written file does not read");
    }
    ExpectSamePixels(image, back);
    if (EncodeBmp(back) != bytes)
        Fail("second write differs");
}

// The fault of decoding, or "" when it succeeded.
template<class Read> std::string Outcome(PixelImage& image, Read read)
{
    try {
        read(image);
        return "";
    } catch (const ImageFormatError& error) {
        return "fault " + std::to_string(static_cast<int>(error.Fault()));
    }
}

// A file in a temporary folder of this run's own, removed when the run ends.
std::string ScratchPath()
{
    static std::filesystem::path folder;
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    std::string pattern = (parent / "halotrim-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("cannot make a scratch folder");
    folder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return (folder / "input.bmp").string();
}

// Reads the bytes, padded past the first piece that a file read takes, from a file and from
// memory, and writes what was read back to a file.
void CompareFileAndMemory(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = ScratchPath();
    std::vector<std::uint8_t> padded(data, data + size);
    padded.resize(size + 5000, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size()));
    PixelImage fromFile, fromMemory;
    const std::string fileOutcome
        = Outcome(fromFile, [&](PixelImage& image) { ReadBmpFile(image, path, SmallLimits()); });
    const std::string memoryOutcome
        = Outcome(fromMemory, [&](PixelImage& image) { image = DecodeBmp(padded, path, SmallLimits()); });
    if (fileOutcome != memoryOutcome)
        Fail("file and memory reads disagree");
    // The header-only read judges the file as the full read does, and foresees its image.
    BmpHeaderInfo header;
    PixelImage unused;
    const std::string headerOutcome
        = Outcome(unused, [&](PixelImage&) { header = ReadBmpHeader(path, SmallLimits()); });
    if (headerOutcome != fileOutcome)
        Fail("header and full reads disagree");
    if (!fileOutcome.empty())
        return;
    if (header.width != fromFile.Width() || header.height != fromFile.Height()
        || header.storeBytes != static_cast<std::int64_t>(fromFile.StoreBytes().size()))
        Fail("header read foresees another image");
    ExpectSamePixels(fromMemory, fromFile);
    const std::vector<std::uint8_t> encoded = EncodeBmp(fromFile);
    if (encoded != EncodeBmp(fromMemory))
        Fail("file and memory reads write different files");
    WriteBmpFile(fromFile, path);
    std::ifstream in(path, std::ios::binary);
    if (std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}) != encoded)
        Fail("saved file differs from the encoded bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CompareFileAndMemory(data, size);

    PixelImage image;
    try {
        image = DecodeBmp({ data, size }, "input.bmp", SmallLimits());
    } catch (const ImageFormatError&) {
        return 0;
    }
    RoundTrip(image);

    // Clean around the centre pixel's colour, so that some pixels change and some do not.
    if (!image.IsEmpty()) {
        auto [red, green, blue] = SplitColor(image.GetPixel(image.Width() / 2, image.Height() / 2));
        CleanFringe(image, red, green, blue, 40, 40, 40);
        RoundTrip(image);
    }
    return 0;
}
