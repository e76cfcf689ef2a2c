/*
 * Turns an image fault and its facts into an English reason, and carries both in an exception.
 * KindOf sorts each ImageFault into one of the broader FormatFailure kinds, and FailureKindName
 * gives each kind its key text. EnglishReason words a fault from only the FaultFacts fields that
 * fault uses, with the anonymous-namespace helpers naming sections and sizes, and BytesInHex and
 * MaskInHex writing raw bytes and masks. ImageFormatError builds its what() text once, at
 * construction, from the quoted path and EnglishReason. It keeps the path, format, fault and facts
 * so that Reason() can rebuild the same text without the path.
 */
#include "fileio/format_error.h"

#include "fileio/quoting.h"

#include <cstdio>

namespace {

// Decimal, with a leading minus for a negative value, as std::to_string writes an int64.
std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

// Names the section a CutOff read ran past. For Chunk the type comes from facts.name, so a name of
// IDAT reads "IDAT chunk".
std::string SectionName(const FaultFacts& facts)
{
    switch (facts.section) {
    case FileSection::FileHeader:
        return "file header";
    case FileSection::DibHeader:
        return "header";
    case FileSection::CoreHeader:
        return "core header";
    case FileSection::InfoHeader:
        return "info header";
    case FileSection::ColorMasks:
        return "colour masks";
    case FileSection::ColorTable:
        return "colour table";
    case FileSection::PixelData:
        return "pixel data";
    case FileSection::Signature:
        return "PNG signature";
    case FileSection::ChunkHeader:
        return "chunk header";
    case FileSection::Chunk:
        return facts.name + " chunk";
    }
    // Reached only for a section value outside the enumerators, since every listed one returns
    // above.
    return "data";
}

std::string Size(const FaultFacts& facts)
{
    // Width 640 and height 480 give "640 x 480 pixels".
    return Number(facts.width) + " x " + Number(facts.height) + " pixels";
}

} // namespace

// Walks from the highest of the `count` low bytes down to byte 0, so the byte the file holds first
// comes first: value 0x1234 with count 2 shifts by 8 and then by 0, giving "12 34". The value is
// made unsigned before the shift so that a negative value does not spread its sign bits. A count
// of 0 or less gives an empty string.
std::string BytesInHex(std::int64_t value, std::int64_t count)
{
    std::string text;
    for (std::int64_t i = count - 1; i >= 0; --i) {
        // "%02X" of a value masked to 0xFF prints at most two digits, so four chars leave room for
        // the terminator.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X",
            static_cast<unsigned>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
        // The space goes only between bytes, never before the first one.
        if (!text.empty())
            text += ' ';
        text += byte;
    }
    return text;
}

std::string MaskInHex(std::int64_t mask)
{
    char hex[12];
    // Pads to at least eight hex digits, so mask 0xF800 prints "0000F800"; twelve chars hold that
    // and the terminator.
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(mask));
    return hex;
}

// Other breaks out of the switch to share the final return, which also catches any value outside
// the enumerators, so every input gets one of the seven keys.
const char* FailureKindName(FormatFailure kind)
{
    switch (kind) {
    case FormatFailure::CutOff:
        return "cut-off";
    case FormatFailure::Corrupt:
        return "corrupt";
    case FormatFailure::Unsupported:
        return "unsupported";
    case FormatFailure::TooLarge:
        return "too-large";
    case FormatFailure::OutOfMemory:
        return "out-of-memory";
    case FormatFailure::Cancelled:
        return "cancelled";
    case FormatFailure::Other:
        break;
    }
    return "other";
}

// Lists only the faults that are not Corrupt, and any fault without a case here falls to the
// default as Corrupt. NoMemory is the only fault mapped to OutOfMemory, and Other is never
// returned.
FormatFailure KindOf(ImageFault fault)
{
    switch (fault) {
    case ImageFault::CutOff:
    case ImageFault::ShortImageData:
        return FormatFailure::CutOff;
    case ImageFault::Cancelled:
        return FormatFailure::Cancelled;
    case ImageFault::SideTooLong:
    case ImageFault::TooManyPixels:
    case ImageFault::StoreTooLarge:
    case ImageFault::FileTooLarge:
        return FormatFailure::TooLarge;
    case ImageFault::NoMemory:
        return FormatFailure::OutOfMemory;
    case ImageFault::NotAPicture:
    case ImageFault::BitDepth:
    case ImageFault::Compression:
    case ImageFault::BitFieldsDepth:
    case ImageFault::TopDownCompressed:
    case ImageFault::Methods:
    case ImageFault::InterlaceMethod:
    case ImageFault::Animated:
    case ImageFault::UnknownCriticalChunk:
        return FormatFailure::Unsupported;
    default:
        return FormatFailure::Corrupt;
    }
}

// Each case reads just the facts fields that the fault uses and ignores the rest; only NotAPicture
// looks at the format. Every text starts in lower case so that it can follow the quoted path and
// ": " in what().
std::string EnglishReason(ImageFormat format, ImageFault fault, const FaultFacts& facts)
{
    switch (fault) {
    case ImageFault::CutOff:
        // Here position holds the file's size and value the bytes needed. A 30-byte file cut
        // inside a 40-byte info header reads "cut off inside its info header (the file has 30
        // bytes, the info header needs 40)".
        return "cut off inside its " + SectionName(facts) + " (the file has " + Number(facts.position)
            + " bytes, the " + SectionName(facts) + " needs " + Number(facts.value) + ")";
    case ImageFault::NotAPicture: {
        // Here other counts the leading bytes found. With none, only the opening parenthesis is
        // kept, and each format closes it with its own "it is too short)".
        const std::string start
            = facts.other > 0 ? " (it starts with " + BytesInHex(facts.value, facts.other) : " (";
        if (format == ImageFormat::Bmp)
            return "not a BMP file" + start + (facts.other > 0 ? ", not \"BM\")" : "it is too short)");
        if (format == ImageFormat::Png)
            return "not a PNG file" + start
                + (facts.other > 0 ? ", not the PNG signature)" : "it is too short)");
        // For an unknown format, a file too short to show any bytes gets no parenthesis at all.
        return "neither a BMP nor a PNG file" + (facts.other > 0 ? start + ")" : std::string());
    }
    case ImageFault::Cancelled:
        return "reading it was cancelled";
    case ImageFault::SideTooLong:
        return "a picture of " + Size(facts) + "; a side may be at most " + Number(facts.limit) + " pixels";
    case ImageFault::TooManyPixels:
        // The pixel count is worked out in 64 bits, so 70000 x 70000 prints 4900000000.
        return "a picture of " + Size(facts) + " (" + Number(facts.width * facts.height)
            + "), more than the limit of " + Number(facts.limit) + " pixels";
    case ImageFault::StoreTooLarge:
        return "a picture of " + Size(facts) + " whose pixels need " + Number(facts.value)
            + " bytes, more than the limit of " + Number(facts.limit) + " bytes";
    case ImageFault::FileTooLarge:
        return Number(facts.value) + " bytes long, more than the limit of " + Number(facts.limit)
            + " bytes for a file that is held whole";
    case ImageFault::NoMemory:
        return "not enough memory for its " + Number(facts.value) + " bytes";
    case ImageFault::HeaderSize:
        return "an unknown header size of " + Number(facts.value)
            + " bytes (12, 40, or 52 and more are read)";
    case ImageFault::Planes:
        return "not a valid bitmap: it has " + Number(facts.value) + " colour planes, a bitmap has 1";
    case ImageFault::TableTooLong:
        return "a colour table of " + Number(facts.value) + " entries (at most 256)";
    case ImageFault::BitDepth:
        return "an unsupported bit depth of " + Number(facts.value)
            + " (1, 4, 8, 16, 24 and 32 bits per pixel are supported)";
    case ImageFault::Compression:
        // Here name holds what the compression code means, so both the number and its meaning are
        // shown.
        return "unsupported compression " + Number(facts.value) + " (" + facts.name + ")";
    case ImageFault::CompressionDepth:
        return "corrupt: " + facts.name + " compression with " + Number(facts.value)
            + " bits per pixel (it needs " + Number(facts.other) + ")";
    case ImageFault::BitFieldsDepth:
        return "unsupported bit fields with " + Number(facts.value)
            + " bits per pixel (bit fields are supported with 16 and 32)";
    case ImageFault::MaskGaps:
        // Here value is the mask itself, printed in hex, and name is its channel.
        return "not a valid bitmap: its " + facts.name + " mask " + MaskInHex(facts.value)
            + " has a gap (the bits of a channel must be contiguous)";
    case ImageFault::MaskPastPixel:
        return "not a valid bitmap: its " + facts.name + " mask " + MaskInHex(facts.value)
            + " reaches past the " + Number(facts.other) + " bits of a pixel";
    case ImageFault::MasksOverlap:
        return "not a valid bitmap: its " + facts.name + " mask " + MaskInHex(facts.value)
            + " shares bits with its " + facts.secondName + " mask " + MaskInHex(facts.other);
    case ImageFault::Width:
        return "corrupt: its width is " + Number(facts.value) + " (it must be at least 1)";
    case ImageFault::ZeroHeight:
        return "corrupt: its height is 0";
    case ImageFault::TopDownCompressed:
        return "an unsupported top-down " + facts.name
            + " bitmap (compressed rows are stored bottom row first)";
    case ImageFault::DamagedSignature:
        // value holds up to eight bytes as found and other their count, written before the
        // expected signature so the two can be compared.
        return "a damaged PNG signature (" + BytesInHex(facts.value, facts.other)
            + ", where a PNG starts with 89 50 4E 47 0D 0A 1A 0A)";
    case ImageFault::ChunkType:
        // The type is quoted with the same Quoted that what() uses for the path.
        return "a chunk with the invalid type " + Quoted(facts.name) + " at byte " + Number(facts.position);
    case ImageFault::ChunkLength:
        return "a " + facts.name + " chunk of " + Number(facts.value) + " bytes at byte "
            + Number(facts.position) + ", more than a chunk may hold (2147483647)";
    case ImageFault::Crc:
        return "a CRC error in its " + facts.name + " chunk at byte " + Number(facts.position);
    case ImageFault::FirstChunk:
        return "no IHDR chunk first (it starts with a " + facts.name + " chunk)";
    case ImageFault::HeaderLength:
        return "an IHDR chunk of " + Number(facts.value) + " bytes instead of 13";
    case ImageFault::Dimensions:
        return "a picture of " + Size(facts) + ", which PNG does not allow";
    case ImageFault::ColorType:
        return "the unknown colour type " + Number(facts.value);
    case ImageFault::DepthForType:
        return "colour type " + Number(facts.value) + " with bit depth " + Number(facts.other)
            + ", which PNG does not allow";
    case ImageFault::Methods:
        return "compression method " + Number(facts.value) + " and filter method " + Number(facts.other)
            + "; only 0 and 0 exist";
    case ImageFault::InterlaceMethod:
        return "the unknown interlace method " + Number(facts.value);
    case ImageFault::SplitImageData:
        return "IDAT chunks that are not consecutive (another IDAT at byte " + Number(facts.position) + ")";
    case ImageFault::NoImageData:
        return "no IDAT chunk: there is no image data";
    case ImageFault::SecondHeader:
        return "a second IHDR chunk at byte " + Number(facts.position);
    case ImageFault::Animated:
        return "an animated PNG (it has an acTL chunk); only its first frame could be cleaned, so it is left "
               "alone";
    case ImageFault::PaletteRepeated:
        return "a second PLTE chunk";
    case ImageFault::PaletteAfterData:
        return "a PLTE chunk after the image data";
    case ImageFault::PaletteLength:
        return "a PLTE chunk of " + Number(facts.value)
            + " bytes; a palette holds 1 to 256 entries of 3 bytes";
    case ImageFault::UnknownCriticalChunk:
        return "the unknown critical chunk " + facts.name + " at byte " + Number(facts.position)
            + "; its pixels cannot be read safely";
    case ImageFault::MissingPalette:
        return "an indexed-colour PNG without a PLTE chunk";
    case ImageFault::GreyWithPalette:
        return "a grey PNG with a PLTE chunk";
    case ImageFault::ShortImageData:
        // Here value is what the data unpacked to and other is what the picture needs, as the
        // header lists for this fault.
        return "too little image data: it unpacks to " + Number(facts.value) + " bytes, the picture needs "
            + Number(facts.other);
    case ImageFault::LongImageData:
        return "more image data than its picture needs (" + Number(facts.other) + " bytes)";
    case ImageFault::BadImageData:
        return "image data that does not unpack: the compressed stream is damaged or cut off";
    case ImageFault::FilterType:
        return "a row with the unknown filter type " + Number(facts.value);
    }
    // Reached only for a fault value outside the enumerators, since every ImageFault has a case
    // above.
    return "an unknown fault";
}

// The base class is initialised first, whatever the list order, so Quoted and EnglishReason read
// `path` and `facts` while they are still whole. Only afterwards are they moved into the members.
ImageFormatError::ImageFormatError(std::string path, ImageFormat format, ImageFault fault, FaultFacts facts)
    : std::runtime_error(Quoted(path) + ": " + EnglishReason(format, fault, facts))
    , m_path(std::move(path))
    , m_format(format)
    , m_fault(fault)
    , m_facts(std::move(facts))
{ }

// Rebuilds the text from the stored fields rather than cutting it out of what(), so it equals the
// part of what() after the quoted path and ": ".
std::string ImageFormatError::Reason() const
{
    return EnglishReason(m_format, m_fault, m_facts);
}
