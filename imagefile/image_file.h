#pragma once

#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/file_replace.h"
#include "fileio/format_error.h"
#include "fileio/read_limits.h"
#include "imagefile/bmp_picture.h"
#include "imagefile/picture_mask.h"
#include "imagefile/picture_types.h"
#include "imagefile/png_picture.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The one way the programs read and write pictures: a picture file of any format the program
// knows, recognised by its content, whatever its name. Each format is a picture class of its
// own (bmp_picture.h, png_picture.h) that keeps what writing the file back in its own format
// needs; this type recognises the format and hands every question to the picture's class.
// Everything the programs do with a picture goes through here.
//
// Failures: the file layer's FileError for the file itself, ImageFormatError for its content.

class ImageFile {
public:
    // An empty BMP picture: no pixels, nothing to write.
    ImageFile() = default;
    explicit ImageFile(BmpPicture picture);
    explicit ImageFile(PngPicture picture);

    // Reads a regular file. Throws FileError and ImageFormatError.
    static ImageFile Read(
        const std::string& path, const ReadLimits& limits = {}, KeepOriginal keep = KeepOriginal::No);
    // The same from a file open already; `name` labels failures.
    static ImageFile Read(FileReader& reader, const std::string& name, const ReadLimits& limits = {},
        KeepOriginal keep = KeepOriginal::No);
    // The same from bytes in memory; `name` labels failures.
    static ImageFile Decode(std::span<const std::uint8_t> bytes, const std::string& name,
        const ReadLimits& limits = {}, KeepOriginal keep = KeepOriginal::No);
    // The headers only: a few kilobytes are read, whatever the file claims, and checked as a read
    // would check them against `limits`, save what only the pixels can show.
    static ImageHeader ReadHeader(const std::string& path, const ReadLimits& limits = {});
    static ImageHeader ReadHeader(
        std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
    // Which format bytes starting so are read as: Unknown for neither.
    static ImageFormat RecogniseFormat(std::span<const std::uint8_t> head);
    // Whether the file at `path` is a mask picture that EncodeMask wrote (its text chunk says
    // so), which a new mask may replace. Throws FileError when it cannot be read.
    static bool IsMaskFile(const std::string& path) { return IsOwnPicture(path, OwnPicture::Mask); }
    // The same for any picture of this program's own (a mask, a fringe preview).
    static bool IsOwnPicture(const std::string& path, OwnPicture kind);

    ImageFormat Format() const;
    ImageDescription Describe() const;
    int Width() const;
    int Height() const;
    bool IsEmpty() const { return Width() == 0 || Height() == 0; }

    // The colour of a pixel as the cleaning compares it: 8 bits per channel, alpha left out.
    TColor ColorAt(int x, int y) const;
    // The same for the whole row y into out[0 .. Width()).
    void ReadRow(int y, TColor* out) const;
    // The whole picture in those colours, as a true-colour image.
    PixelImage Colors() const;
    // The same into `colors`, a true-colour image of the picture's size (say, last Colors()).
    void CopyColorsTo(PixelImage& colors) const;
    // The colours an indexed picture's pixels can hold, else empty.
    std::vector<TColor> Palette() const;

    // Cleans by `rule`; throws CleanCancelled when `cancel` is set, and OutOfResources when the
    // joined rule's work space cannot be had.
    ImageCleanResult Clean(
        const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel = nullptr);
    // Whether some pixel's stored value changed since the read.
    bool Changed() const;

    // The mask picture: the picture with every pixel whose colour is exactly `key` black, as an
    // 8-bit RGB PNG file that says in a text chunk that this program made it.
    std::vector<std::uint8_t> EncodeMask(TColor key) const;
    // The fringe preview of the picture as it is, before a cleaning by `window` (picture_mask.h).
    std::vector<std::uint8_t> EncodePreview(const FringeWindow& window) const;
    // What that preview marks, and in which colour, without making it.
    PreviewSurvey SurveyPreview(const FringeWindow& window) const;
    // The picture's colours with their counts, from which SurveyPreview can answer for any
    // window, or none when it has more than `limit` colours (picture_mask.h).
    std::optional<std::vector<ColorCount>> CountColors(std::size_t limit) const;

    // The file in the format read: the bytes as read when nothing changed and they were kept.
    EncodedImage Encode(AfterWrite after = AfterWrite::KeepUsable);
    // The file as a PNG whose pixels of colour `key` are fully transparent and every other pixel
    // as it was: a PNG in the smallest form of its own type, any other picture as the smallest PNG
    // that holds it exactly (see each picture class). Throws TransparencyTaken.
    TransparentFile EncodeTransparent(TColor key, AfterWrite after = AfterWrite::KeepUsable);
    // After a write with AfterWrite::Later: makes the picture usable again, so that the work
    // can come once the written file has been handed on. The colours of a picture not made
    // usable again are not its own.
    void MakeUsable();
    // Writes the file through the file layer's one replace routine.
    void Write(const std::string& path, const ReplaceOptions& options = {},
        AfterWrite after = AfterWrite::KeepUsable);
    // The BMP picture, or null for another format.
    PixelImage* Bitmap();
    const PixelImage* Bitmap() const;

    template<class Visitor> decltype(auto) Visit(Visitor&& visitor) { return std::visit(visitor, m_picture); }
    template<class Visitor> decltype(auto) Visit(Visitor&& visitor) const
    {
        return std::visit(visitor, m_picture);
    }

    // A picture of each format, in one of these classes.
    using Picture = std::variant<BmpPicture, PngPicture>;

private:
    Picture m_picture;
};
