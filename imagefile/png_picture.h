#pragma once

#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/file_read.h"
#include "fileio/read_limits.h"
#include "imagefile/picture_mask.h"
#include "imagefile/picture_types.h"
#include "pngfile/png_file.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A PNG picture: its chunks and unfiltered rows (the file's bytes are always kept).
class PngPicture {
public:
    static constexpr ImageFormat kFormat = ImageFormat::Png;

    // Whether a file starting with `head` is read as a PNG: its signature, or a damaged one (a
    // transfer that rewrote its line ends), which the read then names.
    static bool Recognises(std::span<const std::uint8_t> head);

    // Reads the file open in `file`, or held in `bytes`; `name` labels failures. The file's
    // bytes are always kept.
    static PngPicture Read(
        FileReader& file, const std::string& name, const ReadLimits& limits, KeepOriginal keep);
    static PngPicture Decode(std::span<const std::uint8_t> bytes, const std::string& name,
        const ReadLimits& limits, KeepOriginal keep);
    static ImageHeader ReadHeader(FileReader& file, const std::string& name, const ReadLimits& limits);
    static ImageHeader ReadHeader(
        std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits);
    // A new file of a true-colour image's colours: 8-bit RGB.
    static std::vector<std::uint8_t> NewFile(const PixelImage& colors);

    PngPicture() = default;
    explicit PngPicture(PngImage png);

    ImageDescription Describe() const;
    int Width() const { return m_png.samples.width; }
    int Height() const { return m_png.samples.height; }
    TColor ColorAt(int x, int y) const;
    void ReadRow(int y, TColor* out) const;
    std::vector<TColor> Palette() const;

    ImageCleanResult Clean(const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel);
    bool Changed() const { return m_changed; }

    // Palette indices and greys of up to 8 bits keep their samples, deeper greys become 8-bit
    // grey, anything else RGB.
    MaskShape ShapeOfMask() const;
    void ReadMaskSamples(int y, std::uint8_t* out) const;

    EncodedImage Encode(AfterWrite after);
    // The file with the pixels of colour `key` fully transparent, in the smallest form of its own
    // type: indexed and grey or RGB pictures declare it in tRNS, pictures with alpha get alpha 0
    // at those pixels. Throws TransparencyTaken.
    TransparentFile EncodeTransparent(TColor key, AfterWrite after);
    void MakeUsable();

    PixelImage* Bitmap() { return nullptr; }
    const PixelImage* Bitmap() const { return nullptr; }

private:
    // The tRNS data that makes `key` transparent, or nothing when the file's own already does
    // (or no pixel can hold the key). Pictures with alpha: sets it at the key's pixels.
    std::optional<std::vector<std::uint8_t>> TransparencyFor(TColor key);

    PngImage m_png;
    bool m_changed = false; // some pixel's stored value changed since the read
    bool m_rowsFiltered = false; // left filtered by a write (AfterWrite::Later)
};
