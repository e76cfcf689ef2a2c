#include "cli/sprite_file.h"

#include "bmpfile/bmp_file.h"

namespace {

const char* kBmp = "bmp";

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
    return Limited([&] {
        Sprite sprite { {}, kBmp };
        ReadBmpFile(sprite.image, path, BmpLimits(limits));
        return sprite;
    });
}

Sprite DecodeSprite(std::span<const std::uint8_t> bytes, const std::string& name, const SpriteLimits& limits)
{
    return Limited([&] { return Sprite { DecodeBmp(bytes, name, BmpLimits(limits)), kBmp }; });
}

std::int64_t SpriteStoreBytes(const std::string& path)
{
    try {
        const BmpHeaderInfo header = ReadBmpHeader(path);
        return header.storeBytes + header.keptBytes;
    } catch (const std::exception&) {
        return 0; // the read itself fails later, with its own message
    }
}

std::vector<std::uint8_t> EncodeSprite(const Sprite& sprite)
{
    return EncodeBmp(sprite.image);
}

void WriteSprite(const Sprite& sprite, const std::string& path, const ReplaceOptions& options)
{
    WriteBmpFile(sprite.image, path, options);
}

std::span<const std::uint8_t> SpriteOriginalBytes(const Sprite& sprite)
{
    const BmpFormat* format = BmpFormatOf(sprite.image);
    if (format == nullptr)
        return {};
    return format->keptFileBytes;
}

std::string DescribeSprite(const Sprite& sprite)
{
    const PixelImage& image = sprite.image;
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
    const BmpFormat* format = BmpFormatOf(sprite.image);
    return format != nullptr ? format->bitsPerPixel : sprite.image.Format().bitsPerPixel;
}

std::vector<TColor> SpritePalette(const Sprite& sprite)
{
    const PixelFormat& pixels = sprite.image.Format();
    if (pixels.encoding == PixelEncoding::Indexed)
        return pixels.palette;
    return {};
}
