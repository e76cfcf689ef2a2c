#pragma once

#include "core/pixel_image.h"

#include <cstddef>
#include <cstdint>

// Sizes and field offsets of the BMP headers, and the masks a format implies, shared by the
// reader and the writer so that the two cannot drift apart.
namespace bmplayout {

// BITMAPFILEHEADER: "BM", u32 file size, u16 u16 reserved, u32 pixel offset.
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::size_t kPixelOffsetField = 10; // from the start of the file

// BITMAPCOREHEADER: u32 size, u16 width, u16 height, u16 planes, u16 bits per pixel.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kCoreEntrySize = 3; // blue, green, red

// BITMAPINFOHEADER: u32 size, i32 width, i32 height, u16 planes, u16 bits per pixel,
// u32 compression, u32 image size, i32 x and y pixels per metre, u32 colours used,
// u32 important colours. Longer headers go on with u32 red, green, blue masks in their
// bytes 40 to 51, then fields this program does not use.
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kInfoEntrySize = 4; // blue, green, red, reserved
constexpr std::uint32_t kMasksEndInHeader = 52;
// An OS/2 2.x header: the same first 40 bytes, but compression 3 and 4 mean other codecs.
constexpr std::uint32_t kOs2HeaderSize = 64;
// Three u32 masks after a 40-byte header of a bit-field file.
constexpr std::uint32_t kMasksSize = 12;
constexpr std::uint32_t kMaxTableEntries = 256;

// The longer info headers go on, each where the shorter one ends (offsets from the header's
// start): the 56-byte header with u32 alpha mask at 52; the 108-byte one with u32 colour-space
// type at 56, nine u32 end points (red, green, blue x, y, z) at 60 and three u32 gammas at 96;
// the 124-byte one with u32 rendering intent at 108, u32 profile offset (from the header's start)
// at 112, u32 profile size at 116 and 4 reserved bytes.
constexpr std::uint32_t kAlphaMaskHeaderSize = 56;
constexpr std::uint32_t kColorSpaceHeaderSize = 108;
constexpr std::uint32_t kProfileHeaderSize = 124;
constexpr std::size_t kAlphaMaskField = 52;
constexpr std::size_t kColorSpaceField = 56;
constexpr std::size_t kEndPointsField = 60;
constexpr std::size_t kColorSpaceFieldsEnd = 108; // after the gammas
constexpr std::size_t kProfileOffsetField = 112;
constexpr std::size_t kProfileSizeField = 116;

// Colour-space types, four characters read as a u32. Calibrated RGB is 0: its end points and
// gammas say the colours, and when they are all zero they say nothing.
constexpr std::uint32_t kCalibratedRgb = 0;
constexpr std::uint32_t kSrgb = 0x73524742; // "sRGB"
constexpr std::uint32_t kWindowsColorSpace = 0x57696E20; // "Win ", the system's own: sRGB
constexpr std::uint32_t kEmbeddedProfile = 0x4D424544; // "MBED"
constexpr std::uint32_t kLinkedProfile = 0x4C494E4B; // "LINK"

// What plain 16- and 32-bit pixels hold, and what bit fields whose masks are all zero mean.
inline constexpr ChannelMasks kMasks555 { 0x7C00, 0x03E0, 0x001F };
inline constexpr ChannelMasks kMasks565 { 0xF800, 0x07E0, 0x001F };
inline constexpr ChannelMasks kMasks888 { 0x00FF0000, 0x0000FF00, 0x000000FF };

inline constexpr const ChannelMasks& PlainMasks(int bitsPerPixel)
{
    return bitsPerPixel == 16 ? kMasks555 : kMasks888;
}
inline constexpr const ChannelMasks& DefaultBitFieldMasks(int bitsPerPixel)
{
    return bitsPerPixel == 16 ? kMasks565 : kMasks888;
}

} // namespace bmplayout
