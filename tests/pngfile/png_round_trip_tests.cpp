// Every colour type and depth, plain and interlaced, at odd sizes: read, check the pixels,
// write back with each filter choice and deflater, and check what changed: only the IDAT
// chunks, with the same samples, every other chunk byte for byte and in its place.
#include "tests/pngfile/png_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

using namespace pngtest;

namespace {

struct Format {
    PngColorType type;
    int depth;
};

const Format kFormats[] = {
    { PngColorType::Grey, 1 },
    { PngColorType::Grey, 2 },
    { PngColorType::Grey, 4 },
    { PngColorType::Grey, 8 },
    { PngColorType::Grey, 16 },
    { PngColorType::Rgb, 8 },
    { PngColorType::Rgb, 16 },
    { PngColorType::Indexed, 1 },
    { PngColorType::Indexed, 2 },
    { PngColorType::Indexed, 4 },
    { PngColorType::Indexed, 8 },
    { PngColorType::GreyAlpha, 8 },
    { PngColorType::GreyAlpha, 16 },
    { PngColorType::Rgba, 8 },
    { PngColorType::Rgba, 16 },
};

struct Size {
    int width, height;
};
const Size kSizes[] = { { 1, 1 }, { 7, 5 }, { 9, 3 }, { 33, 9 } };

Bytes PaletteBytes(int entries, std::mt19937& random)
{
    Bytes palette;
    std::uniform_int_distribution<int> pick(0, 255);
    for (int i = 0; i < entries * 3; ++i)
        palette.push_back(static_cast<std::uint8_t>(pick(random)));
    return palette;
}

// A file with ancillary chunks of every kind around the image data, public and private.
FileSpec SpecFor(const Format& format, Size size, bool interlaced, std::mt19937& random)
{
    FileSpec layout;
    layout.header.width = size.width;
    layout.header.height = size.height;
    layout.header.bitDepth = format.depth;
    layout.header.colorType = format.type;
    layout.header.interlaced = interlaced;
    layout.beforeData.push_back({ "gAMA", { 0, 0, 0xB1, 0x8F } });
    layout.beforeData.push_back({ "sRGB", { 0 } });
    int levels = 0;
    if (format.type == PngColorType::Indexed) {
        // One entry short of the depth's range (when there is room), so that the highest index is
        // also used past the palette's end and must read as black.
        levels = 1 << format.depth;
        const int entries = std::max(1, levels - 1);
        layout.beforeData.push_back({ "PLTE", PaletteBytes(entries, random) });
        layout.beforeData.push_back({ "tRNS", { 0, 128 } });
    }
    layout.beforeData.push_back({ "pHYs", { 0, 0, 11, 19, 0, 0, 11, 19, 1 } });
    layout.beforeData.push_back({ "prVt", { 'o', 'w', 'n', 0, 1, 2 } });
    layout.afterData.push_back({ "tIME", { 7, 234, 12, 14, 11, 30, 0 } });
    layout.afterData.push_back({ "tEXt", { 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i' } });
    layout.samples = RandomSamples(layout.header, random, levels);
    layout.idatPieces = 3;
    return layout;
}

int Reduce(int value, int depth)
{
    if (depth == 16)
        return static_cast<int>(std::lround(value / 257.0));
    return value * 255 / ((1 << depth) - 1);
}

TColor ExpectedColor(const FileSpec& layout, const Bytes& palette, int x, int y)
{
    const PngHeader& header = layout.header;
    const int channels = header.Channels();
    const auto& row = layout.samples[static_cast<std::size_t>(y)];
    auto sample = [&](int c) { return row[static_cast<std::size_t>(x) * channels + c]; };
    switch (header.colorType) {
    case PngColorType::Indexed: {
        const auto index = static_cast<std::size_t>(sample(0));
        if (3 * index + 2 >= palette.size())
            return kBlack;
        return ComposeColor(palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]);
    }
    case PngColorType::Grey:
    case PngColorType::GreyAlpha: {
        const int grey = Reduce(sample(0), header.bitDepth);
        return ComposeColor(grey, grey, grey);
    }
    default:
        return ComposeColor(Reduce(sample(0), header.bitDepth), Reduce(sample(1), header.bitDepth),
            Reduce(sample(2), header.bitDepth));
    }
}

Bytes Inflate(const Bytes& stream, std::size_t size)
{
    Bytes out(size + 1);
    uLongf produced = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &produced, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(produced);
    return out;
}

// The payload of every IDAT chunk of a file, joined; and every other chunk in order, with
// the IDAT run marked once.
struct Split {
    Bytes stream;
    std::vector<std::pair<std::string, Bytes>> others;
};

Split SplitChunks(const Bytes& file)
{
    Split split;
    bool inData = false;
    for (auto& [type, bytes] : ChunksOf(file)) {
        if (type == "IDAT") {
            split.stream.insert(split.stream.end(), bytes.begin() + 8, bytes.end() - 4);
            if (!inData)
                split.others.emplace_back("IDAT", Bytes {});
            inData = true;
            continue;
        }
        inData = false;
        split.others.emplace_back(type, bytes);
    }
    return split;
}

// Every row's samples, without the filter type bytes between the rows.
Bytes SampleBytes(const SampleImage& image)
{
    Bytes bytes;
    for (const SamplePass& pass : image.passes)
        for (int j = 0; j < pass.height; ++j)
            bytes.insert(bytes.end(), image.Row(pass, j), image.Row(pass, j) + pass.rowBytes);
    return bytes;
}

// zlib's deflate at `level`, as the writer's compressor: another deflater must give a file
// just as valid.
std::size_t ZlibCompress(std::span<const std::uint8_t> data, int level, PixelStore& out, std::size_t head)
{
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    out = PixelStore(head + bound + 4);
    if (compress2(out.data() + head, &bound, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("zlib could not compress the rows");
    return bound;
}

} // namespace

TEST(PngRoundTrip, EveryFormatReadsAndWritesBackWithOnlyTheImageDataRewritten)
{
    std::mt19937 random(14);
    const PngWriteOptions kWrites[] = {
        { PngRowFilter::AsRead, 6, nullptr },
        { PngRowFilter::Adaptive, 6, nullptr },
        { PngRowFilter::Adaptive, 6, ZlibCompress },
    };
    for (const Format& format : kFormats) {
        for (const Size size : kSizes) {
            for (const bool interlaced : { false, true }) {
                const FileSpec layout = SpecFor(format, size, interlaced, random);
                SCOPED_TRACE(Describe(layout.header));
                const Bytes file = BuildFile(layout);
                Bytes palette;
                for (const Chunk& chunk : layout.beforeData)
                    if (chunk.type == "PLTE")
                        palette = chunk.data;

                PngImage read = DecodePng(file, "in.png");
                EXPECT_EQ(read.header.width, size.width);
                EXPECT_EQ(read.header.height, size.height);
                EXPECT_EQ(read.header.bitDepth, format.depth);
                EXPECT_EQ(read.header.colorType, format.type);
                EXPECT_EQ(read.header.interlaced, interlaced);
                std::vector<TColor> row(static_cast<std::size_t>(size.width));
                for (int y = 0; y < size.height; ++y) {
                    ReadSampleRow(read.samples, y, row.data());
                    for (int x = 0; x < size.width; ++x) {
                        ASSERT_EQ(SampleColorAt(read.samples, x, y), ExpectedColor(layout, palette, x, y))
                            << "at " << x << "," << y;
                        ASSERT_EQ(row[static_cast<std::size_t>(x)], ExpectedColor(layout, palette, x, y))
                            << "row read at " << x << "," << y;
                    }
                }

                const Split original = SplitChunks(file);
                for (const PngWriteOptions& options : kWrites) {
                    SCOPED_TRACE("filter " + std::to_string(static_cast<int>(options.filter))
                        + (options.compressor ? " zlib" : " libdeflate"));
                    PngImage copy = read;
                    const Bytes written = EncodePng(copy, options);
                    // The rows come back unfiltered (each with the filter type it was written with):
                    // a second write gives the same file.
                    EXPECT_EQ(SampleBytes(copy.samples), SampleBytes(read.samples));
                    EXPECT_EQ(EncodePng(copy, options), written);
                    const Decoded decoded = DecodeWithLibpng(written);
                    ASSERT_EQ(decoded.error, "");
                    EXPECT_EQ(decoded.samples, layout.samples);
                    EXPECT_EQ(decoded.header.interlaced, interlaced);
                    const Split rewritten = SplitChunks(written);
                    EXPECT_EQ(rewritten.others, original.others);
                    if (options.filter == PngRowFilter::AsRead) {
                        EXPECT_EQ(Inflate(rewritten.stream, read.samples.rows.size()), FilteredRows(layout))
                            << "rows filtered as read must come out as they went in";
                    }
                }
            }
        }
    }
}

TEST(PngRoundTrip, BytesAfterIendAndUnusualChunkOrderAreKept)
{
    std::mt19937 random(7);
    FileSpec layout = SpecFor({ PngColorType::Rgb, 8 }, { 9, 3 }, false, random);
    // Text before the palette-less header chunks, and an unknown private chunk right after
    // IHDR: each must stay where it was.
    layout.beforeData.insert(layout.beforeData.begin(), { "zzZz", { 9, 9 } });
    Bytes file = BuildFile(layout);
    const Bytes tail { 'e', 'x', 't', 'r', 'a' };
    file.insert(file.end(), tail.begin(), tail.end());

    PngImage image = DecodePng(file, "tail.png");
    const Bytes written = EncodePng(image);
    ASSERT_GE(written.size(), tail.size());
    EXPECT_TRUE(
        std::equal(tail.begin(), tail.end(), written.end() - static_cast<std::ptrdiff_t>(tail.size())));
    const Bytes withoutTail(written.begin(), written.end() - static_cast<std::ptrdiff_t>(tail.size()));
    EXPECT_EQ(DecodeWithLibpng(withoutTail).samples, layout.samples);
    EXPECT_EQ(SplitChunks(withoutTail).others,
        SplitChunks(Bytes(file.begin(), file.end() - static_cast<std::ptrdiff_t>(tail.size()))).others);
}

// The new image data goes into a buffer of about the size the file's own data had; rows that
// compress to more than that (random samples, against a file said to have held almost
// nothing) take a buffer of the compressor's bound instead, and give the same stream.
TEST(PngRoundTrip, NewImageDataLargerThanTheOldIsWrittenWhole)
{
    std::mt19937 random(21);
    const FileSpec layout = SpecFor({ PngColorType::Rgb, 8 }, { 97, 41 }, false, random);
    const Bytes file = BuildFile(layout);
    const std::size_t asRead = DecodePng(file, "random.png").imageDataBytes;
    ASSERT_GT(asRead, std::size_t { 97 * 41 * 3 });
    Bytes first;
    for (const std::size_t known : { asRead, std::size_t { 0 }, std::size_t { 1 }, std::size_t { 5000 } }) {
        PngImage image = DecodePng(file, "random.png");
        image.imageDataBytes = known;
        const Bytes written = EncodePng(image);
        EXPECT_EQ(DecodeWithLibpng(written).samples, layout.samples) << known;
        if (first.empty())
            first = written;
        EXPECT_EQ(written, first) << known;
    }
}

TEST(PngRoundTrip, SignatureIsRecognisedByContentOnly)
{
    const Bytes signature(kPngSignature.begin(), kPngSignature.end());
    EXPECT_TRUE(IsPngSignature(signature));
    Bytes damaged = signature;
    damaged[4] = '\n';
    EXPECT_FALSE(IsPngSignature(damaged));
    EXPECT_FALSE(IsPngSignature(Bytes(signature.begin(), signature.end() - 1)));
    EXPECT_FALSE(IsPngSignature(Bytes { 'B', 'M', 0, 0, 0, 0, 0, 0 }));
}
