#pragma once

#include "core/color.h"
#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/file_read.h"
#include "fileio/format_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The mask picture, made the same way from a picture of any format: the picture with every
// pixel whose colour is exactly the key black, as a PNG file whose text chunk says that this
// program made it. Each picture class says how its mask is stored and hands out its rows.

// The format a mask picture is written in, whatever the picture's own.
inline constexpr ImageFormat kMaskFormat = ImageFormat::Png;

// The text a mask picture carries in its "Software" tEXt chunk.
inline constexpr const char* kMaskSoftware = "Halotrim mask";
// The same for a fringe preview.
inline constexpr const char* kPreviewSoftware = "Halotrim fringe preview";

// The pictures this program writes beside the cleaned files, each marked as its own kind: a new
// one may replace an old one of its kind, and nothing else.
enum class OwnPicture : std::uint8_t { Mask, Preview };

// The "Software" text that marks a picture of `kind`.
constexpr const char* SoftwareOf(OwnPicture kind)
{
    return kind == OwnPicture::Mask ? kMaskSoftware : kPreviewSoftware;
}

// The mask picture is stored as small as its colours allow, so that it costs about what the
// picture itself does: a picture of palette indices or of greys of up to 8 bits keeps its
// samples, with a palette of what each sample shows (black for the key); a picture of deeper
// greys becomes 8-bit grey; everything else 8-bit RGB.
enum class MaskStorage : std::uint8_t { SameSamples, Grey8, Rgb8 };

struct MaskShape {
    MaskStorage storage = MaskStorage::Rgb8;
    int depth = 8; // of the samples kept
    // SameSamples: the colour each of the 2^depth sample values shows (black past a palette's end).
    std::vector<TColor> sampleColors;
};

// The rows of a mask picture of that storage, filter bytes included: what its store takes.
std::int64_t MaskStoreBytes(std::int64_t width, std::int64_t height, MaskStorage storage, int depth);

// A picture's rows as the mask needs them: `samples(y, out)` packs the stored sample of each
// pixel of row y (SameSamples), `colors(y, out)` gives its colours (otherwise).
struct MaskRows {
    std::function<void(int, std::uint8_t*)> samples;
    std::function<void(int, TColor*)> colors;
};

std::vector<std::uint8_t> EncodeMask(
    int width, int height, const MaskShape& shape, const MaskRows& rows, TColor key);

// The mask of a picture of any class: one with Width, Height, ReadRow, ShapeOfMask and
// ReadMaskSamples.
template<class Picture> std::vector<std::uint8_t> EncodeMaskOf(const Picture& picture, TColor key)
{
    const MaskRows rows { [&](int y, std::uint8_t* out) { picture.ReadMaskSamples(y, out); },
        [&](int y, TColor* out) { picture.ReadRow(y, out); } };
    return EncodeMask(picture.Width(), picture.Height(), picture.ShapeOfMask(), rows, key);
}

// Whether the file open in `file` is a picture of `kind` that this program wrote (its text
// chunk says so). Throws FileError when it cannot be read.
bool IsOwnPicture(FileReader& file, const std::string& name, OwnPicture kind);

// The fringe preview of a picture before it is cleaned by `window`: the pixels of the key's
// colour black, the pixels a cleaning by the window replaces (inside it, not of the key's colour)
// in `marked`, every other pixel as it is; an 8-bit RGB PNG marked as a preview.
std::vector<std::uint8_t> EncodePreview(
    int width, int height, const std::function<void(int, TColor*)>& row, const FringeWindow& window);

// How a preview shows a pixel of colour `color`: black for the key, `mark` where the window
// replaces it, else as it is.
inline TColor PreviewColor(TColor color, const FringeWindow& window, TColor mark)
{
    return color == window.Key() ? kBlack : window.ContainsColor(color) ? mark : color;
}

// What a preview of a picture marks, found in one pass over it: the pixels a cleaning by the
// window replaces now, and the colour that marks them so that it stands out in this picture:
// of red, green, blue, cyan, magenta and yellow, in that order, the first of those with the
// fewest pixels near them (every channel within 64) among the pixels the preview shows as they
// are (neither the key nor marked).
struct PreviewSurvey {
    TColor mark = kBlack;
    std::int64_t marked = 0;
};
PreviewSurvey SurveyPreview(
    int width, int height, const std::function<void(int, TColor*)>& row, const FringeWindow& window);

// How many pixels of a picture have one colour.
struct ColorCount {
    TColor color = 0;
    std::int64_t pixels = 0;
};
// Every colour of a picture with its count, in no order, or none when it has more than `limit`
// colours. A survey needs no more than that, whatever the window: a picture whose pixels do not
// change (a sprite sheet has a few thousand colours) is surveyed for each new window from its
// counts, without being read again.
std::optional<std::vector<ColorCount>> CountColors(
    int width, int height, const std::function<void(int, TColor*)>& row, std::size_t limit);
// The survey of a picture of those colours: the same as the survey of its pixels.
PreviewSurvey SurveyPreview(std::span<const ColorCount> colors, const FringeWindow& window);

// Paints a true-colour image (a region of a picture as it is shown) as the preview shows it.
void PaintPreview(PixelImage& colors, const FringeWindow& window, TColor mark);

template<class Picture>
std::vector<std::uint8_t> EncodePreviewOf(const Picture& picture, const FringeWindow& window)
{
    return EncodePreview(
        picture.Width(), picture.Height(), [&](int y, TColor* out) { picture.ReadRow(y, out); }, window);
}

template<class Picture> PreviewSurvey SurveyPreviewOf(const Picture& picture, const FringeWindow& window)
{
    return SurveyPreview(
        picture.Width(), picture.Height(), [&](int y, TColor* out) { picture.ReadRow(y, out); }, window);
}

template<class Picture>
std::optional<std::vector<ColorCount>> CountColorsOf(const Picture& picture, std::size_t limit)
{
    return CountColors(
        picture.Width(), picture.Height(), [&](int y, TColor* out) { picture.ReadRow(y, out); }, limit);
}
