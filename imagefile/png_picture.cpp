#include "imagefile/png_picture.h"

#include "core/clean_samples.h"
#include "core/sample_image.h"

#include <algorithm>

namespace {

std::string DescribePng(const PngHeader& header)
{
    static const char* const kKinds[] = { "grey", "", "RGB", "indexed", "grey+alpha", "", "RGBA" };
    return std::to_string(header.width) + "x" + std::to_string(header.height) + " "
        + std::to_string(header.bitDepth) + "-bit " + kKinds[static_cast<int>(header.colorType)] + " PNG"
        + (header.interlaced ? " interlaced" : "");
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
    header.maskStoreBytes = MaskStoreBytes(png.width, png.height,
        keepsSamples ? MaskStorage::SameSamples
            : grey8  ? MaskStorage::Grey8
                     : MaskStorage::Rgb8,
        png.bitDepth);
    // A new file or a mask compresses as well as the file's own data does.
    if (info.storeBytes > 0)
        header.compression
            = std::min(1.0, static_cast<double>(info.fileBytes) / static_cast<double>(info.storeBytes));
    // Reading joins the image data chunks, when there are several, before they are unpacked.
    header.readStageBytes = info.fileBytes;
    header.writeCompresses = true;
    return header;
}

} // namespace

bool PngPicture::Recognises(std::span<const std::uint8_t> head)
{
    return IsPngSignature(head) || LooksLikePng(head);
}

PngPicture PngPicture::Read(FileReader& file, const std::string& name, const ReadLimits& limits, KeepOriginal)
{
    return PngPicture(ReadPngFile(file, name, limits));
}

PngPicture PngPicture::Decode(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits, KeepOriginal)
{
    return PngPicture(DecodePng(bytes, name, limits));
}

ImageHeader PngPicture::ReadHeader(FileReader& file, const std::string& name, const ReadLimits& limits)
{
    return HeaderOf(ReadPngHeader(file, name, limits));
}

ImageHeader PngPicture::ReadHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    return HeaderOf(ReadPngHeader(bytes, name, limits));
}

std::vector<std::uint8_t> PngPicture::NewFile(const PixelImage& colors)
{
    std::vector<TColor> row(static_cast<std::size_t>(colors.Width()));
    return EncodeRgbPng(colors.Width(), colors.Height(), [&](int y, std::uint8_t* out) {
        colors.ReadRow(y, row.data());
        for (const TColor color : row) {
            *out++ = static_cast<std::uint8_t>(RedOf(color));
            *out++ = static_cast<std::uint8_t>(GreenOf(color));
            *out++ = static_cast<std::uint8_t>(BlueOf(color));
        }
    });
}

PngPicture::PngPicture(PngImage png)
    : m_png(std::move(png))
{ }

ImageDescription PngPicture::Describe() const
{
    return DescriptionOf(m_png.header);
}

TColor PngPicture::ColorAt(int x, int y) const
{
    return SampleColorAt(m_png.samples, x, y);
}

void PngPicture::ReadRow(int y, TColor* out) const
{
    ReadSampleRow(m_png.samples, y, out);
}

std::vector<TColor> PngPicture::Palette() const
{
    const SampleImage& samples = m_png.samples;
    if (samples.layout != SampleLayout::Indexed)
        return {};
    return { samples.palette.begin(),
        samples.palette.begin() + static_cast<std::ptrdiff_t>(samples.AddressableEntries()) };
}

ImageCleanResult PngPicture::Clean(
    const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel)
{
    MakeUsable();
    ImageCleanResult result;
    const SampleCleanResult cleaned = CleanSamples(m_png.samples, window, rule, cancel);
    result.counts = cleaned.counts;
    result.transparencyChanged = cleaned.transparencyChanged;
    if (cleaned.replacementIndex >= 0 && !cleaned.replacementIsKey) {
        result.nearestEntry = cleaned.replacementIndex;
        result.nearestColor = m_png.samples.palette[static_cast<std::size_t>(cleaned.replacementIndex)];
    }
    m_changed = m_changed || cleaned.counts.changed > 0;
    if (m_changed)
        m_png.ForgetImageData();
    return result;
}

MaskShape PngPicture::ShapeOfMask() const
{
    const SampleImage& samples = m_png.samples;
    const bool indexed = samples.layout == SampleLayout::Indexed;
    if ((indexed || samples.layout == SampleLayout::Grey) && samples.depth <= 8) {
        MaskShape shape { MaskStorage::SameSamples, samples.depth, {} };
        // What each sample shows: the palette's colour (black past its end), or the grey.
        const std::vector<TColor> entries = Palette();
        for (int value = 0; value < (1 << shape.depth); ++value) {
            const int grey = WidenSample(value, shape.depth);
            const auto index = static_cast<std::size_t>(value);
            shape.sampleColors.push_back(!indexed ? ComposeColor(grey, grey, grey)
                    : index < entries.size()      ? entries[index]
                                                  : kBlack);
        }
        return shape;
    }
    if (samples.layout == SampleLayout::Grey || samples.layout == SampleLayout::GreyAlpha)
        return { MaskStorage::Grey8, 8, {} };
    return {};
}

void PngPicture::ReadMaskSamples(int y, std::uint8_t* out) const
{
    const SampleImage& samples = m_png.samples;
    const int depth = samples.depth;
    for (const SamplePass& pass : samples.passes) {
        if (y < pass.y0 || (y - pass.y0) % pass.dy != 0)
            continue;
        const std::uint8_t* row = samples.Row(pass, (y - pass.y0) / pass.dy);
        for (int i = 0; i < pass.width; ++i)
            SetSample(out, pass.x0 + i * pass.dx, depth,
                SampleAt(row, std::int64_t { i } * samples.Channels(), depth));
    }
}

EncodedImage PngPicture::Encode(AfterWrite after)
{
    MakeUsable();
    EncodedImage encoded;
    if (!m_changed) {
        encoded.parts.emplace_back(m_png.file);
        return encoded;
    }
    const bool leaveFiltered = after == AfterWrite::Later;
    encoded.ownedData = EncodePngImageData(
        m_png, {}, leaveFiltered ? RowsAfterEncoding::Filtered : RowsAfterEncoding::Unfiltered);
    m_rowsFiltered = leaveFiltered;
    encoded.parts = { m_png.Leading(), encoded.ownedData, m_png.Trailing() };
    return encoded;
}

void PngPicture::MakeUsable()
{
    if (!m_rowsFiltered)
        return;
    UnfilterEncodedRows(m_png);
    m_rowsFiltered = false;
}
