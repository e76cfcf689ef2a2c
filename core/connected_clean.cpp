/*
 * Runs the joined cleaning on a PixelImage by wrapping it in a view that the shared fill reads and
 * writes. The window overload returns zero counts for an empty image or a window that admits no
 * colour. The six-number overload builds the window, runs without cancellation and marks the image
 * changed when any pixel matched.
 */
#include "core/connected_clean.h"

#include "core/clean_fringe.h"
#include "core/connected_fill.h"

#include <algorithm>
#include <bit>
#include <new>
#include <string>
#include <vector>

CleanCancelled::CleanCancelled()
    : std::runtime_error("Cleaning cancelled")
{ }

namespace {

// The fill's view of a PixelImage: stored values compared and written as the plain cleaning
// does.
class ImagePicture {
public:
    // The key is encoded once, so a pixel holding its stored value counts as a key pixel even when
    // a reduced format decodes that value to another colour.
    ImagePicture(PixelImage& image, TColor key)
        : m_image(image)
        , m_value(image.EncodeColor(key))
    { }
    int Width() const { return m_image.Width(); }
    int Height() const { return m_image.Height(); }
    void ReadRow(int y, TColor* out) const { m_image.ReadRow(y, out); }
    bool HoldsReplacement(int x, int y) const { return m_image.GetEncodedPixel(x, y) == m_value; }
    void Snap(int x, int y, CleanCounts& counts) { SnapPixel(m_image, x, y, m_value, counts); }

private:
    PixelImage& m_image;
    std::uint32_t m_value;
};

} // namespace

CleanCounts CleanFringeConnected(
    PixelImage& image, const FringeWindow& window, const std::atomic<bool>* cancel)
{
    if (window.MatchesNothing() || image.IsEmpty())
        return {};
    ImagePicture picture(image, window.Key());
    return connected_fill::CleanJoined(picture, window, cancel);
}

std::int64_t CleanFringeConnected(PixelImage& image, int keyRed, int keyGreen, int keyBlue, int deviationRed,
    int deviationGreen, int deviationBlue)
{
    const CleanCounts counts = CleanFringeConnected(
        image, FringeWindow { keyRed, keyGreen, keyBlue, deviationRed, deviationGreen, deviationBlue });
    if (counts.Matched() > 0)
        image.MarkPixelsChanged();
    return counts.Matched();
}
