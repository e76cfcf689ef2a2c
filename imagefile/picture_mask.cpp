#include "imagefile/picture_mask.h"

#include "pngfile/png_file.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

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

bool IsOwnPicture(FileReader& file, const std::string& name, OwnPicture kind)
{
    return ReadPngText(file, name, "Software") == SoftwareOf(kind);
}

PreviewSurvey SurveyPreview(
    int width, int height, const std::function<void(int, TColor*)>& row, const FringeWindow& window)
{
    static constexpr TColor kCandidates[]
        = { ComposeColor(255, 0, 0), ComposeColor(0, 255, 0), ComposeColor(0, 0, 255),
              ComposeColor(0, 255, 255), ComposeColor(255, 0, 255), ComposeColor(255, 255, 0) };
    constexpr int kNear = 64;
    std::int64_t near[std::size(kCandidates)] = {};
    PreviewSurvey survey;
    const TColor key = window.Key();
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        row(y, colors.data());
        for (const TColor color : colors) {
            if (color == key)
                continue;
            if (window.ContainsColor(color)) {
                ++survey.marked;
                continue;
            }
            for (std::size_t i = 0; i < std::size(kCandidates); ++i) {
                const TColor c = kCandidates[i];
                near[i] += std::abs(RedOf(color) - RedOf(c)) < kNear
                    && std::abs(GreenOf(color) - GreenOf(c)) < kNear
                    && std::abs(BlueOf(color) - BlueOf(c)) < kNear;
            }
        }
    }
    survey.mark = kCandidates[std::min_element(std::begin(near), std::end(near)) - std::begin(near)];
    return survey;
}

void PaintPreview(PixelImage& colors, const FringeWindow& window, TColor mark)
{
    if (colors.Format() != PixelFormat::TrueColor())
        throw std::invalid_argument("a preview is painted on a true-colour image");
    for (int y = 0; y < colors.Height(); ++y) {
        auto* row = reinterpret_cast<TColor*>(colors.StorageRowData(colors.StorageRow(y)));
        for (int x = 0; x < colors.Width(); ++x)
            row[x] = PreviewColor(row[x] & 0x00FFFFFF, window, mark);
    }
    colors.MarkPixelsChanged();
}

std::vector<std::uint8_t> EncodePreview(
    int width, int height, const std::function<void(int, TColor*)>& row, const FringeWindow& window)
{
    const TColor marked = SurveyPreview(width, height, row, window).mark;
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    return EncodeRgbPng(
        width, height,
        [&](int y, std::uint8_t* out) {
            row(y, colors.data());
            for (const TColor color : colors) {
                const TColor c = PreviewColor(color, window, marked);
                *out++ = static_cast<std::uint8_t>(RedOf(c));
                *out++ = static_cast<std::uint8_t>(GreenOf(c));
                *out++ = static_cast<std::uint8_t>(BlueOf(c));
            }
        },
        kPreviewSoftware);
}
