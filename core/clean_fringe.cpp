/*
 * Cleans a PixelImage by the window, choosing a loop by the format's encoding. True-colour and
 * 24-bit rows go to row kernels, indexed rows use a table over every stored index built once, and
 * masked 16- and 32-bit formats are decoded a row at a time and written pixel by pixel. Every loop
 * checks the cancel flag after each row. CleanFringe marks the image changed when any pixel
 * changed or when a cancel interrupted the pass, and the six-number overload wraps it for the
 * change command.
 */
#include "core/clean_fringe.h"

#include "core/connected_clean.h"
#include "core/pixel_kernels.h"

#include <array>
#include <vector>

namespace {

// Checked between rows: a cancelled cleaning leaves the rows before it cleaned.
void CheckCancel(const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        throw CleanCancelled();
}

CleanCounts CleanTrueColor(PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    const RowWindow bounds = RowWindow::Of(window);
    CleanCounts counts;
    // The cancel check sits in the loop's increment, so it runs after each row is cleaned, the
    // last row included.
    for (int y = 0; y < image.Height(); ++y, CheckCancel(cancel))
        counts += CleanTrueColorRow(
            reinterpret_cast<TColor*>(image.StorageRowData(y)), image.Width(), bounds, window.Key());
    return counts;
}

CleanCounts CleanBgr24(PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    const RowWindow bounds = RowWindow::Of(window);
    CleanCounts counts;
    for (int y = 0; y < image.Height(); ++y, CheckCancel(cancel))
        counts += CleanBgr24Row(image.StorageRowData(y), image.Width(), bounds, window.Key());
    return counts;
}

CleanCounts CleanPackedIndicesRow(
    std::uint8_t* row, int width, int bpp, const std::array<std::uint8_t, 256>& matches, std::uint8_t target)
{
    CleanCounts counts;
    // Pixels per byte: 8 at 1 bit, 4 at 2 bits, 2 at 4 bits; the first pixel sits in the high
    // bits.
    const int perByte = 8 / bpp;
    const auto valueMask = static_cast<std::uint8_t>((1 << bpp) - 1);
    for (int x = 0; x < width; ++x) {
        std::uint8_t& byte = row[x / perByte];
        // For bpp 2 and x 5: perByte 4, byte 1, shift 8 - 2 * (1 + 1) = 4, so bits 5 and 4 hold
        // the value.
        const int shift = 8 - bpp * (x % perByte + 1);
        const auto value = static_cast<std::uint8_t>((byte >> shift) & valueMask);
        if (!matches[value])
            continue;
        if (value == target) {
            ++counts.key;
            continue;
        }
        // Clears only this pixel's bits and ORs in the target; the other pixels of the byte keep
        // theirs.
        byte = static_cast<std::uint8_t>((byte & ~(valueMask << shift)) | (target << shift));
        ++counts.changed;
    }
    return counts;
}

CleanCounts CleanIndexed(PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    // Whether each stored index's colour lies in the window (indices past the table hold
    // black), decided once for the whole image.
    const PixelFormat& format = image.Format();
    const int bpp = format.bitsPerPixel;
    std::array<std::uint8_t, 256> matches {};
    bool any = false;
    // One entry for each of the 2^bpp values the bits can hold, whether or not the table has that
    // many colours.
    for (int i = 0; i < (1 << bpp); ++i) {
        const TColor c = static_cast<std::size_t>(i) < format.palette.size() ? format.palette[i] : kBlack;
        matches[i] = window.ContainsColor(c);
        any |= matches[i] != 0;
    }
    // No stored value can be in the window, so no row is touched and all counts stay 0.
    if (!any)
        return {};
    // The format's table never has more than 2^bpp entries, so the index fits its bits.
    const auto target = static_cast<std::uint8_t>(image.EncodeColor(window.Key()));
    // Built from the same table for the 8-bit row kernel; packed rows read `matches` directly.
    const IndexMatches lookup(matches);
    CleanCounts counts;
    for (int y = 0; y < image.Height(); ++y, CheckCancel(cancel)) {
        std::uint8_t* row = image.StorageRowData(y);
        counts += bpp == 8 ? CleanIndexed8Row(row, image.Width(), lookup, target)
                           : CleanPackedIndicesRow(row, image.Width(), bpp, matches, target);
    }
    return counts;
}

// Packed words with carried bits: decoded a row at a time, written one pixel at a time.
CleanCounts CleanMasked(PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    const int width = image.Width();
    // One row buffer, reused for every row.
    std::vector<TColor> row(static_cast<std::size_t>(width));
    // The key encoded once; SnapPixel compares each in-window pixel with it, so pixels already
    // holding it are not rewritten.
    const std::uint32_t value = image.EncodeColor(window.Key());
    CleanCounts counts;
    for (int y = 0; y < image.Height(); ++y, CheckCancel(cancel)) {
        image.ReadRow(y, row.data());
        for (int x = 0; x < width; ++x) {
            if (!window.ContainsColor(row[x]))
                continue;
            SnapPixel(image, x, y, value, counts);
        }
    }
    return counts;
}

} // namespace

CleanCounts CleanFringe(PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    // Nothing can match or there are no pixels: zero counts, and the image is not marked changed.
    if (window.MatchesNothing() || image.IsEmpty())
        return {};
    CleanCounts counts;
    try {
        switch (image.Format().encoding) {
        case PixelEncoding::TrueColor:
            counts = CleanTrueColor(image, window, cancel);
            break;
        case PixelEncoding::Bgr24:
            counts = CleanBgr24(image, window, cancel);
            break;
        case PixelEncoding::Indexed:
            counts = CleanIndexed(image, window, cancel);
            break;
        case PixelEncoding::Masked16:
        case PixelEncoding::Masked32:
            counts = CleanMasked(image, window, cancel);
            break;
        }
    } catch (const CleanCancelled&) {
        // Rows before the cancel may have changed: the image no longer is the file as read.
        image.MarkPixelsChanged();
        throw;
    }
    // A pass in which every matched pixel already held the key leaves the image as read.
    if (counts.changed > 0)
        image.MarkPixelsChanged();
    return counts;
}

std::int64_t CleanFringe(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue)
{
    // No cancel flag is passed, so this overload never throws CleanCancelled.
    const CleanCounts counts = CleanFringe(
        image, FringeWindow { keyRed, keyGreen, keyBlue, deviationRed, deviationGreen, deviationBlue });
    // Unlike the window version, any matched pixel marks the image changed, even one whose value
    // did not change.
    if (counts.Matched() > 0)
        image.MarkPixelsChanged();
    return counts.Matched();
}
