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

ImageDescription DescriptionOf(const BmpHeaderInfo& info)
{
    return { ImageFormat::Bmp, info.width, info.height, info.bitsPerPixel, DescribeBmp(info) };
}

ImageDescription DescriptionOf(const PngHeader& header)
{
    return { ImageFormat::Png, header.width, header.height, header.BitsPerPixel(), DescribePng(header) };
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

// A bitmap decoded from `bytes`, which it keeps to be written back while nothing changes. A
// compressed file keeps its own bytes already.
ImageFile KeepingBmp(std::vector<std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    BmpPicture picture { DecodeBmp(bytes, name, limits), {} };
    const BmpFormat* format = BmpFormatOf(picture.image);
    if (format == nullptr || format->keptFileBytes.empty())
        picture.original = std::move(bytes);
    return ImageFile(std::move(picture));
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
            // The pixels are decoded from the bytes that are kept, so both come from one read.
            limits.CheckFileBytes(path, ImageFormat::Bmp, static_cast<std::int64_t>(reader.Size()));
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader.Size()));
            bytes.resize(reader.ReadAt(0, bytes));
            return KeepingBmp(std::move(bytes), path, limits);
        }
        return ImageFile(BmpPicture { ReadBmpFile(reader, path, limits), {} });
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
            return KeepingBmp({ bytes.begin(), bytes.end() }, name, limits);
        return ImageFile(BmpPicture { DecodeBmp(bytes, name, limits), {} });
    case ImageFormat::Unknown:
        break;
    }
    NotAPicture(name, bytes);
}

ImageHeader ImageFile::ReadHeader(const std::string& path, const ReadLimits& limits)
{
    FileReader reader(path);
    std::size_t count = 0;
    const auto head = Head(reader, count);
    const std::span<const std::uint8_t> start(head.data(), count);
    ImageHeader header;
    switch (RecogniseFormat(start)) {
    case ImageFormat::Png: {
        const PngHeaderInfo info = ReadPngHeader(reader, path, limits);
        header.description = DescriptionOf(info.header);
        header.storeBytes = info.storeBytes;
        header.heldFileBytes = info.fileBytes;
        return header;
    }
    case ImageFormat::Bmp: {
        const BmpHeaderInfo info = ReadBmpHeader(reader, path, limits);
        header.description = DescriptionOf(info);
        header.storeBytes = info.storeBytes;
        header.heldFileBytes = info.keptBytes;
        return header;
    }
    case ImageFormat::Unknown:
        break;
    }
    NotAPicture(path, start);
}

ImageHeader ImageFile::ReadHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    ImageHeader header;
    switch (RecogniseFormat(bytes.first(std::min(bytes.size(), kPngSignature.size())))) {
    case ImageFormat::Png: {
        const PngHeaderInfo info = ReadPngHeader(bytes, name, limits);
        header.description = DescriptionOf(info.header);
        header.storeBytes = info.storeBytes;
        header.heldFileBytes = info.fileBytes;
        return header;
    }
    case ImageFormat::Bmp: {
        const BmpHeaderInfo info = ReadBmpHeader(bytes, name, limits);
        header.description = DescriptionOf(info);
        header.storeBytes = info.storeBytes;
        header.heldFileBytes = info.keptBytes;
        return header;
    }
    case ImageFormat::Unknown:
        break;
    }
    NotAPicture(name, bytes);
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
    PngPicture& picture = std::get<PngPicture>(m_picture);
    const SampleCleanResult cleaned = CleanSamples(picture.png.samples, window, rule, cancel);
    result.counts = cleaned.counts;
    result.transparencyChanged = cleaned.transparencyChanged;
    if (cleaned.replacementIndex >= 0 && !cleaned.replacementIsKey) {
        result.nearestEntry = cleaned.replacementIndex;
        result.nearestColor = picture.png.samples.palette[static_cast<std::size_t>(cleaned.replacementIndex)];
    }
    picture.changed = picture.changed || cleaned.counts.changed > 0;
    return result;
}

bool ImageFile::Changed() const
{
    if (const PixelImage* image = Bitmap())
        return image->PixelsChanged();
    return std::get<PngPicture>(m_picture).changed;
}

std::vector<std::uint8_t> ImageFile::EncodeMask(TColor key) const
{
    std::vector<TColor> colors(static_cast<std::size_t>(Width()));
    return EncodeRgbPng(
        Width(), Height(),
        [&](int y, std::uint8_t* out) {
            ReadRow(y, colors.data());
            for (TColor color : colors) {
                if (color == key)
                    color = kBlack;
                *out++ = static_cast<std::uint8_t>(RedOf(color));
                *out++ = static_cast<std::uint8_t>(GreenOf(color));
                *out++ = static_cast<std::uint8_t>(BlueOf(color));
            }
        },
        kMaskSoftware);
}

EncodedImage ImageFile::Encode(AfterWrite after)
{
    EncodedImage encoded;
    if (PixelImage* image = Bitmap()) {
        const BmpPicture& picture = std::get<BmpPicture>(m_picture);
        if (!image->PixelsChanged() && !picture.original.empty()) {
            encoded.parts.emplace_back(picture.original);
            return encoded;
        }
        EncodedBmp bmp = EncodeBmpParts(*image);
        const bool ownBody = !bmp.ownedBody.empty();
        encoded.ownedHead = std::move(bmp.head);
        encoded.ownedBody = std::move(bmp.ownedBody);
        encoded.parts.emplace_back(encoded.ownedHead);
        encoded.parts.push_back(ownBody ? std::span<const std::uint8_t>(encoded.ownedBody) : bmp.body);
        return encoded;
    }
    PngPicture& picture = std::get<PngPicture>(m_picture);
    if (!picture.changed) {
        encoded.parts.emplace_back(picture.png.file);
        return encoded;
    }
    encoded.ownedData = EncodePngImageData(picture.png, {},
        after == AfterWrite::Discard ? RowsAfterEncoding::Filtered : RowsAfterEncoding::Unfiltered);
    encoded.parts = { picture.png.Leading(), encoded.ownedData, picture.png.Trailing() };
    return encoded;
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
