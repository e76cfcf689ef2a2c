#include "imagefile/image_file.h"

#include "core/clean_fringe.h"
#include "core/clean_samples.h"
#include "core/connected_clean.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The first bytes of a file, enough to tell its format.
std::array<std::uint8_t, kPngSignature.size()> Head(FileReader& reader, std::size_t& count)
{
    std::array<std::uint8_t, kPngSignature.size()> head {};
    count = reader.ReadAt(0, head);
    return head;
}

[[noreturn]] void NotAPicture(const std::string& name, std::span<const std::uint8_t> head)
{
    FaultFacts facts;
    const std::size_t count = std::min<std::size_t>(head.size(), 4);
    for (std::size_t i = 0; i < count; ++i)
        facts.value = (facts.value << 8) | head[i];
    facts.other = static_cast<std::int64_t>(count);
    throw ImageFormatError(name, ImageFormat::Unknown, ImageFault::NotAPicture, facts);
}

std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string DescribeBmp(const BmpHeaderInfo& info)
{
    if (info.width == 0 || info.height == 0)
        return "empty";
    std::string text = SizeText(info.width, info.height) + " " + std::to_string(info.bitsPerPixel) + "-bit";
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

std::string DescribePng(const PngHeader& header)
{
    static const char* const kKinds[] = { "grey", "", "RGB", "indexed", "grey+alpha", "", "RGBA" };
    return SizeText(header.width, header.height) + " " + std::to_string(header.bitDepth) + "-bit "
        + kKinds[static_cast<int>(header.colorType)] + " PNG" + (header.interlaced ? " interlaced" : "");
}

// The rows of the mask picture EncodeMask makes for a picture stored so, filter bytes included.
std::int64_t MaskStoreBytes(
    std::int64_t width, std::int64_t height, int sampleBits, bool keepsSamples, bool grey8)
{
    const std::int64_t rowBytes = keepsSamples ? (width * sampleBits + 7) / 8 : grey8 ? width : 3 * width;
    return height * (rowBytes + 1);
}

ImageDescription DescriptionOf(const BmpHeaderInfo& info)
{
    return { ImageFormat::Bmp, info.width, info.height, info.bitsPerPixel, DescribeBmp(info) };
}

ImageDescription DescriptionOf(const PngHeader& header)
{
    return { ImageFormat::Png, header.width, header.height, header.BitsPerPixel(), DescribePng(header) };
}

ImageHeader HeaderOf(const PngHeaderInfo& info)
{
    ImageHeader header;
    const PngHeader& png = info.header;
    header.description = DescriptionOf(png);
    header.storeBytes = info.storeBytes;
    header.heldFileBytes = info.fileBytes;
    header.fileBytes = info.fileBytes;
    const bool keepsSamples = (png.colorType == PngColorType::Indexed || png.colorType == PngColorType::Grey)
        && png.bitDepth <= 8;
    const bool grey8 = png.colorType == PngColorType::Grey || png.colorType == PngColorType::GreyAlpha;
    header.maskStoreBytes = MaskStoreBytes(png.width, png.height, png.bitDepth, keepsSamples, grey8);
    return header;
}

ImageHeader HeaderOf(const BmpHeaderInfo& info, std::int64_t fileBytes)
{
    ImageHeader header;
    header.description = DescriptionOf(info);
    header.storeBytes = info.storeBytes;
    header.heldFileBytes = info.keptBytes;
    header.fileBytes = fileBytes;
    header.compressed = info.compression == BmpCompression::Rle8 || info.compression == BmpCompression::Rle4;
    const bool indexed = info.bitsPerPixel <= 8 && !header.compressed;
    header.maskStoreBytes = MaskStoreBytes(info.width, info.height, info.bitsPerPixel, indexed, false);
    return header;
}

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

// The bytes of a bitmap's file around its rows, read by `read(offset, count)`, kept so that the
// file is written back as read while no pixel changes. A compressed file keeps its bytes itself.
template<class Read>
BmpPicture KeepingAroundRows(PixelImage image, const std::string& name, const ReadLimits& limits, Read read)
{
    BmpPicture picture { std::move(image), {}, {}, true };
    const BmpFormat* format = BmpFormatOf(picture.image);
    if (format == nullptr || !format->keptFileBytes.empty())
        return picture;
    const std::uint64_t rowsEnd
        = std::min(format->fileBytes, format->rowsOffset + picture.image.StoreBytes().size());
    limits.CheckFileBytes(
        name, ImageFormat::Bmp, static_cast<std::int64_t>(format->rowsOffset + format->fileBytes - rowsEnd));
    picture.before = read(0, format->rowsOffset);
    picture.after = read(rowsEnd, format->fileBytes - rowsEnd);
    return picture;
}

} // namespace

std::int64_t EncodedImage::Size() const
{
    std::int64_t size = 0;
    for (const auto& part : parts)
        size += static_cast<std::int64_t>(part.size());
    return size;
}

std::vector<std::uint8_t> EncodedImage::Joined() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(Size()));
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

std::int64_t ImageHeader::WorkBytes(const WorkPlan& plan) const
{
    const std::int64_t width = description.width;
    const std::int64_t height = description.height;
    if (width == 0 || height == 0)
        return fileBytes;
    std::int64_t held = storeBytes + heldFileBytes;
    // A bitmap kept as read: the bytes around its rows (a compressed one keeps its bytes already).
    if (plan.keep == KeepOriginal::Yes && description.format == ImageFormat::Bmp && !compressed)
        held += std::max<std::int64_t>(0, fileBytes - storeBytes);
    // How far the file's own data is compressed: what a new file or a mask compresses to. A
    // bitmap says nothing of it: sprite sheets compress four times at least.
    const double ratio = description.format == ImageFormat::Png && storeBytes > 0
        ? std::min(1.0, static_cast<double>(fileBytes) / static_cast<double>(storeBytes))
        : 0.25;
    // The codecs' own state (the compressor's tables, a row of colours) and the allocator's.
    constexpr std::int64_t kCodecBytes = std::int64_t { 4 } << 20;
    // Reading a PNG joins its image data chunks, when it has several, before they are unpacked.
    std::int64_t stage = description.format == ImageFormat::Png ? fileBytes : 0;
    if (plan.rule == CleaningRule::Connected) {
        // One bit a pixel, a quarter of that for runs still to visit, a row of colours and flags.
        const std::int64_t bits = (width + 63) / 64 * 8 * height;
        stage = std::max(stage, bits + bits / 4 + 5 * width);
    }
    if (plan.mask) {
        // The mask's rows, and its compressed data held twice (made, then put in its chunk).
        stage = std::max(stage,
            maskStoreBytes + 2 * static_cast<std::int64_t>(static_cast<double>(maskStoreBytes) * ratio));
    }
    if (plan.write && description.format == ImageFormat::Png) {
        // The new image data, made and put in its chunks; the rows are filtered in place.
        stage = std::max(stage, 2 * static_cast<std::int64_t>(static_cast<double>(storeBytes) * ratio));
    }
    return held + stage + kCodecBytes;
}

ImageFile::ImageFile(BmpPicture picture)
    : m_picture(std::move(picture))
{ }

ImageFile::ImageFile(PngPicture picture)
    : m_picture(std::move(picture))
{ }

ImageFormat ImageFile::RecogniseFormat(std::span<const std::uint8_t> head)
{
    if (IsPngSignature(head) || LooksLikePng(head))
        return ImageFormat::Png;
    // An empty file is an empty bitmap, and one too short to tell is a bitmap cut off.
    if (head.size() < 2 || (head[0] == 'B' && head[1] == 'M'))
        return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

bool ImageFile::IsMaskFile(const std::string& path)
{
    FileReader reader(path);
    return ReadPngText(reader, path, "Software") == kMaskSoftware;
}

ImageFile ImageFile::Read(const std::string& path, const ReadLimits& limits, KeepOriginal keep)
{
    FileReader reader(path);
    std::size_t count = 0;
    const auto head = Head(reader, count);
    const std::span<const std::uint8_t> start(head.data(), count);
    switch (RecogniseFormat(start)) {
    case ImageFormat::Png:
        return ImageFile(PngPicture { ReadPngFile(reader, path, limits), false });
    case ImageFormat::Bmp:
        if (keep == KeepOriginal::Yes) {
            // The same open file gives the rows and the bytes around them.
            return ImageFile(KeepingAroundRows(ReadBmpFile(reader, path, limits), path, limits,
                [&](std::uint64_t offset, std::uint64_t count) {
                    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
                    bytes.resize(reader.ReadAt(offset, bytes));
                    return bytes;
                }));
        }
        return ImageFile(BmpPicture { ReadBmpFile(reader, path, limits), {}, {}, false });
    case ImageFormat::Unknown:
        break;
    }
    NotAPicture(path, start);
}

ImageFile ImageFile::Decode(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits, KeepOriginal keep)
{
    switch (RecogniseFormat(bytes.first(std::min(bytes.size(), kPngSignature.size())))) {
    case ImageFormat::Png:
        return ImageFile(PngPicture { DecodePng(bytes, name, limits), false });
    case ImageFormat::Bmp:
        if (keep == KeepOriginal::Yes)
            return ImageFile(KeepingAroundRows(
                DecodeBmp(bytes, name, limits), name, limits, [&](std::uint64_t offset, std::uint64_t count) {
                    const auto piece
                        = bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
                    return std::vector<std::uint8_t>(piece.begin(), piece.end());
                }));
        return ImageFile(BmpPicture { DecodeBmp(bytes, name, limits), {}, {}, false });
    case ImageFormat::Unknown:
        break;
    }
    NotAPicture(name, bytes);
}

namespace {

// The header of a file of `size` bytes that starts with `start`, read from `source` (a file
// open for reading, or the bytes themselves).
template<class Source>
ImageHeader HeaderFrom(Source& source, const std::string& name, std::span<const std::uint8_t> start,
    std::int64_t size, const ReadLimits& limits)
{
    switch (ImageFile::RecogniseFormat(start)) {
    case ImageFormat::Png:
        return HeaderOf(ReadPngHeader(source, name, limits));
    case ImageFormat::Bmp:
        return HeaderOf(ReadBmpHeader(source, name, limits), size);
    case ImageFormat::Unknown:
        break;
    }
    NotAPicture(name, start);
}

} // namespace

ImageHeader ImageFile::ReadHeader(const std::string& path, const ReadLimits& limits)
{
    FileReader reader(path);
    std::size_t count = 0;
    const auto head = Head(reader, count);
    return HeaderFrom(
        reader, path, std::span(head).first(count), static_cast<std::int64_t>(reader.Size()), limits);
}

ImageHeader ImageFile::ReadHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    return HeaderFrom(bytes, name, bytes.first(std::min(bytes.size(), kPngSignature.size())),
        static_cast<std::int64_t>(bytes.size()), limits);
}

ImageFormat ImageFile::Format() const
{
    return std::holds_alternative<PngPicture>(m_picture) ? ImageFormat::Png : ImageFormat::Bmp;
}

ImageDescription ImageFile::Describe() const
{
    return Visit([](const auto& picture) {
        if constexpr (std::is_same_v<std::decay_t<decltype(picture)>, PngPicture>)
            return DescriptionOf(picture.png.header);
        else
            return DescriptionOf(HeaderInfoOf(picture.image));
    });
}

int ImageFile::Width() const
{
    if (const PixelImage* image = Bitmap())
        return image->Width();
    return std::get<PngPicture>(m_picture).png.samples.width;
}

int ImageFile::Height() const
{
    if (const PixelImage* image = Bitmap())
        return image->Height();
    return std::get<PngPicture>(m_picture).png.samples.height;
}

TColor ImageFile::ColorAt(int x, int y) const
{
    if (const PixelImage* image = Bitmap())
        return image->GetPixel(x, y);
    return SampleColorAt(std::get<PngPicture>(m_picture).png.samples, x, y);
}

void ImageFile::ReadRow(int y, TColor* out) const
{
    if (const PixelImage* image = Bitmap()) {
        image->ReadRow(y, out);
        return;
    }
    ReadSampleRow(std::get<PngPicture>(m_picture).png.samples, y, out);
}

PixelImage ImageFile::Colors() const
{
    PixelImage colors = PixelImage::Create(Width(), Height(), PixelFormat::TrueColor());
    CopyColorsTo(colors);
    return colors;
}

void ImageFile::CopyColorsTo(PixelImage& colors) const
{
    if (colors.Width() != Width() || colors.Height() != Height()
        || colors.Format() != PixelFormat::TrueColor())
        throw std::invalid_argument("the colours of a picture go into a true-colour image of its size");
    for (int y = 0; y < Height(); ++y)
        ReadRow(y, reinterpret_cast<TColor*>(colors.StorageRowData(colors.StorageRow(y))));
    colors.MarkPixelsChanged();
}

std::vector<TColor> ImageFile::Palette() const
{
    if (const PixelImage* image = Bitmap()) {
        const PixelFormat& format = image->Format();
        return format.encoding == PixelEncoding::Indexed ? format.palette : std::vector<TColor> {};
    }
    const SampleImage& samples = std::get<PngPicture>(m_picture).png.samples;
    if (samples.layout != SampleLayout::Indexed)
        return {};
    return { samples.palette.begin(),
        samples.palette.begin() + static_cast<std::ptrdiff_t>(samples.AddressableEntries()) };
}

ImageCleanResult ImageFile::Clean(
    const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel)
{
    ImageCleanResult result;
    const TColor key = window.Key();
    if (PixelImage* image = Bitmap()) {
        result.counts = rule == CleaningRule::Connected ? CleanFringeConnected(*image, window, cancel)
                                                        : CleanFringe(*image, window, cancel);
        const PixelFormat& format = image->Format();
        if (format.encoding == PixelEncoding::Indexed && !format.palette.empty()
            && std::find(format.palette.begin(), format.palette.end(), key) == format.palette.end()) {
            const auto index = static_cast<int>(image->EncodeColor(key));
            result.nearestEntry = index;
            result.nearestColor = format.palette[static_cast<std::size_t>(index)];
        }
        return result;
    }
    MakeUsable();
    PngPicture& picture = std::get<PngPicture>(m_picture);
    const SampleCleanResult cleaned = CleanSamples(picture.png.samples, window, rule, cancel);
    result.counts = cleaned.counts;
    result.transparencyChanged = cleaned.transparencyChanged;
    if (cleaned.replacementIndex >= 0 && !cleaned.replacementIsKey) {
        result.nearestEntry = cleaned.replacementIndex;
        result.nearestColor = picture.png.samples.palette[static_cast<std::size_t>(cleaned.replacementIndex)];
    }
    picture.changed = picture.changed || cleaned.counts.changed > 0;
    if (picture.changed)
        picture.png.ForgetImageData();
    return result;
}

bool ImageFile::Changed() const
{
    if (const PixelImage* image = Bitmap())
        return image->PixelsChanged();
    return std::get<PngPicture>(m_picture).changed;
}

namespace {

// The mask picture is stored as small as its colours allow, so that it costs about what the
// picture itself does: a picture of palette indices or of greys of up to 8 bits keeps its
// samples, with a palette of what each sample shows (black for the key); a PNG's 16-bit grey
// or grey with alpha becomes 8-bit grey; everything else 8-bit RGB.
enum class MaskStorage : std::uint8_t { SameSamples, Grey8, Rgb8 };

struct MaskShape {
    MaskStorage storage = MaskStorage::Rgb8;
    int depth = 8; // of the samples kept
};

MaskShape ShapeOfMask(const ImageFile& file)
{
    if (const PixelImage* bitmap = file.Bitmap()) {
        const PixelFormat& format = bitmap->Format();
        if (format.encoding == PixelEncoding::Indexed)
            return { MaskStorage::SameSamples, format.bitsPerPixel };
        return {};
    }
    return file.Visit([](const auto& picture) -> MaskShape {
        if constexpr (std::is_same_v<std::decay_t<decltype(picture)>, PngPicture>) {
            const SampleImage& samples = picture.png.samples;
            const bool grey
                = samples.layout == SampleLayout::Grey || samples.layout == SampleLayout::GreyAlpha;
            if ((samples.layout == SampleLayout::Indexed || samples.layout == SampleLayout::Grey)
                && samples.depth <= 8)
                return { MaskStorage::SameSamples, samples.depth };
            if (grey)
                return { MaskStorage::Grey8, 8 };
        }
        return {};
    });
}

PngHeader MaskHeader(int width, int height, const MaskShape& shape)
{
    PngHeader header;
    header.width = width;
    header.height = height;
    header.bitDepth = shape.storage == MaskStorage::SameSamples ? shape.depth : 8;
    header.colorType = shape.storage == MaskStorage::SameSamples ? PngColorType::Indexed
        : shape.storage == MaskStorage::Grey8                    ? PngColorType::Grey
                                                                 : PngColorType::Rgb;
    return header;
}

// The stored sample of each pixel of row y: palette indices or greys, as the file holds them.
void ReadSamplesOfRow(const ImageFile& file, int y, int depth, std::uint8_t* out)
{
    if (const PixelImage* bitmap = file.Bitmap()) {
        for (int x = 0; x < bitmap->Width(); ++x)
            SetSample(out, x, depth, static_cast<int>(bitmap->GetEncodedPixel(x, y)));
        return;
    }
    file.Visit([&](const auto& picture) {
        if constexpr (std::is_same_v<std::decay_t<decltype(picture)>, PngPicture>) {
            const SampleImage& samples = picture.png.samples;
            for (const SamplePass& pass : samples.passes) {
                if (y < pass.y0 || (y - pass.y0) % pass.dy != 0)
                    continue;
                const std::uint8_t* row = samples.Row(pass, (y - pass.y0) / pass.dy);
                for (int i = 0; i < pass.width; ++i)
                    SetSample(out, pass.x0 + i * pass.dx, depth,
                        SampleAt(row, std::int64_t { i } * samples.Channels(), depth));
            }
        }
    });
}

} // namespace

std::vector<std::uint8_t> ImageFile::EncodeMask(TColor key) const
{
    const int width = Width();
    const MaskShape shape = ShapeOfMask(*this);
    const PngHeader header = MaskHeader(width, Height(), shape);
    std::vector<TColor> colors(static_cast<std::size_t>(width));
    auto shown = [key](TColor color) { return color == key ? kBlack : color; };
    switch (shape.storage) {
    case MaskStorage::SameSamples: {
        // What each sample shows: the palette's colour (black past its end), or the grey.
        const std::vector<TColor> entries = Palette();
        const bool greys = entries.empty() && Format() == ImageFormat::Png
            && std::get<PngPicture>(m_picture).png.samples.layout == SampleLayout::Grey;
        std::vector<TColor> palette;
        for (int value = 0; value < (1 << shape.depth); ++value) {
            const int grey = WidenSample(value, shape.depth);
            const auto index = static_cast<std::size_t>(value);
            palette.push_back(shown(greys    ? ComposeColor(grey, grey, grey)
                    : index < entries.size() ? entries[index]
                                             : kBlack));
        }
        return EncodeNewPng(
            header, palette, [&](int y, std::uint8_t* out) { ReadSamplesOfRow(*this, y, shape.depth, out); },
            kMaskSoftware);
    }
    case MaskStorage::Grey8:
        return EncodeNewPng(
            header, {},
            [&](int y, std::uint8_t* out) {
                ReadRow(y, colors.data());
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
            ReadRow(y, colors.data());
            for (const TColor color : colors) {
                const TColor c = shown(color);
                *out++ = static_cast<std::uint8_t>(RedOf(c));
                *out++ = static_cast<std::uint8_t>(GreenOf(c));
                *out++ = static_cast<std::uint8_t>(BlueOf(c));
            }
        },
        kMaskSoftware);
}

EncodedImage ImageFile::Encode(AfterWrite after)
{
    EncodedImage encoded;
    if (PixelImage* image = Bitmap()) {
        const BmpPicture& picture = std::get<BmpPicture>(m_picture);
        const BmpFormat* format = BmpFormatOf(*image);
        if (!image->PixelsChanged() && picture.kept && format != nullptr && format->keptFileBytes.empty()) {
            // The file as read: its rows are the store, as far as the file held them.
            const std::uint64_t rows = std::min<std::uint64_t>(
                image->StoreBytes().size(), format->fileBytes - format->rowsOffset - picture.after.size());
            encoded.parts = { picture.before, image->StoreBytes().first(static_cast<std::size_t>(rows)),
                picture.after };
            return encoded;
        }
        EncodedBmp bmp = EncodeBmpParts(*image);
        const bool ownBody = !bmp.ownedBody.empty();
        encoded.ownedHead = std::move(bmp.head);
        encoded.ownedBody = std::move(bmp.ownedBody);
        encoded.parts.emplace_back(encoded.ownedHead);
        encoded.parts.push_back(ownBody ? std::span<const std::uint8_t>(encoded.ownedBody) : bmp.body);
        if (!bmp.tail.empty())
            encoded.parts.push_back(bmp.tail);
        return encoded;
    }
    MakeUsable();
    PngPicture& picture = std::get<PngPicture>(m_picture);
    if (!picture.changed) {
        encoded.parts.emplace_back(picture.png.file);
        return encoded;
    }
    const bool leaveFiltered = after == AfterWrite::Later;
    encoded.ownedData = EncodePngImageData(
        picture.png, {}, leaveFiltered ? RowsAfterEncoding::Filtered : RowsAfterEncoding::Unfiltered);
    picture.rowsFiltered = leaveFiltered;
    encoded.parts = { picture.png.Leading(), encoded.ownedData, picture.png.Trailing() };
    return encoded;
}

void ImageFile::MakeUsable()
{
    auto* picture = std::get_if<PngPicture>(&m_picture);
    if (picture == nullptr || !picture->rowsFiltered)
        return;
    UnfilterEncodedRows(picture->png);
    picture->rowsFiltered = false;
}

void ImageFile::Write(const std::string& path, const ReplaceOptions& options, AfterWrite after)
{
    const EncodedImage encoded = Encode(after);
    ReplaceFileContent(path, encoded.parts, options);
}

void ImageFile::WriteBitmap(const PixelImage& image, const std::string& path, const ReplaceOptions& options)
{
    WriteBmpFile(image, path, options);
}

PixelImage* ImageFile::Bitmap()
{
    auto* picture = std::get_if<BmpPicture>(&m_picture);
    return picture != nullptr ? &picture->image : nullptr;
}

const PixelImage* ImageFile::Bitmap() const
{
    const auto* picture = std::get_if<BmpPicture>(&m_picture);
    return picture != nullptr ? &picture->image : nullptr;
}
