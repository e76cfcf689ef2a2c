#pragma once

#include "core/color.h"
#include "core/image_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// How the pixels of an image are stored.
//  - TrueColor: one TColor (0x00BBGGRR) per pixel, 4 bytes; every image the program creates.
//  - Indexed:   1, 4 or 8 bits per pixel, an index into `palette`; bits are packed most
//               significant first, as in a BMP row. Indices past the palette read as black.
//  - Bgr24:     3 bytes per pixel: blue, green, red.
//  - Masked16 / Masked32: a little-endian 16- or 32-bit word per pixel whose channels are
//               the bits of `masks`; bits outside the masks are carried and never changed.
enum class PixelEncoding : std::uint8_t {
    TrueColor,
    Indexed,
    Bgr24,
    Masked16,
    Masked32,
};

enum class RowOrder : std::uint8_t {
    TopDown, // storage row 0 is the top row
    BottomUp, // storage row 0 is the bottom row
};

struct ChannelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;
};

struct PixelFormat {
    PixelEncoding encoding = PixelEncoding::TrueColor;
    int bitsPerPixel = 32;
    ChannelMasks masks {};
    std::vector<TColor> palette {}; // Indexed only; at most 2^bitsPerPixel entries
    RowOrder rowOrder = RowOrder::TopDown;

    static PixelFormat TrueColor();
    // A table longer than 2^bitsPerPixel entries is cut to that length: no stored index can
    // reach the entries past it, and an index that did would not fit its bits.
    static PixelFormat Indexed(int bitsPerPixel, std::vector<TColor> palette, RowOrder order);
    static PixelFormat Bgr24(RowOrder order);
    static PixelFormat Masked(int bitsPerPixel, ChannelMasks masks, RowOrder order);

    // True when every TColor survives a write and read unchanged.
    bool HoldsEveryColor() const;

    friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// Bytes in one stored row: whole 32-bit words, as BMP rows are padded.
constexpr std::int64_t RowStride(std::int64_t width, int bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// Resizing or creating an image whose store cannot be had: too large for the
// configured limit, a byte count that overflows, or the allocation itself failing.
class OutOfResources : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whatever an image was read from and its writer needs again (for a BMP file, its
// headers). The image carries it along untouched.
class ImageOrigin {
public:
    virtual ~ImageOrigin() = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0; // exclusive
    int bottom = 0; // exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
};

// Memory for pixel stores. calloc takes large blocks as fresh zero pages from the system
// instead of writing zeros over them, so a new store is first touched by whatever fills it
// (a file read straight into it) rather than once more before. Value-initialising an element
// therefore writes nothing: a store is only ever made at its full size, never grown in
// place, so every byte of it is calloc's zero.
template<class T> struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template<class U> ZeroedAllocator(const ZeroedAllocator<U>&) noexcept { }
    T* allocate(std::size_t count)
    {
        if (void* block = std::calloc(count, sizeof(T)))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* block, std::size_t) noexcept { std::free(block); }
    template<class U> void construct(U*) noexcept { }
    template<class U, class... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
using PixelStore = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// What the program does with each new store before anything has written to it, set once by
// each program at start-up: the programs offer large blocks to the system for huge pages
// (AdviseLargePages), since on some machines a first touch of each small page costs more than
// the work then done on it. None until a program sets one; the core makes no system calls.
using FreshStoreAdvice = void (*)(void* block, std::size_t bytes);
void SetFreshStoreAdvice(FreshStoreAdvice advice);
FreshStoreAdvice CurrentFreshStoreAdvice();

// A zeroed store of `bytes`, handed to the fresh-store advice before anyone writes to it. Every
// pixel store is made here, and so is every other large block a reader fills at once (a PNG
// file held whole, its rows). Throws std::bad_alloc.
PixelStore MakeFreshStore(std::size_t bytes);

// A rectangular image of TColor pixels, (0, 0) at the top left. The pixel store keeps
// whole rows of `Stride()` bytes each, padding included, in the format's row order, so
// that a file's rows can be read into it and written back byte for byte.
class PixelImage {
public:
    PixelImage() = default; // 0 x 0, true colour

    // A width x height image of `format`, all store bytes zero. Throws std::invalid_argument
    // for a format whose bits per pixel do not fit its encoding (indexed: 1, 4 or 8; Bgr24:
    // 24; masked: 16 or 32; true colour: 32), and OutOfResources when the store cannot be had.
    // An indexed table longer than 2^bitsPerPixel entries is cut, as PixelFormat::Indexed does.
    static PixelImage Create(int width, int height, PixelFormat format);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool IsEmpty() const { return m_width == 0 || m_height == 0; }

    // Resizing keeps the pixels inside both sizes, makes new ones white and keeps the
    // format. On failure (OutOfResources) the image is left exactly as it was.
    void SetWidth(int width);
    void SetHeight(int height);

    // kOutsideImage for any position outside the image.
    TColor GetPixel(int x, int y) const;
    // Stores c, or in a reduced format the colour the format holds nearest to it.
    // Outside the image nothing happens.
    void SetPixel(int x, int y, TColor c);

    // Copies sourceRect of source onto destRect of this image, repeating pixels (no
    // blending). Destination positions outside this image are not written.
    void StretchCopy(Rect destRect, const PixelImage& source, Rect sourceRect);

    // Decodes row y (top-based) into out[0 .. Width()).
    void ReadRow(int y, TColor* out) const;

    const PixelFormat& Format() const { return m_format; }
    std::int64_t Stride() const { return m_stride; }
    // The storage row that holds image row y (top-based).
    int StorageRow(int y) const { return m_format.rowOrder == RowOrder::BottomUp ? m_height - 1 - y : y; }
    std::uint8_t* StorageRowData(int storageRow) { return m_store.data() + storageRow * m_stride; }
    const std::uint8_t* StorageRowData(int storageRow) const
    {
        return m_store.data() + storageRow * m_stride;
    }
    std::span<std::uint8_t> StoreBytes() { return m_store; }
    std::span<const std::uint8_t> StoreBytes() const { return m_store; }

    // The stored value (index or packed word) that holds c, or the nearest colour to it.
    std::uint32_t EncodeColor(TColor c) const;
    // SetPixel with the colour already encoded: for loops that write one colour many times.
    void SetEncodedPixel(int x, int y, std::uint32_t value);
    // The stored value at (x, y), without the bits that a masked format carries: equal to
    // `value` exactly when SetEncodedPixel(x, y, value) would leave the store as it is.
    // 0 outside the image.
    std::uint32_t GetEncodedPixel(int x, int y) const;

    // Set by every pixel write, resize and copy onto the image, also when the colour
    // written was the one already there; raw writes through the store do not set it.
    bool PixelsChanged() const { return m_pixelsChanged; }
    void MarkPixelsChanged() { m_pixelsChanged = true; }

    const std::shared_ptr<const ImageOrigin>& Origin() const { return m_origin; }
    void SetOrigin(std::shared_ptr<const ImageOrigin> origin) { m_origin = std::move(origin); }

    // Largest pixel store, in bytes, that any image may have: kDefaultStoreCeiling until the
    // program lowers it to what the machine can hold.
    static std::int64_t StoreLimit();
    static void SetStoreLimit(std::int64_t bytes);

private:
    void Resize(int width, int height);

    int m_width = 0;
    int m_height = 0;
    std::int64_t m_stride = 0;
    PixelFormat m_format = PixelFormat::TrueColor();
    PixelStore m_store;
    bool m_pixelsChanged = false;
    std::shared_ptr<const ImageOrigin> m_origin;
};

// Nearest palette entry to c by squared distance in RGB; the lowest index wins a tie,
// so a colour of the palette always maps to itself. 0 for an empty palette.
int NearestPaletteIndex(const std::vector<TColor>& palette, TColor c);

// n-bit channel value widened to 0..255 as round(v * 255 / (2^n - 1)).
int WidenChannel(std::uint32_t value, int bits);
