/*
 * Lets the command-line tool treat BMP and PNG pictures alike as a `Sprite`. A sprite holds either
 * a `PixelImage` or, when `png` is set, a shared `PngImage`, and every accessor below branches on
 * `png`. Reading picks the format from the PNG signature, not the name, and turns each reader's
 * pixel-limit and cancel failures into `SpriteTooLargeError` and `SpriteCancelled`. Writing a PNG
 * keeps its chunks before and after the image data byte for byte and re-encodes only the data.
 */
#include "cli/sprite_file.h"

#include "bmpfile/bmp_file.h"
#include "core/clean_fringe.h"
#include "core/connected_clean.h"
#include "fileio/file_read.h"

#include <array>

namespace {

const char* kBmp = "bmp";
const char* kPng = "png";

PngReadLimits PngLimits(const SpriteLimits& limits)
{
    PngReadLimits png;
    png.maxPixels = limits.maxPixels;
    // The PNG rows are held to the same store cap that `PixelImage` applies to BMP pictures.
    png.maxStoreBytes = PixelImage::StoreLimit();
    return png;
}

// A PNG file is recognised by its first bytes, whatever its name. Anything shorter than the
// signature, or unreadable, goes to the BMP reader, which says what is wrong with it.
bool StartsWithPngSignature(const std::string& path)
{
    try {
        FileReader reader(path);
        std::array<std::uint8_t, kPngSignature.size()> head {};
        return reader.ReadAt(0, head) == head.size() && IsPngSignature(head);
    } catch (const std::exception&) {
        return false;
    }
}

Sprite DecodePngSprite(
    std::span<const std::uint8_t> bytes, const std::string& name, const SpriteLimits& limits)
{
    try {
        return Sprite { {}, kPng, std::make_shared<PngImage>(DecodePng(bytes, name, PngLimits(limits))) };
    } catch (const PngTooLargeError& error) {
        // Only the pixel-count limit comes from --max-pixels; any other PNG limit, such as the
        // store cap, keeps its own error.
        if (error.exceeded != PngTooLargeError::Limit::Pixels)
            throw;
        throw SpriteTooLargeError(error.width, error.height, error.limit);
    }
}

ReadLimits BmpLimits(const SpriteLimits& limits)
{
    ReadLimits bmp;
    bmp.maxPixels = limits.maxPixels;
    bmp.cancel = limits.cancel;
    return bmp;
}

// The reader's own failures for the two limits this tool sets, as the tool's kinds.
template<class Read> Sprite Limited(Read read)
{
    try {
        return read();
    } catch (const BmpTooLargeError& error) {
        if (error.exceeded != BmpTooLargeError::Limit::Pixels)
            throw;
        throw SpriteTooLargeError(error.width, error.height, error.limit);
    } catch (const BmpCancelledError&) {
        throw SpriteCancelled();
    }
}

} // namespace

SpriteTooLargeError::SpriteTooLargeError(std::int64_t width, std::int64_t height, std::int64_t limit)
    : std::runtime_error("the picture is " + std::to_string(width) + " x " + std::to_string(height)
        + " pixels (" + std::to_string(width * height) + "), more than --max-pixels " + std::to_string(limit))
    , m_width(width)
    , m_height(height)
    , m_limit(limit)
{ }

SpriteCancelled::SpriteCancelled()
    : std::runtime_error("interrupted")
{ }

Sprite ReadSprite(const std::string& path, const SpriteLimits& limits)
{
    // The whole file is read for PNG because `DecodePng` works on bytes; BMP is read by its own
    // file reader instead.
    if (StartsWithPngSignature(path)) {
        // The file's bytes go as soon as the rows are unpacked: only the rows stay.
        const FileBytes file = ReadWholeFile(path);
        return DecodePngSprite(file.Bytes(), path, limits);
    }
    return Limited([&] {
        // A BMP sprite has a null `png`, which is what sends every accessor here to
        // `sprite.image`.
        Sprite sprite { {}, kBmp, nullptr };
        ReadBmpFile(sprite.image, path, BmpLimits(limits));
        return sprite;
    });
}

Sprite DecodeSprite(std::span<const std::uint8_t> bytes, const std::string& name, const SpriteLimits& limits)
{
    // Bytes already in memory are tested directly, with no file to open.
    if (IsPngSignature(bytes))
        return DecodePngSprite(bytes, name, limits);
    return Limited([&] { return Sprite { DecodeBmp(bytes, name, BmpLimits(limits)), kBmp, nullptr }; });
}

std::int64_t SpriteStoreBytes(const std::string& path)
{
    try {
        if (StartsWithPngSignature(path)) {
            // The rows and the file itself, held together while reading: from IHDR's width 4,
            // height 4, bit depth 1 and colour type 1 (big-endian, after the signature and the
            // chunk's length and type).
            FileReader reader(path);
            std::array<std::uint8_t, 26> head {};
            if (reader.ReadAt(0, head) < head.size())
                return 0;
            // Reads a 4-byte big-endian number from `head`. Offset 16 is IHDR's width and offset
            // 20 its height.
            auto big = [&](std::size_t at) {
                return (std::int64_t { head[at] } << 24) | (head[at + 1] << 16) | (head[at + 2] << 8)
                    | head[at + 3];
            };
            PngHeader header;
            header.bitDepth = head[24];
            header.colorType = static_cast<PngColorType>(head[25]);
            // Each row also carries one PNG filter byte, hence the 1 added to `RowBytes`. For a
            // 100 x 50 picture whose rows take 300 bytes, this gives 50 × 301 = 15050 plus the
            // file size.
            return big(20) * (1 + header.RowBytes(big(16))) + static_cast<std::int64_t>(reader.Size());
        }
        const BmpHeaderInfo header = ReadBmpHeader(path);
        // For BMP the header reader gives both figures, the pixel store and the bytes kept from
        // the file.
        return header.storeBytes + header.keptBytes;
    } catch (const std::exception&) {
        return 0; // the read itself fails later, with its own message
    }
}

std::vector<std::uint8_t> EncodeSprite(const Sprite& sprite)
{
    // `EncodeSprite` builds a whole new file in memory, while `WriteSprite` below reuses the
    // original PNG chunks around new image data.
    if (sprite.png)
        return EncodePng(*sprite.png);
    return EncodeBmp(sprite.image);
}

void WriteSprite(const Sprite& sprite, const std::string& path, const ReplaceOptions& options)
{
    if (sprite.png) {
        // The chunks before the image data as they were, then the new data and what followed.
        const PixelStore data = EncodePngImageData(*sprite.png);
        // The three spans are written in order as the file's new content.
        const std::span<const std::uint8_t> parts[] = { sprite.png->leading, data, sprite.png->trailing };
        ReplaceFileContent(path, parts, options);
        return;
    }
    WriteBmpFile(sprite.image, path, options);
}

std::span<const std::uint8_t> SpriteOriginalBytes(const Sprite& sprite)
{
    // A PNG keeps no copy of its file: an unchanged one is copied from its file instead.
    if (sprite.png)
        return {};
    const BmpFormat* format = BmpFormatOf(sprite.image);
    // With no BMP format record there are no kept bytes either, so the span is empty just as for
    // PNG.
    if (format == nullptr)
        return {};
    return format->keptFileBytes;
}

int SpriteWidth(const Sprite& sprite)
{
    return sprite.png ? sprite.png->header.width : sprite.image.Width();
}

int SpriteHeight(const Sprite& sprite)
{
    return sprite.png ? sprite.png->header.height : sprite.image.Height();
}

TColor SpriteColorAt(const Sprite& sprite, int x, int y)
{
    return sprite.png ? sprite.png->ColorAt(x, y) : sprite.image.GetPixel(x, y);
}

CleanCounts CleanSprite(
    Sprite& sprite, const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel)
{
    // The connected rule and cancellation apply to both formats, but the BMP window rule runs
    // without the cancel flag.
    if (sprite.png)
        return (rule == CleaningRule::Connected ? CleanPngConnected(*sprite.png, window, cancel)
                                                : CleanPng(*sprite.png, window, cancel))
            .counts;
    return rule == CleaningRule::Connected ? CleanFringeConnected(sprite.image, window, cancel)
                                           : CleanFringe(sprite.image, window);
}

std::vector<std::uint8_t> EncodeSpriteMask(const Sprite& sprite, TColor key)
{
    if (sprite.png)
        return EncodeMaskPng(*sprite.png, key);
    return EncodeMaskPng(sprite.image, key);
}

std::string DescribeSprite(const Sprite& sprite)
{
    if (sprite.png) {
        const PngHeader& header = sprite.png->header;
        // Indexed by the PNG colour-type number (0, 2, 3, 4, 6), so the unused numbers 1 and 5
        // have empty names.
        static const char* const kKinds[] = { "grey", "", "RGB", "indexed", "grey+alpha", "", "RGBA" };
        return std::to_string(header.width) + "x" + std::to_string(header.height) + " "
            + std::to_string(header.bitDepth) + "-bit " + kKinds[static_cast<int>(header.colorType)] + " PNG"
            + (header.interlaced ? " interlaced" : "");
    }
    const PixelImage& image = sprite.image;
    // An empty image has no size to show, so only "empty" is returned.
    if (image.IsEmpty())
        return "empty";
    std::string text = std::to_string(image.Width()) + "x" + std::to_string(image.Height());
    const BmpFormat* format = BmpFormatOf(image);
    if (format == nullptr)
        return text;
    text += ' ';
    text += std::to_string(format->bitsPerPixel);
    text += "-bit";
    switch (format->compression) {
    case BmpCompression::None:
        break;
    case BmpCompression::Rle8:
        text += " RLE8";
        break;
    case BmpCompression::Rle4:
        text += " RLE4";
        break;
    case BmpCompression::BitFields:
        text += " bit fields";
        break;
    }
    if (format->headerKind == BmpHeaderKind::Core)
        text += " core header";
    return text;
}

int SpriteBits(const Sprite& sprite)
{
    if (sprite.png)
        return sprite.png->header.BitsPerPixel();
    const BmpFormat* format = BmpFormatOf(sprite.image);
    // The bit depth stored in the BMP file wins; without a format record the in-memory pixel
    // format's depth is used.
    return format != nullptr ? format->bitsPerPixel : sprite.image.Format().bitsPerPixel;
}

std::vector<TColor> SpritePalette(const Sprite& sprite)
{
    if (sprite.png)
        return sprite.png->header.colorType == PngColorType::Indexed ? sprite.png->palette
                                                                     : std::vector<TColor> {};
    const PixelFormat& pixels = sprite.image.Format();
    if (pixels.encoding == PixelEncoding::Indexed)
        return pixels.palette;
    return {};
}
