/*
 * Wraps a decoded PNG image as a picture of this program: it describes the file, gives its pixels'
 * colours, cleans its samples and writes it back. The image keeps the file's bytes, so a picture
 * that was not changed is written as the very file it came from; m_changed records any change,
 * after which the kept image data is dropped and a write makes new image data between the file's
 * leading and trailing chunks. A write with AfterWrite::Later may leave the rows filtered, which
 * m_rowsFiltered records; Clean, Encode and EncodeTransparent call MakeUsable first to unfilter
 * them. A transparent write adds tRNS bytes or zeroes alpha samples.
 */
#include "imagefile/png_picture.h"

#include "core/clean_samples.h"
#include "core/sample_image.h"

#include <algorithm>

namespace {

std::string DescribePng(const PngHeader& header)
{
    // Indexed by the PNG colour type number: 0 grey, 2 RGB, 3 indexed, 4 grey with alpha, 6 RGBA;
    // the result reads "48x40 8-bit indexed PNG".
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
    // The same choice of storage that ShapeOfMask makes from the samples' layout, so the estimate
    // matches the mask that is written; the depth matters only for SameSamples.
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
    // A changed PNG is written with new compressed image data, so that stage counts in WorkBytes.
    header.writeCompresses = true;
    return header;
}

} // namespace

bool PngPicture::Recognises(std::span<const std::uint8_t> head)
{
    return IsPngSignature(head) || LooksLikePng(head);
}

// The KeepOriginal argument is not used: the decoded image keeps the file's bytes either way.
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
    // Each pixel becomes three bytes, red, green and blue, with one row buffer reused for every
    // row.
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
    // An Encode with AfterWrite::Later may have left the rows filtered; they must be plain samples
    // before the cleaning reads them.
    MakeUsable();
    ImageCleanResult result;
    const SampleCleanResult cleaned = CleanSamples(m_png.samples, window, rule, cancel);
    result.counts = cleaned.counts;
    result.transparencyChanged = cleaned.transparencyChanged;
    // A replacement entry is reported only when it is not the key's own colour, that is, when the
    // palette had no entry for the key.
    if (cleaned.replacementIndex >= 0 && !cleaned.replacementIsKey) {
        result.nearestEntry = cleaned.replacementIndex;
        result.nearestColor = m_png.samples.palette[static_cast<std::size_t>(cleaned.replacementIndex)];
    }
    // Once changed, the picture stays changed: a later cleaning that replaces nothing must not let
    // Encode return the original file, whose image data no longer matches the samples.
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
        // A 2-bit indexed picture with three palette entries gives four sample colours, the fourth
        // black; a grey picture gives the grey WidenSample makes of each value.
        for (int value = 0; value < (1 << shape.depth); ++value) {
            const int grey = WidenSample(value, shape.depth);
            const auto index = static_cast<std::size_t>(value);
            shape.sampleColors.push_back(!indexed ? ComposeColor(grey, grey, grey)
                    : index < entries.size()      ? entries[index]
                                                  : kBlack);
        }
        return shape;
    }
    // Any layout not handled above gets the default shape, 8-bit RGB.
    if (samples.layout == SampleLayout::Grey || samples.layout == SampleLayout::GreyAlpha)
        return { MaskStorage::Grey8, 8, {} };
    return {};
}

void PngPicture::ReadMaskSamples(int y, std::uint8_t* out) const
{
    const SampleImage& samples = m_png.samples;
    const int depth = samples.depth;
    for (const SamplePass& pass : samples.passes) {
        // A pass holds row y only when y is y0 plus a multiple of dy: y0 = 4, dy = 8 gives y = 12
        // as the pass's row 1, whose pixel i goes to column x0 + i·dx.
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
        // Nothing changed: the file as read is the whole output, one span into the picture's own
        // bytes.
        encoded.parts.emplace_back(m_png.file);
        return encoded;
    }
    // Later leaves the rows filtered by the encoder, saving the unfiltering that a picture written
    // for the last time never needs; m_rowsFiltered makes the next MakeUsable undo it.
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

namespace {

// Whether some pixel of a grey or RGB picture stores exactly `values` (one per channel).
bool AnyPixelStores(const SampleImage& samples, const int* values)
{
    const int channels = samples.Channels();
    for (const SamplePass& pass : samples.passes)
        for (int j = 0; j < pass.height; ++j) {
            const std::uint8_t* row = samples.Row(pass, j);
            for (std::int64_t i = 0; i < pass.width; ++i) {
                bool same = true;
                for (int c = 0; c < channels && same; ++c)
                    same = SampleAt(row, i * channels + c, samples.depth) == values[c];
                if (same)
                    return true;
            }
        }
    return false;
}

// The stored sample that shows the 8-bit value `shown` at `depth`: the one a cleaning writes
// (v x 257 at 16 bits), or none when no sample of that depth shows it.
std::optional<int> StoredSample(int shown, int depth)
{
    // 200 gives 51400.
    if (depth == 16)
        return shown * 257;
    // At lower depths, the first value whose widened 8-bit form equals `shown`; a key that no
    // value widens to gives none.
    for (int value = 0; value < (1 << depth); ++value)
        if (WidenSample(value, depth) == shown)
            return value;
    return std::nullopt;
}

std::string ColorWords(TColor color)
{
    return std::to_string(RedOf(color)) + "," + std::to_string(GreenOf(color)) + ","
        + std::to_string(BlueOf(color));
}

} // namespace

std::optional<std::vector<std::uint8_t>> PngPicture::TransparencyFor(TColor key)
{
    SampleImage& samples = m_png.samples;
    const SampleTransparency& declared = samples.transparency;
    const int depth = samples.depth;
    // Grey and RGB pictures declare one transparent colour: the key's, unless some pixel holds
    // another that the file makes transparent already.
    auto single = [&](const std::vector<int>& stored) -> std::optional<std::vector<std::uint8_t>> {
        // A declared value equal to the key's means the key is transparent already, and no chunk
        // changes.
        if (declared.hasKeyValue) {
            if (std::equal(stored.begin(), stored.end(), declared.keyValue))
                return std::nullopt;
            // A declared value that no pixel holds is replaced by the key's.
            if (AnyPixelStores(samples, declared.keyValue))
                throw TransparencyTaken("its tRNS chunk makes another colour transparent already, which "
                                        "some pixels have, and a PNG of its type has one transparent colour: "
                                        "the key "
                        + ColorWords(key) + " cannot be made transparent too",
                    key);
        }
        std::vector<std::uint8_t> data;
        // tRNS stores each value as two big-endian bytes whatever the depth: an 8-bit RGB key
        // 255,0,255 gives 0 255 0 0 0 255.
        for (const int value : stored)
            data.insert(
                data.end(), { static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value) });
        return data;
    };
    switch (samples.layout) {
    case SampleLayout::Indexed: {
        // Every entry of the key's colour: a pixel of any of them shows the key. Entries that
        // are transparent already stay as they are.
        std::vector<std::uint8_t> alpha = declared.paletteAlpha;
        const std::vector<TColor> entries = Palette();
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (entries[index] != key)
                continue;
            // tRNS may list fewer alphas than the palette has entries, the rest being opaque: two
            // alphas and the key at entry 5 grow the list to six, with entries 2 to 4 at 255 and
            // entry 5 at 0.
            if (alpha.size() <= index)
                alpha.resize(index + 1, 255);
            alpha[index] = 0;
        }
        // No entry changed, because the key is in no entry or its entries were transparent
        // already, so the file keeps its tRNS as it is.
        if (alpha == declared.paletteAlpha)
            return std::nullopt;
        return alpha;
    }
    case SampleLayout::Grey: {
        // Only a grey key can appear in a grey picture, and only when some stored sample shows it.
        const std::optional<int> grey = RedOf(key) == GreenOf(key) && GreenOf(key) == BlueOf(key)
            ? StoredSample(RedOf(key), depth)
            : std::nullopt;
        if (!grey)
            return std::nullopt; // no pixel of a grey picture shows the key
        return single({ *grey });
    }
    case SampleLayout::Rgb: {
        // 16-bit samples hold v × 257 for the 8-bit value v.
        const int scale = depth == 16 ? 257 : 1;
        return single({ RedOf(key) * scale, GreenOf(key) * scale, BlueOf(key) * scale });
    }
    case SampleLayout::GreyAlpha:
    case SampleLayout::Rgba:
        break;
    }
    // Alpha 0 at every pixel that shows the key.
    const int channels = samples.Channels();
    const bool grey = samples.layout == SampleLayout::GreyAlpha;
    // 16-bit samples are reduced to 8 bits before they are compared with the key's 8-bit channels.
    auto shown = [depth](int value) { return depth == 16 ? Reduce16(value) : value; };
    bool changed = false;
    for (const SamplePass& pass : samples.passes) {
        for (int j = 0; j < pass.height; ++j) {
            std::uint8_t* row = samples.Row(pass, j);
            for (std::int64_t i = 0; i < pass.width; ++i) {
                const std::int64_t first = i * channels;
                const int red = shown(SampleAt(row, first, depth));
                const TColor color = grey ? ComposeColor(red, red, red)
                                          : ComposeColor(red, shown(SampleAt(row, first + 1, depth)),
                                              shown(SampleAt(row, first + 2, depth)));
                // The alpha sample is the last channel of each pixel.
                const std::int64_t alpha = first + channels - 1;
                if (color == key && SampleAt(row, alpha, depth) != 0) {
                    SetSample(row, alpha, depth, 0);
                    changed = true;
                }
            }
        }
    }
    // Zeroed alpha must be written as new image data, so the picture counts as changed; no chunk
    // is needed, hence no bytes are returned.
    if (changed) {
        m_changed = true;
        m_png.ForgetImageData();
    }
    return std::nullopt;
}

TransparentFile PngPicture::EncodeTransparent(TColor key, AfterWrite after)
{
    // TransparencyFor reads and may rewrite the samples, so they must be unfiltered first.
    MakeUsable();
    const std::optional<std::vector<std::uint8_t>> transparency = TransparencyFor(key);
    TransparentFile result;
    if (!transparency) {
        // Read after TransparencyFor, which marks the picture changed when it zeroed alpha
        // samples; asRead holds only when the file as read is what gets written.
        result.asRead = !m_changed;
        result.encoded = Encode(after);
        return result;
    }
    EncodedImage& encoded = result.encoded;
    encoded.ownedHead = LeadingWithTransparency(m_png, *transparency);
    encoded.parts.emplace_back(encoded.ownedHead);
    if (m_changed) {
        const bool leaveFiltered = after == AfterWrite::Later;
        encoded.ownedData = EncodePngImageData(
            m_png, {}, leaveFiltered ? RowsAfterEncoding::Filtered : RowsAfterEncoding::Unfiltered);
        m_rowsFiltered = leaveFiltered;
        encoded.parts.emplace_back(encoded.ownedData);
    } else {
        // An unchanged picture reuses its image data chunks as read, from firstIdat up to
        // afterIdat, so only the head is new.
        encoded.parts.push_back(
            std::span(m_png.file).subspan(m_png.firstIdat, m_png.afterIdat - m_png.firstIdat));
    }
    encoded.parts.push_back(m_png.Trailing());
    return result;
}
