#pragma once

#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/format_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// What every picture class answers in: the words the programs use for any picture, whatever its
// format.

// Whether a read keeps the file's bytes besides its pixels, so that a picture in which nothing
// changes is written back byte for byte (a PNG always keeps them).
enum class KeepOriginal : std::uint8_t { No, Yes };

// What the report and the windows say of a picture.
struct ImageDescription {
    ImageFormat format = ImageFormat::Bmp;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // as stored in the file
    // "48x40 8-bit RLE8", "48x40 8-bit indexed PNG", "empty".
    std::string text;
};

// What a program does with a picture it reads, for the memory that takes.
struct WorkPlan {
    CleaningRule rule = CleaningRule::Window;
    KeepOriginal keep = KeepOriginal::No;
    bool mask = false; // its mask picture is made
    bool write = false; // it is written
};

// What a read of a file will hold, from its headers alone.
struct ImageHeader {
    ImageDescription description;
    std::int64_t storeBytes = 0; // the pixels
    std::int64_t heldFileBytes = 0; // the file's bytes held besides
    std::int64_t fileBytes = 0; // the file's size
    std::int64_t maskStoreBytes = 0; // the rows of its mask picture
    bool compressed = false; // a compressed bitmap, which keeps its file's bytes itself

    // What the format adds to the work, as its picture class reads it from the headers.
    // The bytes a read that keeps the file as read holds besides the pixels and heldFileBytes.
    std::int64_t keptBesideRows = 0;
    // What new data made from the rows compresses to, against the rows: how well the file
    // itself is compressed where it is, else a sprite sheet's quarter at least.
    double compression = 0.25;
    // Held for a while during the read besides the pixels (image data joined before unpacking).
    std::int64_t readStageBytes = 0;
    // A write makes new compressed data from the rows, rather than handing the rows on.
    bool writeCompresses = false;

    // The most memory the picture takes at once while `plan` is carried out: the pixels and
    // what is held with them, and the largest of the stages that come one after the other
    // (the joined rule's work space, the mask picture, the new file), each counted with what
    // it compresses to.
    std::int64_t WorkBytes(const WorkPlan& plan) const;
};

// What a cleaning did.
struct ImageCleanResult {
    CleanCounts counts;
    // Indexed pictures whose palette has no entry for the key: the entry the in-window pixels
    // were given instead, and its colour.
    std::optional<int> nearestEntry;
    TColor nearestColor = kBlack;
    // Replaced pixels whose visible transparency changed (PNG files with tRNS).
    std::int64_t transparencyChanged = 0;
};

// What becomes of the picture after it was written.
enum class AfterWrite : std::uint8_t {
    KeepUsable, // it can be cleaned and written again
    // The write spends no work to keep it usable: the next Clean, Encode or MakeUsable does
    // that work, and a picture not used again never pays for it.
    Later,
};

// A written file in pieces that point into the picture and into `owned`; write them one after
// the other. Valid while the picture is neither changed nor destroyed.
struct EncodedImage {
    std::vector<std::span<const std::uint8_t>> parts;
    std::vector<std::uint8_t> ownedHead;
    std::vector<std::uint8_t> ownedBody;
    PixelStore ownedData;
    std::int64_t Size() const;
    std::vector<std::uint8_t> Joined() const;
};

// A picture written with its key colour as full transparency (the batch tool's --transparent):
// always a PNG file, whatever the picture's own format.
struct TransparentFile {
    EncodedImage encoded;
    bool asRead = false; // the bytes are the file as read: its key was transparent already
};
// The format of every TransparentFile, as the programs name its files.
inline constexpr ImageFormat kTransparentFileFormat = ImageFormat::Png;

// A picture whose key cannot be made transparent in its own PNG type: the type declares one
// transparent colour, and the file names another already, which some pixels have.
class TransparencyTaken : public std::runtime_error {
public:
    TransparencyTaken(const std::string& message, TColor key)
        : std::runtime_error(message)
        , m_key(key)
    { }
    // The key that was to be made transparent.
    TColor Key() const { return m_key; }

private:
    TColor m_key;
};

// The colours of every row of a picture of any class (one with Width, Height and ReadRow), into
// a true-colour image of its size.
template<class Picture> void CopyColors(const Picture& picture, PixelImage& colors)
{
    if (colors.Width() != picture.Width() || colors.Height() != picture.Height()
        || colors.Format() != PixelFormat::TrueColor())
        throw std::invalid_argument("the colours of a picture go into a true-colour image of its size");
    for (int y = 0; y < picture.Height(); ++y)
        picture.ReadRow(y, reinterpret_cast<TColor*>(colors.StorageRowData(colors.StorageRow(y))));
    colors.MarkPixelsChanged();
}

template<class Picture> PixelImage ColorsOf(const Picture& picture)
{
    PixelImage colors = PixelImage::Create(picture.Width(), picture.Height(), PixelFormat::TrueColor());
    CopyColors(picture, colors);
    return colors;
}
