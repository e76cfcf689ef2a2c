#pragma once

#include "bmpfile/bmp_file.h"
#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/file_read.h"
#include "fileio/file_replace.h"
#include "fileio/read_limits.h"
#include "imagefile/picture_mask.h"
#include "imagefile/picture_types.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A BMP picture: its pixels in the file's own pixel format, with the record of its headers.
class BmpPicture {
public:
    static constexpr ImageFormat kFormat = ImageFormat::Bmp;

    // Whether a file starting with `head` is read as a bitmap: "BM", or too short to tell (an
    // empty file is an empty bitmap, one of a byte a bitmap cut off).
    static bool Recognises(std::span<const std::uint8_t> head);

    // Reads the file open in `file`, or held in `bytes`; `name` labels failures. With `keep`,
    // the bytes around the rows are kept too, so that the file is written back as read while
    // no pixel changes.
    static BmpPicture Read(
        FileReader& file, const std::string& name, const ReadLimits& limits, KeepOriginal keep);
    static BmpPicture Decode(std::span<const std::uint8_t> bytes, const std::string& name,
        const ReadLimits& limits, KeepOriginal keep);
    static ImageHeader ReadHeader(FileReader& file, const std::string& name, const ReadLimits& limits);
    static ImageHeader ReadHeader(
        std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits);
    // A new file of a true-colour image's colours: 24 bits, bottom-up.
    static std::vector<std::uint8_t> NewFile(const PixelImage& colors);

    BmpPicture() = default;
    // A picture of `image`; with `kept`, one read from a file whose bytes before and after its
    // rows are `before` and `after`.
    BmpPicture(PixelImage image, std::vector<std::uint8_t> before = {}, std::vector<std::uint8_t> after = {},
        bool kept = false);

    ImageDescription Describe() const;
    int Width() const { return m_image.Width(); }
    int Height() const { return m_image.Height(); }
    TColor ColorAt(int x, int y) const { return m_image.GetPixel(x, y); }
    void ReadRow(int y, TColor* out) const { m_image.ReadRow(y, out); }
    std::vector<TColor> Palette() const;

    ImageCleanResult Clean(const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel);
    bool Changed() const { return m_image.PixelsChanged(); }

    // An indexed bitmap's mask keeps its indices; any other is RGB.
    MaskShape ShapeOfMask() const;
    void ReadMaskSamples(int y, std::uint8_t* out) const;

    EncodedImage Encode(AfterWrite after);
    // The smallest PNG that holds the pixels exactly, with the pixels of colour `key` fully
    // transparent: indexed, with the bitmap's palette, for up to 8 bits per pixel (tRNS 0 for
    // every entry of the key's colour), 8-bit RGBA for pixels with an alpha mask (their alpha
    // kept, 0 at the key), else 8-bit RGB with the key in tRNS.
    TransparentFile EncodeTransparent(TColor key, AfterWrite after) const;
    void MakeUsable() { }

    PixelImage* Bitmap() { return &m_image; }
    const PixelImage* Bitmap() const { return &m_image; }

private:
    PixelImage m_image;
    // When the read was asked to keep the file as read: the bytes before its rows and after
    // them, which with the rows themselves (the pixel store, as long as the file held them) are
    // written back while no pixel has changed. A compressed file keeps its bytes itself.
    std::vector<std::uint8_t> m_before;
    std::vector<std::uint8_t> m_after;
    bool m_kept = false;
};
