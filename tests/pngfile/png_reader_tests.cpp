// Malformed and hostile files: each is refused with its own kind of error and a message that
// names the file, before any large allocation.
#include "tests/pngfile/png_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <typeinfo>

using namespace pngtest;

namespace {

// A 5 x 4 RGB picture at depth 8 with fixed samples (seed 1) and one tEXt chunk between IHDR and
// the image data. The cases below cut or damage this file at fixed offsets, so its layout matters:
// the 8-byte signature, then the 25-byte IHDR chunk (12 + 13), then tEXt.
FileSpec SmallRgb()
{
    FileSpec layout;
    layout.header = { 5, 4, 8, PngColorType::Rgb, false };
    std::mt19937 random(1);
    layout.samples = RandomSamples(layout.header, random);
    layout.beforeData.push_back({ "tEXt", { 'a', 0, 'b' } });
    return layout;
}

// Swaps the first chunk of `type` (whole, with length, type and CRC, as ChunksOf gives it) for the
// raw bytes of `chunk`, found by searching the file for those bytes; an empty `chunk` just removes
// it. If the file has no such chunk, it comes back unchanged.
Bytes Replace(Bytes file, const std::string& type, const Bytes& chunk)
{
    for (auto& [name, bytes] : ChunksOf(file)) {
        if (name != type)
            continue;
        auto at = std::search(file.begin(), file.end(), bytes.begin(), bytes.end());
        file.erase(at, at + static_cast<std::ptrdiff_t>(bytes.size()));
        // The replacement goes where the old chunk began, so the chunks after it keep their order.
        file.insert(at, chunk.begin(), chunk.end());
        return file;
    }
    return file;
}

// The 13 data bytes of an IHDR: width and height big-endian, then depth, colour type, compression
// method, filter method and interlace. For example, IhdrData(2, 2, 8, 3) gives 00 00 00 02 00 00
// 00 02 08 03 00 00 00.
Bytes IhdrData(std::uint32_t width, std::uint32_t height, int depth, int type, int interlace = 0)
{
    Bytes data;
    for (std::uint32_t v : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(static_cast<std::uint8_t>(v >> shift));
    data.push_back(static_cast<std::uint8_t>(depth));
    data.push_back(static_cast<std::uint8_t>(type));
    data.push_back(0);
    data.push_back(0);
    data.push_back(static_cast<std::uint8_t>(interlace));
    return data;
}

// A file of a header and one IDAT holding `raw` compressed.
Bytes WithImageData(const Bytes& ihdr, const Bytes& raw)
{
    Bytes file(kPngSignature.begin(), kPngSignature.end());
    // Each chunk gets a correct CRC, so the only faults in such a file are the ones `ihdr` and
    // `raw` declare.
    for (const Bytes& chunk :
        { ChunkBytes("IHDR", ihdr), ChunkBytes("IDAT", Compress(raw)), ChunkBytes("IEND", {}) })
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

using Kind = FormatFailure;

// Default limits except the two a case wants to test, so that each limit case trips just the one
// it sets.
ReadLimits Limits(std::int64_t storeBytes, std::int64_t pixels)
{
    ReadLimits limits;
    limits.maxStoreBytes = storeBytes;
    limits.maxPixels = pixels;
    return limits;
}

// What the fresh-store advice was given, and whether each block was still all zero then.
std::vector<std::pair<const void*, bool>> g_advised;
// Fresh-store advice hook for the advice test: it records the block's address and whether all
// `bytes` of it were still zero, that is, nothing written yet, when the advice came.
void RecordAdvice(void* block, std::size_t bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(block);
    g_advised.emplace_back(block, std::all_of(first, first + bytes, [](std::uint8_t b) { return b == 0; }));
}

// Counts overlapping matches too, since each search resumes one character after the last match.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// Every case expects ImageFormatError of its own kind, with format Png and a message that is the
// quoted file name, a colon and the reason. The name, which holds a space, must appear exactly
// once.
TEST(PngReader, MalformedFilesAreRefusedEachWithItsOwnKind)
{
    const Bytes good = BuildFile(SmallRgb());
    const std::size_t size = good.size();
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        Kind kind;
        ReadLimits limits = {};
    };
    const Case cases[] = {
        { "not a PNG",
            [] {
                // "BM" and no PNG signature at all: another format, so the kind is Unsupported,
                // not Corrupt.
                return Bytes { 'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8 };
            },
            Kind::Unsupported },
        // A transfer that turned the CR LF into LF: a PNG whose signature is damaged.
        { "damaged signature",
            [&] {
                Bytes file = good;
                // Byte 4 of the signature is the CR of its CR LF. Erasing it leaves the LF in its
                // place and shifts every later byte left by one.
                file.erase(file.begin() + 4);
                return file;
            },
            Kind::Corrupt },
        { "empty", [] { return Bytes {}; }, Kind::CutOff },
        { "cut inside the signature", [&] { return Bytes(good.begin(), good.begin() + 5); }, Kind::CutOff },
        { "signature only", [&] { return Bytes(good.begin(), good.begin() + 8); }, Kind::CutOff },
        { "cut inside IDAT", [&] { return Bytes(good.begin(), good.end() - 20); }, Kind::CutOff },
        { "no IEND", [&] { return Bytes(good.begin(), good.end() - 12); }, Kind::CutOff },
        { "CRC error in a text chunk",
            [&] {
                Bytes file = good;
                // 8 signature bytes + 25 of IHDR + 8 of tEXt's length and type reach the 'a' of
                // its data, so the stored CRC no longer matches.
                file[8 + 25 + 8] ^= 1; // first data byte of the chunk after IHDR
                return file;
            },
            Kind::Corrupt },
        { "CRC error in IEND",
            [&] {
                Bytes file = good;
                // The file's last byte is the last byte of IEND's CRC, so only the CRC of a chunk
                // with no data is damaged.
                file[size - 1] ^= 0x80;
                return file;
            },
            Kind::Corrupt },
        { "animated",
            [&] {
                FileSpec layout = SmallRgb();
                // An acTL chunk declaring 2 frames marks the file as an animated PNG.
                layout.beforeData.push_back({ "acTL", { 0, 0, 0, 2, 0, 0, 0, 0 } });
                return BuildFile(layout);
            },
            Kind::Unsupported },
        { "unknown critical chunk",
            [&] {
                FileSpec layout = SmallRgb();
                // An upper-case first letter makes the chunk critical under PNG's naming rule, so
                // an unknown one cannot be skipped: this is refused as Unsupported.
                layout.beforeData.push_back({ "QUUX", { 1 } });
                return BuildFile(layout);
            },
            Kind::Unsupported },
        { "chunk type not letters",
            [&] {
                FileSpec layout = SmallRgb();
                // Digits are not allowed in a chunk type, so this is damage (Corrupt) rather than
                // an unknown chunk.
                layout.beforeData.push_back({ "a1b2", { 1 } });
                return BuildFile(layout);
            },
            Kind::Corrupt },
        { "IDAT chunks apart",
            [&] {
                FileSpec layout = SmallRgb();
                layout.idatPieces = 2;
                Bytes file = BuildFile(layout);
                auto chunks = ChunksOf(file);
                // Move the text chunk between the two IDATs.
                Bytes rebuilt(kPngSignature.begin(), kPngSignature.end());
                // The chunks are IHDR, tEXt, IDAT, IDAT, IEND at indices 0 to 4, so this order
                // puts tEXt at index 1 after the first IDAT.
                for (std::size_t order : { 0u, 2u, 1u, 3u, 4u })
                    rebuilt.insert(rebuilt.end(), chunks[order].second.begin(), chunks[order].second.end());
                return rebuilt;
            },
            Kind::Corrupt },
        { "no image data", [&] { return Replace(good, "IDAT", {}); }, Kind::Corrupt },
        { "indexed without a palette", [] { return WithImageData(IhdrData(2, 2, 8, 3), Bytes(6, 0)); },
            Kind::Corrupt },
        { "grey with a palette",
            [] {
                FileSpec layout;
                layout.header = { 1, 1, 8, PngColorType::Grey, false };
                layout.samples = { { 0 } };
                layout.beforeData.push_back({ "PLTE", { 1, 2, 3 } });
                return BuildFile(layout);
            },
            Kind::Corrupt },
        { "RGB at 4 bits", [] { return WithImageData(IhdrData(1, 1, 4, 2), Bytes(3, 0)); }, Kind::Corrupt },
        { "zero width", [] { return WithImageData(IhdrData(0, 1, 8, 0), Bytes(1, 0)); }, Kind::Corrupt },
        { "unknown interlace", [] { return WithImageData(IhdrData(1, 1, 8, 0, 2), Bytes(2, 0)); },
            Kind::Unsupported },
        { "unknown filter type",
            [] {
                // Filter type 5 is past PNG's five filter types 0 to 4; the one grey sample
                // follows it.
                return WithImageData(IhdrData(1, 1, 8, 0), Bytes { 5, 0 });
            },
            Kind::Corrupt },
        { "too little image data", [] { return WithImageData(IhdrData(4, 4, 8, 2), Bytes(13 * 2, 0)); },
            Kind::CutOff },
        { "damaged compressed stream",
            [] {
                Bytes file(kPngSignature.begin(), kPngSignature.end());
                // Every chunk and CRC is well formed; only the IDAT payload, which starts like a
                // zlib stream but does not inflate, is at fault.
                for (const Bytes& chunk : { ChunkBytes("IHDR", IhdrData(4, 4, 8, 2)),
                         ChunkBytes("IDAT", { 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF }), ChunkBytes("IEND", {}) })
                    file.insert(file.end(), chunk.begin(), chunk.end());
                return file;
            },
            Kind::Corrupt },
        // A 1 x 1 picture whose data inflates to 16 MiB: refused as soon as the data passes
        // the two bytes the picture needs.
        { "decompression bomb", [] { return WithImageData(IhdrData(1, 1, 8, 0), Bytes(16 << 20, 0)); },
            Kind::Corrupt },
        { "wider than any picture",
            [] { return WithImageData(IhdrData(kMaxImageSide + 1, 1, 8, 0), Bytes(2, 0)); }, Kind::TooLarge },
        // Claims 60000 x 60000 in a few bytes: refused from the header, nothing allocated.
        { "claims more than the store limit",
            [] { return WithImageData(IhdrData(60000, 60000, 16, 6), Bytes(2, 0)); }, Kind::TooLarge },
        { "more pixels than allowed", [&] { return Bytes(good); }, Kind::TooLarge,
            Limits(ReadLimits::kDefaultStoreBytes, 19) },
        { "rows past a small store limit", [&] { return Bytes(good); }, Kind::TooLarge, Limits(63, 0) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.file();
        try {
            // Most cases keep the default limits; only the last two set their own.
            DecodePng(file, "bad name.png", c.limits);
            ADD_FAILURE() << "read without an error";
        } catch (const ImageFormatError& error) {
            EXPECT_EQ(error.Kind(), c.kind) << error.what();
            EXPECT_EQ(error.Format(), ImageFormat::Png);
            // Exactly once: the reason itself must not repeat the name.
            EXPECT_EQ(Occurrences(error.what(), "bad name.png"), 1u) << error.what();
            EXPECT_EQ(std::string(error.what()), "\"bad name.png\": " + error.Reason());
        }
    }
}

TEST(PngReader, LimitsAtTheirEdgesStillRead)
{
    const Bytes file = BuildFile(SmallRgb());
    // 5 x 4 RGB: 20 pixels, 4 rows of 1 + 15 bytes.
    EXPECT_NO_THROW(DecodePng(file, "edge.png", Limits(64, 20)));
    // The rows take 4 x 16 = 64 bytes and there are 20 pixels, so 64 and 20 fit exactly and one
    // less of either is refused.
    EXPECT_THROW(DecodePng(file, "edge.png", Limits(64, 19)), ImageFormatError);
    EXPECT_THROW(DecodePng(file, "edge.png", Limits(63, 20)), ImageFormatError);
}

// The image data may come in any number of IDAT chunks, empty ones among them. The reader
// inflates them together without a copy of the stream, and the file it keeps for writing
// back is still the file as read.
TEST(PngReader, ImageDataInManyChunksReadsAndLeavesTheFileAsRead)
{
    FileSpec layout = SmallRgb();
    // A chunk after the image data, so Trailing() has something beyond IEND to compare across the
    // ways of splitting the data.
    layout.afterData.push_back({ "tEXt", { 'z', 0, 'y' } });
    // The same picture in one IDAT, the reference each split file must match.
    const PngImage single = DecodePng(BuildFile(layout), "single.png");
    // The compressed stream is cut into `count` IDATs of size rounded up. With 1000 pieces and
    // this small picture's stream well under 1000 bytes, each chunk holds one byte.
    auto pieces = [&](int count) {
        FileSpec split = layout;
        split.idatPieces = count;
        return BuildFile(split);
    };
    // Each of the three IDATs gets an empty IDAT before and after it, so empty chunks lie both at
    // the ends of the run and between data chunks.
    auto withEmptyChunks = [&] {
        const Bytes file = pieces(3);
        Bytes rebuilt(kPngSignature.begin(), kPngSignature.end());
        for (const auto& [type, bytes] : ChunksOf(file)) {
            if (type == "IDAT")
                for (const Bytes& part : { ChunkBytes("IDAT", {}), bytes, ChunkBytes("IDAT", {}) })
                    rebuilt.insert(rebuilt.end(), part.begin(), part.end());
            else
                rebuilt.insert(rebuilt.end(), bytes.begin(), bytes.end());
        }
        return rebuilt;
    };
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        { "two chunks", pieces(2) },
        { "a chunk a byte", pieces(1000) },
        { "empty chunks between", withEmptyChunks() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PngImage image = DecodePng(c.file, c.name);
        EXPECT_EQ(image.samples.rows, single.samples.rows);
        // The file the image keeps must equal the input byte for byte, whatever the reader did to
        // inflate the split stream.
        EXPECT_TRUE(std::equal(image.file.begin(), image.file.end(), c.file.begin(), c.file.end()));
        EXPECT_EQ(Bytes(image.Trailing().begin(), image.Trailing().end()),
            Bytes(single.Trailing().begin(), single.Trailing().end()));
    }
}

// The file held whole and the rows inflated into are taken from the core as fresh stores, so
// that the program's advice (huge pages) sees each before anything is written to it.
TEST(PngReader, ItsLargeBlocksAreAdvisedBeforeTheyAreFilled)
{
    const Bytes file = BuildFile(SmallRgb());
    // g_advised is global and outlives the test, so it is emptied first.
    g_advised.clear();
    SetFreshStoreAdvice(RecordAdvice);
    const PngImage image = DecodePng(file, "advised.png");
    // The hook is removed at once, so no other decode adds to the record.
    SetFreshStoreAdvice(nullptr);
    // Exactly two advices, in this order: first the whole file's store, then the rows' store, each
    // still all zero when advised.
    const std::vector<std::pair<const void*, bool>> expected
        = { { image.file.data(), true }, { image.samples.rows.data(), true } };
    EXPECT_EQ(g_advised, expected);
}
