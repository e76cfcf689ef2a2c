#pragma once

#include "cli/options.h"
#include "core/color.h"
#include "core/pixel_image.h"
#include "fileio/file_replace.h"
#include "pngfile/png_file.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The one place that knows the file formats the batch tool reads and writes. A sprite is an
// image with what its writer needs, and the name of its format for the report; a format is
// recognised by the file's content, whatever its name.
struct Sprite {
    PixelImage image; // a BMP file's picture
    std::string format; // "bmp" or "png"
    // A PNG file: its chunks and rows, cleaned in place. Writing filters its rows in place, so a
    // PNG sprite is written once and not looked at again after that.
    std::shared_ptr<PngImage> png;
};

struct SpriteLimits {
    std::int64_t maxPixels = 0; // 0: no limit; a larger picture is refused before its pixels are allocated
    const std::atomic<bool>* cancel = nullptr; // checked between rows
};

// A picture larger than SpriteLimits::maxPixels.
class SpriteTooLargeError : public std::runtime_error {
public:
    SpriteTooLargeError(std::int64_t width, std::int64_t height, std::int64_t limit);
    std::int64_t Width() const { return m_width; }
    std::int64_t Height() const { return m_height; }
    std::int64_t Limit() const { return m_limit; }

private:
    std::int64_t m_width;
    std::int64_t m_height;
    std::int64_t m_limit;
};

// Reading stopped because SpriteLimits::cancel was set.
class SpriteCancelled : public std::runtime_error {
public:
    SpriteCancelled();
};

Sprite ReadSprite(const std::string& path, const SpriteLimits& limits);
// The same from bytes in memory (standard input); `name` labels messages.
Sprite DecodeSprite(std::span<const std::uint8_t> bytes, const std::string& name, const SpriteLimits& limits);

// The pixel store the file at `path` needs, from its headers alone; 0 when they cannot be read.
std::int64_t SpriteStoreBytes(const std::string& path);

// The file's bytes for the image in its own format.
std::vector<std::uint8_t> EncodeSprite(const Sprite& sprite);
// Replaces `path` by the encoded sprite through the file layer. Throws BmpFileError.
void WriteSprite(const Sprite& sprite, const std::string& path, const ReplaceOptions& options);

// The file's own bytes when the image keeps them (a compressed file, written back as it came
// while no pixel changed); empty otherwise.
std::span<const std::uint8_t> SpriteOriginalBytes(const Sprite& sprite);

int SpriteWidth(const Sprite& sprite);
int SpriteHeight(const Sprite& sprite);
// The colour of a pixel as the cleaning compares it (8 bits per channel).
TColor SpriteColorAt(const Sprite& sprite, int x, int y);

// Cleans the sprite by `rule`; throws CleanCancelled when `cancel` is set.
CleanCounts CleanSprite(
    Sprite& sprite, const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel);

// The picture the desktop program's mask button shows for the sprite: every pixel whose colour
// is exactly `key` black, the others as they are, as an 8-bit RGB PNG file.
std::vector<std::uint8_t> EncodeSpriteMask(const Sprite& sprite, TColor key);

// Size and format for the report: "48x40 8-bit RLE8", "48x40 8-bit indexed PNG".
std::string DescribeSprite(const Sprite& sprite);
// Bits per pixel as stored in the file.
int SpriteBits(const Sprite& sprite);
// The colours a pixel of the file may take when they are a fixed table (indexed files), else empty.
std::vector<TColor> SpritePalette(const Sprite& sprite);
