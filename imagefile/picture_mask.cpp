#include "imagefile/picture_mask.h"

#include "pngfile/png_file.h"

std::int64_t MaskStoreBytes(std::int64_t width, std::int64_t height, MaskStorage storage, int depth)
{
    const std::int64_t rowBytes = storage == MaskStorage::SameSamples ? (width * depth + 7) / 8
        : storage == MaskStorage::Grey8                               ? width
                                                                      : 3 * width;
    return height * (rowBytes + 1);
}

std::vector<std::uint8_t> EncodeMask(
    int width, int height, const MaskShape& shape, const MaskRows& rows, TColor key)
{
    PngHeader header;
    header.width = width;
    header.height = height;
    header.bitDepth = shape.storage == MaskStorage::SameSamples ? shape.depth : 8;
    header.colorType = shape.storage == MaskStorage::SameSamples ? PngColorType::Indexed
        : shape.storage == MaskStorage::Grey8                    ? PngColorType::Grey
                                                                 : PngColorType::Rgb;
    auto shown = [key](TColor color) { return color == key ? kBlack : color; };
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    switch (shape.storage) {
    case MaskStorage::SameSamples: {
        std::vector<TColor> palette;
        palette.reserve(shape.sampleColors.size());
        for (const TColor color : shape.sampleColors)
            palette.push_back(shown(color));
        return EncodeNewPng(header, palette, rows.samples, kMaskSoftware);
    }
    case MaskStorage::Grey8:
        return EncodeNewPng(
            header, {},
            [&](int y, std::uint8_t* out) {
                rows.colors(y, colors.data());
                for (const TColor color : colors)
                    *out++ = static_cast<std::uint8_t>(RedOf(shown(color)));
            },
            kMaskSoftware);
    case MaskStorage::Rgb8:
        break;
    }
    return EncodeNewPng(
        header, {},
        [&](int y, std::uint8_t* out) {
            rows.colors(y, colors.data());
            for (const TColor color : colors) {
                const TColor c = shown(color);
                *out++ = static_cast<std::uint8_t>(RedOf(c));
                *out++ = static_cast<std::uint8_t>(GreenOf(c));
                *out++ = static_cast<std::uint8_t>(BlueOf(c));
            }
        },
        kMaskSoftware);
}

bool IsMaskFile(FileReader& file, const std::string& name)
{
    return ReadPngText(file, name, "Software") == kMaskSoftware;
}
