/*
 * Decodes a PNG file held in memory into unfiltered rows while keeping the file's own bytes.
 * ReadSignature and DecodeHeader check the start, and ChunkWalker hands out each chunk only after
 * its bounds and CRC pass. WalkChunks collects the IDAT spans, PLTE and tRNS. Decode then sizes
 * the rows against the limits, allocates them, and inflates the IDAT data into them, joining it
 * inside image.file when there are several chunks. Last it unfilters pass by pass and records
 * where the image data starts and ends so the rest can be written back. Every failure throws
 * ImageFormatError through Fail, with facts such as the byte position and chunk type.
 */
#include "pngfile/png_file.h"
#include "pngfile/png_rows.h"

#include "fileio/byte_cursor.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

constexpr ImageFormat kPng = ImageFormat::Png;

// Marked noreturn, so callers need nothing after it; the LIBDEFLATE_INSUFFICIENT_SPACE case in
// Inflate relies on this instead of a break.
[[noreturn]] void Fail(const std::string& name, ImageFault fault, FaultFacts facts = {})
{
    throw ImageFormatError(name, kPng, fault, std::move(facts));
}

// The failure's facts for a chunk: the offset of its length field and, when known, its four-letter
// type.
FaultFacts AtByte(std::uint64_t position, std::string chunk = {})
{
    FaultFacts facts;
    facts.position = static_cast<std::int64_t>(position);
    facts.name = std::move(chunk);
    return facts;
}

// One chunk as found in the file: length 4, type 4, data, CRC 4 (over type and data).
struct ChunkView {
    std::uint64_t start = 0; // of its length field
    std::uint64_t end = 0; // one past its CRC
    std::string type;
    std::span<const std::uint8_t> data;

    bool Is(const char* name) const { return type == name; }
    // Bit 5 of the first type letter is clear for an upper-case letter, so 'I' (0x49) makes IDAT
    // critical and 't' (0x74) makes tRNS ancillary; Next has already required four ASCII letters.
    bool IsCritical() const { return (type[0] & 0x20) == 0; }
};

// Walks the chunks of a file held in memory, checking each one's bounds and CRC before handing
// it out; every read goes through the cursor.
class ChunkWalker {
public:
    explicit ChunkWalker(ByteCursor& in)
        : m_in(in)
    { }

    ChunkView Next()
    {
        const std::string& name = m_in.FileName();
        ChunkView chunk;
        chunk.start = m_in.Position();
        m_in.SetSection(FileSection::ChunkHeader);
        const std::uint32_t length = m_in.ReadU32BigEndian();
        const std::span<const std::uint8_t> type = m_in.Take(4);
        chunk.type.assign(type.begin(), type.end());
        // The type is checked before the length, so data that is no chunk at all is reported as a
        // bad type first.
        for (const std::uint8_t c : type) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                Fail(name, ImageFault::ChunkType, AtByte(chunk.start, chunk.type));
        }
        // PNG caps a chunk length at 2^31 - 1; this is checked before any data is taken, so an
        // oversized length is reported as such.
        if (length > 0x7FFFFFFFu) {
            FaultFacts facts = AtByte(chunk.start, chunk.type);
            facts.value = length;
            Fail(name, ImageFault::ChunkLength, facts);
        }
        m_in.SetSection(FileSection::Chunk, chunk.type);
        chunk.data = m_in.Take(length);
        const std::uint32_t stored = m_in.ReadU32BigEndian();
        // The CRC covers the type and the data but not the length field: one crc32 over the type,
        // continued over the data from that value.
        const auto computed = static_cast<std::uint32_t>(libdeflate_crc32(
            libdeflate_crc32(0, type.data(), type.size()), chunk.data.data(), chunk.data.size()));
        if (stored != computed)
            Fail(name, ImageFault::Crc, AtByte(chunk.start, chunk.type));
        // One past the CRC; WalkChunks keeps this of the last IDAT chunk as afterIdat.
        chunk.end = m_in.Position();
        return chunk;
    }

private:
    ByteCursor& m_in;
};

std::uint32_t BigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t { bytes[0] } << 24) | (std::uint32_t { bytes[1] } << 16)
        | (std::uint32_t { bytes[2] } << 8) | std::uint32_t { bytes[3] };
}

// The first bytes, up to `count`, as one big-endian number, for a failure's facts.
FaultFacts FirstBytes(std::span<const std::uint8_t> bytes, std::size_t count)
{
    FaultFacts facts;
    const std::size_t have = std::min(bytes.size(), count);
    for (std::size_t i = 0; i < have; ++i)
        facts.value = (facts.value << 8) | bytes[i];
    facts.other = static_cast<std::int64_t>(have);
    return facts;
}

// The signature, or the failure that says what the file starts with instead.
void ReadSignature(ByteCursor& in)
{
    in.SetSection(FileSection::Signature);
    // At most eight bytes are taken, so a file shorter than the signature is still compared.
    const std::span<const std::uint8_t> head
        = in.Take(std::min<std::uint64_t>(in.Size(), kPngSignature.size()));
    if (IsPngSignature(head))
        return;
    // A short file whose bytes all match the start of the signature is reported as cut off rather
    // than as another format; for example, a five-byte file holding the first five signature
    // bytes.
    if (head.size() < kPngSignature.size() && std::equal(head.begin(), head.end(), kPngSignature.begin()))
        throw in.CutOff(kPngSignature.size());
    // A damaged signature reports all eight first bytes; any other start reports only four.
    if (LooksLikePng(head))
        Fail(in.FileName(), ImageFault::DamagedSignature, FirstBytes(head, kPngSignature.size()));
    Fail(in.FileName(), ImageFault::NotAPicture, FirstBytes(head, 4));
}

// The colour type and bit depth pairs a PNG may have.
bool IsAllowedDepth(PngColorType type, int depth)
{
    switch (type) {
    case PngColorType::Grey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngColorType::Indexed:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PngColorType::Rgb:
    case PngColorType::GreyAlpha:
    case PngColorType::Rgba:
        return depth == 8 || depth == 16;
    }
    return false;
}

// The caller passes the first chunk after the signature, so anything but IHDR there fails.
PngHeader DecodeHeader(const ChunkView& chunk, const std::string& name)
{
    if (!chunk.Is("IHDR"))
        Fail(name, ImageFault::FirstChunk, AtByte(chunk.start, chunk.type));
    // Exactly 13 bytes, so every fixed offset read below stays inside the data.
    if (chunk.data.size() != 13) {
        FaultFacts facts;
        facts.value = static_cast<std::int64_t>(chunk.data.size());
        Fail(name, ImageFault::HeaderLength, facts);
    }
    const std::uint8_t* data = chunk.data.data();
    const std::uint32_t width = BigEndian32(data);
    const std::uint32_t height = BigEndian32(data + 4);
    const int depth = data[8];
    const int type = data[9];
    FaultFacts facts;
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        facts.width = width;
        facts.height = height;
        Fail(name, ImageFault::Dimensions, facts);
    }
    // The type is checked before it is cast to PngColorType, so the enum only ever holds one of
    // the five listed values.
    if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) {
        facts.value = type;
        Fail(name, ImageFault::ColorType, facts);
    }
    PngHeader header;
    header.colorType = static_cast<PngColorType>(type);
    header.bitDepth = depth;
    // facts.value carries the type and facts.other the depth, so the message can name the pair.
    if (!IsAllowedDepth(header.colorType, depth)) {
        facts.value = type;
        facts.other = depth;
        Fail(name, ImageFault::DepthForType, facts);
    }
    // Bytes 10 and 11 are the compression and filter methods, and both must be 0.
    if (data[10] != 0 || data[11] != 0) {
        facts.value = data[10];
        facts.other = data[11];
        Fail(name, ImageFault::Methods, facts);
    }
    if (data[12] > 1) {
        facts.value = data[12];
        Fail(name, ImageFault::InterlaceMethod, facts);
    }
    // Both sides are already at most 0x7FFFFFFF here, so the casts to int keep their values.
    header.width = static_cast<int>(std::min<std::uint32_t>(width, 0x7FFFFFFF));
    header.height = static_cast<int>(std::min<std::uint32_t>(height, 0x7FFFFFFF));
    header.interlaced = data[12] == 1;
    return header;
}

// The header and the size of its rows, checked against the limits before anything is
// allocated for them.
PngHeaderInfo ReadHeaderChunk(ByteCursor& in, const ReadLimits& limits)
{
    // The order matters: the signature, then IHDR as the very first chunk, then the limits, and
    // only then does anyone allocate.
    ReadSignature(in);
    ChunkWalker walker(in);
    PngHeaderInfo info;
    info.header = DecodeHeader(walker.Next(), in.FileName());
    // The whole input size, which a full read holds next to the rows.
    info.fileBytes = static_cast<std::int64_t>(in.Size());
    const PngHeader& header = info.header;
    // A side past the limit is refused before the rows are sized: their size could overflow.
    if (header.width > ReadLimits::kMaxSide || header.height > ReadLimits::kMaxSide)
        limits.CheckPicture(in.FileName(), kPng, header.width, header.height, 0, limits.maxStoreBytes);
    // Every pass's rows, each with its filter byte; this is also the exact size that Inflate must
    // produce.
    info.storeBytes = StoreBytesOf(LayOutPasses(header));
    // The allowed store is the smaller of the caller's limit and what PixelImage can hold.
    limits.CheckPicture(in.FileName(), kPng, header.width, header.height, info.storeBytes,
        std::min(limits.maxStoreBytes, PixelImage::StoreLimit()));
    return info;
}

// Everything the chunk walk finds after the header.
struct ChunkLayout {
    std::uint64_t firstIdat = 0; // start of the first IDAT chunk
    std::uint64_t afterIdat = 0; // end of the last one
    // Each span points into the cursor's bytes (image.file in Decode) and stays valid only while
    // those bytes do.
    std::vector<std::span<const std::uint8_t>> idat;
    std::span<const std::uint8_t> palette;
    std::span<const std::uint8_t> transparency;
    // Kept apart from the span so that an empty tRNS chunk is still told apart from no tRNS chunk
    // at all.
    bool hasTransparency = false;
};

// Continues from just after IHDR and stops at IEND, so nothing after IEND is read or checked.
ChunkLayout WalkChunks(ByteCursor& in, const PngHeader& header)
{
    const std::string& name = in.FileName();
    ChunkWalker walker(in);
    ChunkLayout layout;
    bool seenPalette = false;
    // Set by the first non-IDAT chunk after image data; another IDAT after that fails, so the IDAT
    // chunks are consecutive and the gaps between them are just CRC, length and type.
    bool idatEnded = false;
    while (true) {
        const ChunkView chunk = walker.Next();
        if (chunk.Is("IDAT")) {
            if (idatEnded)
                Fail(name, ImageFault::SplitImageData, AtByte(chunk.start));
            if (layout.idat.empty())
                layout.firstIdat = chunk.start;
            layout.idat.push_back(chunk.data);
            layout.afterIdat = chunk.end;
            continue;
        }
        if (!layout.idat.empty())
            idatEnded = true;
        if (chunk.Is("IEND")) {
            if (layout.idat.empty())
                Fail(name, ImageFault::NoImageData);
            break;
        }
        if (chunk.Is("IHDR"))
            Fail(name, ImageFault::SecondHeader, AtByte(chunk.start));
        // An acTL chunk marks an animated file, and such files are refused.
        if (chunk.Is("acTL"))
            Fail(name, ImageFault::Animated);
        // PLTE may appear once, before the image data, with 1 to 256 three-byte entries.
        if (chunk.Is("PLTE")) {
            if (seenPalette)
                Fail(name, ImageFault::PaletteRepeated);
            if (!layout.idat.empty())
                Fail(name, ImageFault::PaletteAfterData);
            if (chunk.data.empty() || chunk.data.size() % 3 != 0 || chunk.data.size() > 256 * 3) {
                FaultFacts facts;
                facts.value = static_cast<std::int64_t>(chunk.data.size());
                Fail(name, ImageFault::PaletteLength, facts);
            }
            seenPalette = true;
            layout.palette = chunk.data;
            continue;
        }
        // When tRNS appears more than once, the last one found is the one kept.
        if (chunk.Is("tRNS")) {
            layout.transparency = chunk.data;
            layout.hasTransparency = true;
            continue;
        }
        // An unknown critical chunk is refused; an unknown ancillary one is passed over and stays
        // in the file's bytes.
        if (chunk.IsCritical())
            Fail(name, ImageFault::UnknownCriticalChunk, AtByte(chunk.start, chunk.type));
    }
    // Indexed files need a palette and grey files may not have one; RGB files may carry one, and
    // it is accepted.
    if (header.colorType == PngColorType::Indexed && !seenPalette)
        Fail(name, ImageFault::MissingPalette);
    if ((header.colorType == PngColorType::Grey || header.colorType == PngColorType::GreyAlpha)
        && seenPalette)
        Fail(name, ImageFault::GreyWithPalette);
    return layout;
}

// What tRNS declares, as the cleaning needs it. A tRNS chunk of the wrong length for the
// colour type declares nothing (decoders ignore it too).
SampleTransparency TransparencyOf(const PngHeader& header, const ChunkLayout& layout)
{
    SampleTransparency transparency;
    if (!layout.hasTransparency)
        return transparency;
    const auto data = layout.transparency;
    switch (header.colorType) {
    case PngColorType::Indexed:
        // One alpha byte per palette entry, taken for as many entries as the chunk holds.
        transparency.paletteAlpha.assign(data.begin(), data.end());
        break;
    case PngColorType::Grey:
        // Grey: a single 16-bit big-endian key sample, used only when the chunk is exactly 2 bytes
        // long.
        if (data.size() == 2) {
            transparency.hasKeyValue = true;
            transparency.keyValue[0] = (data[0] << 8) | data[1];
        }
        break;
    case PngColorType::Rgb:
        if (data.size() == 6) {
            transparency.hasKeyValue = true;
            for (int c = 0; c < 3; ++c)
                transparency.keyValue[c] = (data[2 * c] << 8) | data[2 * c + 1];
        }
        break;
    // Alpha colour types already carry their alpha, and a tRNS chunk declares nothing for them.
    case PngColorType::GreyAlpha:
    case PngColorType::Rgba:
        break;
    }
    return transparency;
}

// Lets unique_ptr free the decompressor on every way out of Inflate, the throws included.
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const
    {
        libdeflate_free_decompressor(decompressor);
    }
};

// The image data of several IDAT chunks, moved together inside the file's own bytes for as
// long as it is inflated, so that the stream is never copied: a file is held once, whatever
// its chunks. The bytes between the chunks (a CRC, a length, a type) are put aside meanwhile,
// and everything is put back as it was on leaving, failure or not.
class JoinedInPlace {
public:
    using Parts = std::vector<std::span<const std::uint8_t>>;

    // `parts` are spans into `file` and outlive this.
    JoinedInPlace(std::span<std::uint8_t> file, const Parts& parts)
        : m_file(file)
        , m_parts(parts)
    {
        // All the gaps are counted first so that m_gaps is allocated only once.
        std::size_t gapBytes = 0;
        for (std::size_t k = 1; k < parts.size(); ++k)
            gapBytes += Gap(k);
        m_gaps.reserve(gapBytes);
        std::size_t end = EndOf(0);
        for (std::size_t k = 1; k < parts.size(); ++k) {
            // Gap k is saved before part k moves down over it. Earlier moves never reach it,
            // because moved part k - 1 ends at or below its original end.
            const auto gap = file.subspan(EndOf(k - 1), Gap(k));
            m_gaps.insert(m_gaps.end(), gap.begin(), gap.end());
            // memmove because each part moves down by the sum of the gaps before it, and source
            // and destination can overlap. Example: data at 100..200 and 212..312 with a 12-byte
            // gap gives a stream at 100..300.
            std::memmove(file.data() + end, file.data() + StartOf(k), parts[k].size());
            end += parts[k].size();
        }
        m_stream = file.subspan(StartOf(0), end - StartOf(0));
    }
    ~JoinedInPlace()
    {
        // Back to front: each part returns to where it stood, above every part still moved.
        std::size_t end = StartOf(0) + m_stream.size();
        // The gaps were appended in order of k, so they are taken back from the end of m_gaps.
        std::size_t gapEnd = m_gaps.size();
        for (std::size_t k = m_parts.size() - 1; k >= 1; --k) {
            end -= m_parts[k].size();
            std::memmove(m_file.data() + StartOf(k), m_file.data() + end, m_parts[k].size());
            gapEnd -= Gap(k);
            std::memcpy(m_file.data() + EndOf(k - 1), m_gaps.data() + gapEnd, Gap(k));
        }
    }
    JoinedInPlace(const JoinedInPlace&) = delete;
    JoinedInPlace& operator=(const JoinedInPlace&) = delete;

    std::span<const std::uint8_t> Stream() const { return m_stream; }

private:
    std::size_t StartOf(std::size_t k) const
    {
        return static_cast<std::size_t>(m_parts[k].data() - m_file.data());
    }
    std::size_t EndOf(std::size_t k) const { return StartOf(k) + m_parts[k].size(); }
    // The bytes between part k - 1 and part k.
    std::size_t Gap(std::size_t k) const { return StartOf(k) - EndOf(k - 1); }

    std::span<std::uint8_t> m_file;
    // A reference, so the parts vector must outlive this object; in Inflate it is the caller's
    // layout.
    const Parts& m_parts;
    std::vector<std::uint8_t> m_gaps;
    std::span<std::uint8_t> m_stream;
};

// Inflates the one zlib stream that the IDAT chunks of `file` hold together into `out`.
void Inflate(const ChunkLayout& layout, std::span<std::uint8_t> file, std::span<std::uint8_t> out,
    const std::string& name)
{
    // Left empty for a single IDAT chunk, whose data is inflated where it stands with nothing
    // moved. When set, it is destroyed after the decompressor, on return or throw, which puts the
    // file back.
    std::optional<JoinedInPlace> joined;
    std::span<const std::uint8_t> stream = layout.idat.front();
    if (layout.idat.size() > 1)
        stream = joined.emplace(file, layout.idat).Stream();
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        throw std::bad_alloc();
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // out is exactly the row store, so a stream longer than the rows stops with INSUFFICIENT_SPACE
    // rather than writing past it.
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor.get(), stream.data(), stream.size(), out.data(), out.size(), &consumed, &produced);
    FaultFacts facts;
    facts.other = static_cast<std::int64_t>(out.size());
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        // The stream ended cleanly but produced fewer bytes than the rows need; facts give what
        // was produced and what was expected.
        if (produced < out.size()) {
            facts.value = static_cast<std::int64_t>(produced);
            Fail(name, ImageFault::ShortImageData, facts);
        }
        return;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        Fail(name, ImageFault::LongImageData, facts);
    // Damaged data and any other result all become BadImageData.
    case LIBDEFLATE_BAD_DATA:
    case LIBDEFLATE_SHORT_OUTPUT:
        break;
    }
    Fail(name, ImageFault::BadImageData);
}

// Decodes the file that `image.file` holds.
void Decode(PngImage& image, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(std::span<const std::uint8_t>(image.file), name, kPng);
    const PngHeaderInfo info = ReadHeaderChunk(in, limits);
    const ChunkLayout layout = WalkChunks(in, info.header);
    // A cancellation is honoured after the walk and before the rows are allocated and inflated.
    limits.CheckCancel(name, kPng);

    image.header = info.header;
    SampleImage& samples = image.samples;
    samples.width = info.header.width;
    samples.height = info.header.height;
    samples.depth = info.header.bitDepth;
    samples.layout = LayoutOf(info.header.colorType);
    samples.passes = LayOutPasses(info.header);
    // PLTE is already a multiple of three bytes long, so every entry is read.
    for (std::size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        samples.palette.push_back(
            ComposeColor(layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]));
    samples.transparency = TransparencyOf(info.header, layout);
    image.firstIdat = static_cast<std::size_t>(layout.firstIdat);
    image.afterIdat = static_cast<std::size_t>(layout.afterIdat);
    // Only the IDAT data is counted, without the chunks' lengths, types and CRCs.
    for (const auto data : layout.idat)
        image.imageDataBytes += data.size();
    try {
        // An allocation failure becomes a format error that states the size that was asked for.
        samples.rows = MakeFreshStore(static_cast<std::size_t>(info.storeBytes));
    } catch (const std::bad_alloc&) {
        FaultFacts facts;
        facts.value = info.storeBytes;
        Fail(name, ImageFault::NoMemory, facts);
    }
    // Inflates straight into the rows, filter bytes included; UnfilterPass then works on them in
    // place.
    Inflate(layout, image.file, samples.rows, name);
    for (const SamplePass& pass : samples.passes) {
        limits.CheckCancel(name, kPng);
        // A negative result means every row's filter type was valid; otherwise it is the first bad
        // row of the pass.
        const int bad = UnfilterPass(image.header, pass, samples.rows.data());
        if (bad >= 0) {
            FaultFacts facts;
            // The filter byte is just before a row's data. Example: offset 1, stride 11 and bad
            // row 2 give byte 22.
            facts.value = samples.rows[static_cast<std::size_t>(pass.offset - 1 + bad * pass.stride)];
            Fail(name, ImageFault::FilterType, facts);
        }
    }
}

// Allocates the bytes that hold the file, turning bad_alloc into a NoMemory format error, as
// Decode does for the rows.
PixelStore HoldFile(std::int64_t bytes, const std::string& name)
{
    try {
        return MakeFreshStore(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        FaultFacts facts;
        facts.value = bytes;
        Fail(name, ImageFault::NoMemory, facts);
    }
}

} // namespace

SampleLayout LayoutOf(PngColorType type)
{
    switch (type) {
    case PngColorType::Grey:
        return SampleLayout::Grey;
    case PngColorType::Rgb:
        return SampleLayout::Rgb;
    case PngColorType::Indexed:
        return SampleLayout::Indexed;
    case PngColorType::GreyAlpha:
        return SampleLayout::GreyAlpha;
    case PngColorType::Rgba:
        return SampleLayout::Rgba;
    }
    // Reached only for a value outside the enum's five colour types.
    return SampleLayout::Rgb;
}

bool IsPngSignature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= kPngSignature.size()
        && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

bool LooksLikePng(std::span<const std::uint8_t> bytes)
{
    // Fewer than four bytes never look like a PNG.
    if (bytes.size() < 4)
        return false;
    return (bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        || (bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G');
}

PngImage DecodePng(std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    // The size is checked before the copy is allocated.
    limits.CheckFileBytes(name, kPng, static_cast<std::int64_t>(bytes.size()));
    PngImage image;
    // Decode works on a private copy, because joining IDAT data moves bytes inside the file and
    // the caller's span must stay untouched.
    image.file = HoldFile(static_cast<std::int64_t>(bytes.size()), name);
    // Skipped for an empty input, whose data pointer may be null, which memcpy does not accept
    // even for zero bytes.
    if (!bytes.empty())
        std::memcpy(image.file.data(), bytes.data(), bytes.size());
    Decode(image, name, limits);
    return image;
}

PngImage ReadPngFile(const std::string& path, const ReadLimits& limits)
{
    FileReader reader(path);
    return ReadPngFile(reader, path, limits);
}

PngImage ReadPngFile(FileReader& reader, const std::string& path, const ReadLimits& limits)
{
    const auto size = static_cast<std::int64_t>(reader.Size());
    // Checked against the limits before the whole file is allocated.
    limits.CheckFileBytes(path, kPng, size);
    PngImage image;
    image.file = HoldFile(size, path);
    // A file that shrank since it was opened is decoded as far as it goes now, and found cut off.
    image.file.resize(reader.ReadAt(0, image.file));
    Decode(image, path, limits);
    return image;
}

// Only the signature and IHDR are read; no image data is inflated and nothing is allocated for
// rows.
PngHeaderInfo ReadPngHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(bytes, name, kPng);
    return ReadHeaderChunk(in, limits);
}

PngHeaderInfo ReadPngHeader(FileReader& file, const std::string& name, const ReadLimits& limits)
{
    ByteCursor in(file, name, kPng);
    return ReadHeaderChunk(in, limits);
}

// Walks the chunks without checking CRCs and stops at the first IDAT or IEND, so only the bytes
// before the image data are read.
std::optional<std::string> ReadPngText(FileReader& file, const std::string& name, const std::string& keyword)
{
    try {
        ByteCursor in(file, name, kPng);
        ReadSignature(in);
        // The longest text read: what this program writes is far shorter.
        constexpr std::uint32_t kLongestText = 4096;
        // Twelve bytes is the smallest chunk: length, type and CRC with no data.
        while (in.Remaining() >= 12) {
            const std::uint32_t length = in.ReadU32BigEndian();
            const std::span<const std::uint8_t> typeBytes = in.Take(4);
            const std::string type(typeBytes.begin(), typeBytes.end());
            if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFFu)
                return std::nullopt;
            // Other chunks and over-long text are skipped, data and CRC together.
            if (type != "tEXt" || length > kLongestText) {
                in.Skip(std::uint64_t { length } + 4);
                continue;
            }
            const std::span<const std::uint8_t> data = in.Take(length);
            const std::string text(data.begin(), data.end());
            in.Skip(4);
            const std::size_t separator = text.find('\0');
            // The keyword must match exactly. With keyword "Key", the text "Key\0value" gives
            // "value", while "Keys\0v" fails because its separator is at 4, not 3.
            if (separator != std::string::npos && text.compare(0, separator, keyword) == 0
                && separator == keyword.size())
                return text.substr(separator + 1);
        }
    } catch (const ImageFormatError&) {
        // Any format error during the walk, a cut-off file included, yields no text instead of a
        // throw.
        return std::nullopt; // a damaged file holds no text of ours
    }
    return std::nullopt;
}
