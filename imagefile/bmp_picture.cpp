/*
 * Wraps a decoded bitmap for the picture layer. Read and Decode decode it through the bitmap
 * reader and, when asked, Kept copies the file's bytes before and after the pixel rows, so that
 * Encode can write back those two pieces and the pixel store unchanged while no pixel has changed.
 * ReadHeader turns the reader's header record into the shared ImageHeader without decoding any
 * pixels. Cleaning, palette and mask queries all work on the one PixelImage held, in the file's
 * own pixel format. EncodeTransparent picks among indexed, RGBA and RGB PNG forms, using
 * IndexedFormOf and MaskedChannel to get indices and alpha.
 */
#include "imagefile/bmp_picture.h"

#include "core/clean_fringe.h"
#include "core/connected_clean.h"
#include "core/sample_image.h"
#include "pngfile/png_file.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace {

// Builds the short text of a description from the header record; for example 32 by 16 at 8 bits
// with RLE8 gives "32x16 8-bit RLE8", and a core header adds " core header". A zero width or
// height gives "empty" whatever else the header says.
std::string DescribeBmp(const BmpHeaderInfo& info)
{
    if (info.width == 0 || info.height == 0)
        return "empty";
    std::string text = std::to_string(info.width) + "x" + std::to_string(info.height) + " "
        + std::to_string(info.bitsPerPixel) + "-bit";
    switch (info.compression) {
    case BmpCompression::None:
        break;
    case BmpCompression::Rle8:
        text += " RLE8";
        break;
    case BmpCompression::Rle4:
        text += " RLE4";
        break;
    case BmpCompression::BitFields:
        text += " bit fields";
        break;
    }
    if (info.headerKind == BmpHeaderKind::Core)
        text += " core header";
    return text;
}

ImageDescription DescriptionOf(const BmpHeaderInfo& info)
{
    return { ImageFormat::Bmp, info.width, info.height, info.bitsPerPixel, DescribeBmp(info) };
}

// Copies the sizes the bitmap reader measured into an ImageHeader; fileBytes is the whole file's
// length, which the reader's record does not carry.
ImageHeader HeaderOf(const BmpHeaderInfo& info, std::int64_t fileBytes)
{
    ImageHeader header;
    header.description = DescriptionOf(info);
    header.storeBytes = info.storeBytes;
    header.heldFileBytes = info.keptBytes;
    header.fileBytes = fileBytes;
    // Only the run-length encodings count as compressed; bit fields still store plain rows.
    header.compressed = info.compression == BmpCompression::Rle8 || info.compression == BmpCompression::Rle4;
    // An uncompressed bitmap of up to 8 bits is indexed, and its mask keeps samples of the same
    // depth; run-length and deeper bitmaps get an 8-bit RGB mask. So an RLE4 bitmap, though 4 bits
    // per pixel, is not counted as indexed here.
    const bool indexed = info.bitsPerPixel <= 8 && !header.compressed;
    header.maskStoreBytes = MaskStoreBytes(info.width, info.height,
        indexed ? MaskStorage::SameSamples : MaskStorage::Rgb8, indexed ? info.bitsPerPixel : 8);
    // Kept as read: the bytes around the rows (a compressed bitmap keeps its bytes already).
    header.keptBesideRows = header.compressed ? 0 : std::max<std::int64_t>(0, fileBytes - info.storeBytes);
    // A bitmap says nothing of how well its rows compress: sprite sheets compress four times at
    // least (the default).
    return header;
}

// Rebuilds a header record from a picture already held, for Describe: the size comes from the
// image, and the bit depth from its pixel format unless the bitmap record the reader attached
// gives the file's own depth, compression and header kind.
BmpHeaderInfo HeaderInfoOf(const PixelImage& image)
{
    BmpHeaderInfo info;
    info.width = image.Width();
    info.height = image.Height();
    info.bitsPerPixel = image.Format().bitsPerPixel;
    if (const BmpFormat* format = BmpFormatOf(image)) {
        info.bitsPerPixel = format->bitsPerPixel;
        info.compression = format->compression;
        info.headerKind = format->headerKind;
    }
    return info;
}

// The picture of a bitmap read, with the bytes of its file around its rows when asked to keep
// them, read by `read(offset, count)`. A compressed file keeps its bytes itself.
template<class Read>
BmpPicture Kept(
    PixelImage image, const std::string& name, const ReadLimits& limits, KeepOriginal keep, Read read)
{
    const BmpFormat* format = BmpFormatOf(image);
    if (keep == KeepOriginal::No)
        return BmpPicture(std::move(image));
    // Nothing to copy: an image without a bitmap record has no rows to locate in a file, and a
    // compressed one holds its bytes in the record already. Both are still marked kept; Encode
    // checks the record again before writing anything as read.
    if (format == nullptr || !format->keptFileBytes.empty())
        return BmpPicture(std::move(image), {}, {}, true);
    // The rows end at the store's end or the file's end, whichever comes first, so a file cut
    // short inside its rows has no bytes after them. With rows at 54 and a 900-byte store, a
    // 1000-byte file gives 954 and 46 bytes after; a 500-byte file gives 500 and none after.
    const std::uint64_t rowsEnd = std::min(format->fileBytes, format->rowsOffset + image.StoreBytes().size());
    // Checks the total of both pieces against the limits before reading anything: in the 1000-byte
    // example, 54 before plus 46 after, 100 bytes.
    limits.CheckFileBytes(
        name, ImageFormat::Bmp, static_cast<std::int64_t>(format->rowsOffset + format->fileBytes - rowsEnd));
    // The caller's read function decides where the bytes come from, an open file or a span in
    // memory.
    std::vector<std::uint8_t> before = read(0, format->rowsOffset);
    std::vector<std::uint8_t> after = read(rowsEnd, format->fileBytes - rowsEnd);
    return BmpPicture(std::move(image), std::move(before), std::move(after), true);
}

} // namespace

bool BmpPicture::Recognises(std::span<const std::uint8_t> head)
{
    return head.size() < 2 || (head[0] == 'B' && head[1] == 'M');
}

BmpPicture BmpPicture::Read(
    FileReader& file, const std::string& name, const ReadLimits& limits, KeepOriginal keep)
{
    // The same open file gives the rows and the bytes around them.
    return Kept(
        ReadBmpFile(file, name, limits), name, limits, keep, [&](std::uint64_t offset, std::uint64_t count) {
            // Sizes the buffer to the count asked, then trims it to what ReadAt returned, so a
            // short read gives a shorter piece.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
            bytes.resize(file.ReadAt(offset, bytes));
            return bytes;
        });
}

BmpPicture BmpPicture::Decode(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits, KeepOriginal keep)
{
    return Kept(
        DecodeBmp(bytes, name, limits), name, limits, keep, [&](std::uint64_t offset, std::uint64_t count) {
            // Copies the piece out of the caller's span, so the kept pieces are the picture's own
            // vectors.
            const auto piece
                = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
            return std::vector<std::uint8_t>(piece.begin(), piece.end());
        });
}

// Reads only the headers; the reader's size of the whole file becomes fileBytes, from which
// HeaderOf finds the bytes beside the rows.
ImageHeader BmpPicture::ReadHeader(FileReader& file, const std::string& name, const ReadLimits& limits)
{
    return HeaderOf(ReadBmpHeader(file, name, limits), static_cast<std::int64_t>(file.Size()));
}

ImageHeader BmpPicture::ReadHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    return HeaderOf(ReadBmpHeader(bytes, name, limits), static_cast<std::int64_t>(bytes.size()));
}

std::vector<std::uint8_t> BmpPicture::NewFile(const PixelImage& colors)
{
    return EncodeBmp(colors);
}

BmpPicture::BmpPicture(
    PixelImage image, std::vector<std::uint8_t> before, std::vector<std::uint8_t> after, bool kept)
    : m_image(std::move(image))
    , m_before(std::move(before))
    , m_after(std::move(after))
    , m_kept(kept)
{ }

ImageDescription BmpPicture::Describe() const
{
    return DescriptionOf(HeaderInfoOf(m_image));
}

// Only an indexed pixel format has a palette; any other encoding gives an empty list.
std::vector<TColor> BmpPicture::Palette() const
{
    const PixelFormat& format = m_image.Format();
    return format.encoding == PixelEncoding::Indexed ? format.palette : std::vector<TColor> {};
}

// Cleans the image in place by the chosen rule, then reports where the key falls in an indexed
// palette that lacks it.
ImageCleanResult BmpPicture::Clean(
    const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel)
{
    ImageCleanResult result;
    const TColor key = window.Key();
    result.counts = rule == CleaningRule::Connected ? CleanFringeConnected(m_image, window, cancel)
                                                    : CleanFringe(m_image, window, cancel);
    const PixelFormat& format = m_image.Format();
    // When an indexed palette does not hold the key, the result names the index EncodeColor gives
    // the key and that entry's colour, which is not the key itself. A key found in the palette, an
    // empty palette or a true-colour image leaves both unset.
    if (format.encoding == PixelEncoding::Indexed && !format.palette.empty()
        && std::find(format.palette.begin(), format.palette.end(), key) == format.palette.end()) {
        const auto index = static_cast<int>(m_image.EncodeColor(key));
        result.nearestEntry = index;
        result.nearestColor = format.palette[static_cast<std::size_t>(index)];
    }
    return result;
}

// A picture that is not indexed gets the default shape.
MaskShape BmpPicture::ShapeOfMask() const
{
    const PixelFormat& format = m_image.Format();
    if (format.encoding != PixelEncoding::Indexed)
        return {};
    // The table has one entry for every value a sample of this depth can hold: at 4 bits with a
    // 10-entry palette, there are 16 entries, and 10 to 15 are black.
    MaskShape shape { MaskStorage::SameSamples, format.bitsPerPixel, {} };
    // What each index shows: its palette entry, black past the palette's end.
    for (std::size_t index = 0; index < (std::size_t { 1 } << shape.depth); ++index)
        shape.sampleColors.push_back(index < format.palette.size() ? format.palette[index] : kBlack);
    return shape;
}

// Packs row y's stored indices at the picture's own bit depth, matching the SameSamples shape that
// ShapeOfMask gives indexed pictures.
void BmpPicture::ReadMaskSamples(int y, std::uint8_t* out) const
{
    const int depth = m_image.Format().bitsPerPixel;
    for (int x = 0; x < m_image.Width(); ++x)
        SetSample(out, x, depth, static_cast<int>(m_image.GetEncodedPixel(x, y)));
}

EncodedImage BmpPicture::Encode(AfterWrite)
{
    EncodedImage encoded;
    const BmpFormat* format = BmpFormatOf(m_image);
    // The bytes as read are written only when no pixel changed, the read kept the bytes around the
    // rows, a bitmap record is present and the file was not compressed; every other case encodes
    // anew.
    if (!m_image.PixelsChanged() && m_kept && format != nullptr && format->keptFileBytes.empty()) {
        // The file as read: its rows are the store, as far as the file held them.
        const std::uint64_t rows = std::min<std::uint64_t>(
            m_image.StoreBytes().size(), format->fileBytes - format->rowsOffset - m_after.size());
        // The parts refer to this picture's own buffers, so the picture must outlive `encoded`.
        // With rows at 54 in a 500-byte file cut short, 446 bytes of a 900-byte store are written.
        encoded.parts = { m_before, m_image.StoreBytes().first(static_cast<std::size_t>(rows)), m_after };
        return encoded;
    }
    // When encoding anew, the head is always owned; the body is either a buffer the encoder built
    // or a span it hands back, and a tail is added only when there is one.
    EncodedBmp bmp = EncodeBmpParts(m_image);
    const bool ownBody = !bmp.ownedBody.empty();
    encoded.ownedHead = std::move(bmp.head);
    encoded.ownedBody = std::move(bmp.ownedBody);
    // The parts are spans over encoded's own vectors, so they are taken only after the vectors
    // have been moved in.
    encoded.parts.emplace_back(encoded.ownedHead);
    encoded.parts.push_back(ownBody ? std::span<const std::uint8_t>(encoded.ownedBody) : bmp.body);
    if (!bmp.tail.empty())
        encoded.parts.push_back(bmp.tail);
    return encoded;
}

namespace {

// A bitmap's pixels as the samples of an indexed PNG: its palette, and each pixel's index.
struct IndexedForm {
    std::vector<TColor> palette;
    int depth = 8;
    // Gives the sample to store for pixel (x, y); it refers to the image, so the form is usable
    // only while that image lives.
    std::function<std::uint32_t(int x, int y)> index;
};

// An indexed bitmap's own indices, with PLTE long enough for every index a pixel holds (those
// past the bitmap's palette show black, and get black entries); a run-length bitmap, held in
// true colour, takes its colour table again when every pixel's colour is in it (the first
// entry of each colour). Any other bitmap has no indexed form.
std::optional<IndexedForm> IndexedFormOf(const PixelImage& image)
{
    const PixelFormat& format = image.Format();
    if (format.encoding == PixelEncoding::Indexed) {
        // Scans every pixel for the highest index, since a pixel may hold an index past the
        // palette's end.
        std::uint32_t highest = 0;
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x)
                highest = std::max(highest, image.GetEncodedPixel(x, y));
        IndexedForm form { format.palette, format.bitsPerPixel,
            [&image](int x, int y) { return image.GetEncodedPixel(x, y); } };
        // The palette grows with black entries to cover that index and never has fewer than one
        // entry: 3 entries with a highest index of 5 give 6, the last three black.
        form.palette.resize(
            std::max<std::size_t>({ form.palette.size(), std::size_t { highest } + 1, 1 }), kBlack);
        return form;
    }
    // A run-length bitmap is held in true colour, so its indices are recovered from its colour
    // table; anything else without such a table has no indexed form.
    const BmpFormat* bmp = BmpFormatOf(image);
    if (bmp == nullptr
        || (bmp->compression != BmpCompression::Rle8 && bmp->compression != BmpCompression::Rle4)
        || bmp->colorTable.empty())
        return std::nullopt;
    IndexedForm form;
    form.depth = bmp->bitsPerPixel;
    // The map is shared so that the copyable index function can hold it by value.
    auto entries = std::make_shared<std::unordered_map<TColor, std::uint32_t>>();
    // Table entries are stored blue, green, red, reserved; emplace keeps the first index of a
    // repeated colour, so later duplicates stay in the palette but no pixel maps to them.
    for (const auto& [blue, green, red, reserved] : bmp->colorTable) {
        const TColor color = ComposeColor(red, green, blue);
        entries->emplace(color, static_cast<std::uint32_t>(form.palette.size()));
        form.palette.push_back(color);
    }
    // Every pixel's colour must be in the table; a single colour outside it gives up the indexed
    // form.
    std::vector<TColor> row(static_cast<std::size_t>(image.Width()));
    for (int y = 0; y < image.Height(); ++y) {
        image.ReadRow(y, row.data());
        for (const TColor color : row)
            if (!entries->contains(color))
                return std::nullopt;
    }
    // The at call finds every colour here, since each was checked above, as long as the image is
    // not changed before the row function runs.
    form.index = [&image, entries](int x, int y) { return entries->at(image.GetPixel(x, y)); };
    return form;
}

// The stored bits of pixel (x, y) under `mask`, widened to 8 bits.
int MaskedChannel(const PixelImage& image, int x, int y, std::uint32_t mask)
{
    // Reads the pixel's stored bytes into one word, the first byte lowest, then shifts the masked
    // bits down to bit 0 and widens them from their bit count. For a 32-bit pixel and mask
    // 0xFF000000 that is the top byte, shifted by 24, 8 bits wide. `mask` must have a set bit for
    // the shift by countr_zero.
    const int bytes = image.Format().bitsPerPixel / 8;
    const std::uint8_t* pixel
        = image.StorageRowData(image.StorageRow(y)) + static_cast<std::ptrdiff_t>(x) * bytes;
    std::uint32_t word = 0;
    for (int i = bytes - 1; i >= 0; --i)
        word = (word << 8) | pixel[i];
    return WidenChannel((word & mask) >> std::countr_zero(mask), std::popcount(mask));
}

} // namespace

// Chooses one of three PNG forms and supplies a row function that writes each row's samples for
// EncodeNewPng. The row functions share the `colors` buffer and refer to locals, so the PNG is
// fully encoded before this function returns.
TransparentFile BmpPicture::EncodeTransparent(TColor key, AfterWrite) const
{
    PngHeader header;
    header.width = Width();
    header.height = Height();
    header.bitDepth = 8;
    std::vector<TColor> palette;
    std::vector<std::uint8_t> transparency;
    std::function<void(int, std::uint8_t*)> row;
    std::vector<TColor> colors(static_cast<std::size_t>(Width()));
    const BmpFormat* bmp = BmpFormatOf(m_image);
    // A mask of 0 means no alpha and keeps the RGBA form out.
    const std::uint32_t alphaMask = bmp != nullptr ? AlphaMaskOf(*bmp) : 0;
    auto rgb = [](TColor color, std::uint8_t*& out) {
        *out++ = static_cast<std::uint8_t>(RedOf(color));
        *out++ = static_cast<std::uint8_t>(GreenOf(color));
        *out++ = static_cast<std::uint8_t>(BlueOf(color));
    };
    // The indexed form is tried first, so an indexed or run-length bitmap is written indexed even
    // if its record has an alpha mask.
    if (std::optional<IndexedForm> indexed = IndexedFormOf(m_image)) {
        header.colorType = PngColorType::Indexed;
        header.bitDepth = indexed->depth;
        palette = indexed->palette;
        // Every entry of the key's colour: a pixel of any of them shows the key.
        for (std::size_t index = 0; index < palette.size(); ++index) {
            if (palette[index] != key)
                continue;
            // tRNS runs only as far as the last entry of the key's colour, with every earlier
            // entry opaque: the key at entries 2 and 5 gives 255, 255, 0, 255, 255, 0. With no
            // such entry it stays empty.
            transparency.resize(index + 1, 255);
            transparency[index] = 0;
        }
        // The form moves into the row function, which keeps the index function and its shared
        // colour map alive.
        row = [this, form = std::move(*indexed)](int y, std::uint8_t* out) {
            for (int x = 0; x < Width(); ++x)
                SetSample(out, x, form.depth, static_cast<int>(form.index(x, y)));
        };
    } else if (alphaMask != 0) {
        // Pixels with an alpha of their own keep it: 8-bit RGBA, alpha 0 at the key.
        header.colorType = PngColorType::Rgba;
        // Each pixel takes four bytes: its colour, then 0 for the key, or else its own alpha bits
        // widened to 8.
        row = [this, &colors, &rgb, key, alphaMask](int y, std::uint8_t* out) {
            ReadRow(y, colors.data());
            for (int x = 0; x < Width(); ++x) {
                const TColor color = colors[static_cast<std::size_t>(x)];
                rgb(color, out);
                *out++
                    = color == key ? 0 : static_cast<std::uint8_t>(MaskedChannel(m_image, x, y, alphaMask));
            }
        };
    } else {
        header.colorType = PngColorType::Rgb;
        // An RGB tRNS holds one 16-bit value per channel, high byte first; at bit depth 8 each
        // high byte is 0.
        transparency = { 0, static_cast<std::uint8_t>(RedOf(key)), 0, static_cast<std::uint8_t>(GreenOf(key)),
            0, static_cast<std::uint8_t>(BlueOf(key)) };
        row = [this, &colors, &rgb](int y, std::uint8_t* out) {
            ReadRow(y, colors.data());
            for (const TColor color : colors)
                rgb(color, out);
        };
    }
    TransparentFile result;
    // The whole PNG is built into the owned head, which is the only part.
    result.encoded.ownedHead = EncodeNewPng(header, palette, row, {}, transparency);
    result.encoded.parts.emplace_back(result.encoded.ownedHead);
    return result;
}
