#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The failures of a picture file's content, for every format the program reads: one type
// whose facts are fields, so that each program words its own message (English in the batch
// tool, Russian in the windows) and no code searches a message's text.

// The formats a failure can be of; what each is called, and how a file of it is recognised,
// is the image-file layer's table (imagefile/image_formats.h).
enum class ImageFormat : std::uint8_t {
    Unknown, // no format: the file's first bytes say nothing the program reads
    Bmp,
    Png,
};

// What kind of failure it is: the one list every program and the page word their messages by.
enum class FormatFailure : std::uint8_t {
    CutOff, // the file ends before what it announces
    Corrupt, // the content breaks the format's rules
    Unsupported, // well formed, but not something this program reads
    TooLarge, // past a limit of the read
    OutOfMemory, // memory for the pixels or a new file could not be had
    Cancelled, // the read's or the cleaning's cancel flag was set
    Other, // none of these: a failure outside the picture (no picture open, a lost worker)
};
inline constexpr int kFormatFailureCount = static_cast<int>(FormatFailure::Other) + 1;

// The kind's name, as the page keys its texts: "cut-off", "corrupt", "unsupported", "too-large",
// "out-of-memory", "cancelled", "other".
const char* FailureKindName(FormatFailure kind);

// Where in the file a read ran past its end.
enum class FileSection : std::uint8_t {
    FileHeader,
    DibHeader, // the start of the image header, before its size says which one it is
    CoreHeader,
    InfoHeader,
    ColorMasks,
    ColorTable,
    PixelData,
    Signature,
    ChunkHeader,
    Chunk, // FaultFacts::name says which chunk
};

// The one thing that is wrong. Each has its kind (KindOf) and its wording in each program.
enum class ImageFault : std::uint8_t {
    // Any format.
    CutOff, // section; position: the file's size; value: the bytes the section needs
    NotAPicture, // value: the first bytes (up to 4, big-endian), other: how many there are
    Cancelled,
    // For these three, value is what the pixels would need in bytes (0 for a side too long).
    SideTooLong, // width, height; limit: pixels a side
    TooManyPixels, // width, height; limit: pixels
    StoreTooLarge, // width, height; limit: bytes
    FileTooLarge, // value: the file's bytes; limit: bytes
    NoMemory, // value: the bytes that could not be had (the one fault of kind OutOfMemory)
    // BMP.
    HeaderSize, // value
    Planes, // value
    TableTooLong, // value: entries
    BitDepth, // value
    Compression, // value; name: what the code means
    CompressionDepth, // name: the compression; value: bits per pixel; other: the bits it needs
    BitFieldsDepth, // value: bits per pixel
    MaskGaps, // value: the mask; name: its channel
    MaskPastPixel, // value: the mask; name: its channel; other: bits per pixel
    // value: the mask; name: its channel; other: the mask it shares bits with; secondName: whose
    MasksOverlap,
    Width, // value
    ZeroHeight,
    TopDownCompressed, // name: the compression
    // PNG.
    DamagedSignature, // value: the first bytes as found (up to 8, big-endian); other: how many
    ChunkType, // name: the type, escaped; position
    ChunkLength, // name; value: the length; position
    Crc, // name; position
    FirstChunk, // name: the chunk found first
    HeaderLength, // value
    Dimensions, // width, height
    ColorType, // value
    DepthForType, // value: colour type; other: bit depth
    Methods, // value: compression method; other: filter method
    InterlaceMethod, // value
    SplitImageData, // position of the late IDAT chunk
    NoImageData,
    SecondHeader, // position
    Animated,
    PaletteRepeated,
    PaletteAfterData,
    PaletteLength, // value: bytes
    UnknownCriticalChunk, // name; position
    MissingPalette,
    GreyWithPalette,
    ShortImageData, // value: bytes unpacked; other: bytes the picture needs
    LongImageData, // other: bytes the picture needs
    BadImageData,
    FilterType, // value
};

FormatFailure KindOf(ImageFault fault);

struct FaultFacts {
    FileSection section = FileSection::FileHeader; // for CutOff
    std::string name; // a chunk type, a compression's or a channel's name
    std::string secondName; // a second channel's name
    std::int64_t value = 0;
    std::int64_t other = 0;
    std::int64_t limit = 0;
    std::int64_t position = 0; // byte offset in the file
    std::int64_t width = 0;
    std::int64_t height = 0;
};

class ImageFormatError : public std::runtime_error {
public:
    ImageFormatError(std::string path, ImageFormat format, ImageFault fault, FaultFacts facts = {});

    const std::string& Path() const { return m_path; }
    ImageFormat Format() const { return m_format; }
    FormatFailure Kind() const { return KindOf(m_fault); }
    ImageFault Fault() const { return m_fault; }
    const FaultFacts& Facts() const { return m_facts; }
    // What is wrong, in English, without the file's name: "a CRC error in its IDAT chunk at
    // byte 33". what() is the file's quoted name, ": " and this.
    std::string Reason() const;

private:
    std::string m_path;
    ImageFormat m_format;
    ImageFault m_fault;
    FaultFacts m_facts;
};

// Facts as both languages write them: the first `count` bytes of `value` (big-endian, as the
// file holds them) in hexadecimal, "89 50 4E 47"; a channel mask, "0000F800".
std::string BytesInHex(std::int64_t value, std::int64_t count);
std::string MaskInHex(std::int64_t mask);

// The English reason for any fault and its facts.
std::string EnglishReason(ImageFormat format, ImageFault fault, const FaultFacts& facts);
