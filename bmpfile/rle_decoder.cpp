#include "bmpfile/rle_decoder.h"

#include "fileio/byte_cursor.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes pixels of one image row, dropping those past the right edge.
class RowWriter {
public:
    RowWriter(PixelImage& target, const std::array<std::array<std::uint8_t, 3>, 256>& bgr)
        : m_target(target)
        , m_bgr(bgr)
    { }

    bool InsideImage() const { return m_row < m_target.Height(); }
    bool RowHasRoom() const { return m_x < m_target.Width(); }

    void Put(std::uint8_t index)
    {
        if (m_x < m_target.Width() && m_row < m_target.Height()) {
            std::memcpy(
                m_target.StorageRowData(m_row) + 3 * static_cast<std::int64_t>(m_x), m_bgr[index].data(), 3);
            ++m_x;
        }
    }
    void EndOfLine()
    {
        m_x = 0;
        ++m_row;
    }
    // dx and dy are at most 255, so the sums below stay far from overflow; clamping keeps
    // the position where Put can see it is outside.
    void Move(int dx, int dy)
    {
        m_x = std::min(m_x + dx, m_target.Width());
        m_row = std::min(m_row + dy, m_target.Height());
    }

private:
    PixelImage& m_target;
    const std::array<std::array<std::uint8_t, 3>, 256>& m_bgr;
    int m_x = 0;
    int m_row = 0; // storage row: 0 is the bottom row, as the data runs
};

} // namespace

void DecodeRle(std::span<const std::uint8_t> data, int bitsPerPixel, const std::vector<TColor>& table,
    PixelImage& target, const std::string& fileName, const std::atomic<bool>* cancel)
{
    auto checkCancel = [&] {
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw ImageFormatError(fileName, ImageFormat::Bmp, ImageFault::Cancelled);
    };
    std::array<std::array<std::uint8_t, 3>, 256> bgr {};
    for (std::size_t i = 0; i < std::min<std::size_t>(table.size(), 256); ++i)
        bgr[i] = { static_cast<std::uint8_t>(BlueOf(table[i])), static_cast<std::uint8_t>(GreenOf(table[i])),
            static_cast<std::uint8_t>(RedOf(table[i])) };

    // Pixels the data leaves out take entry 0: fill the first row, then copy it down.
    const int width = target.Width();
    const int height = target.Height();
    if (width == 0 || height == 0)
        return;
    std::uint8_t* first = target.StorageRowData(0);
    for (int x = 0; x < width; ++x)
        std::memcpy(first + 3 * static_cast<std::int64_t>(x), bgr[0].data(), 3);
    for (int row = 1; row < height; ++row)
        std::memcpy(target.StorageRowData(row), first, static_cast<std::size_t>(target.Stride()));

    ByteCursor in(data, fileName, ImageFormat::Bmp);
    in.SetSection(FileSection::PixelData);
    RowWriter out(target, bgr);
    const bool four = bitsPerPixel == 4;
    // Codes that write nothing (runs past the right edge) can fill a large file: the cancel
    // is checked every so many codes as well as at each end of line.
    constexpr unsigned kCodesBetweenChecks = 1u << 16;
    unsigned codes = 0;
    while (in.Has(2) && out.InsideImage()) {
        if (++codes == kCodesBetweenChecks) {
            codes = 0;
            checkCancel();
        }
        std::uint8_t count = in.ReadU8();
        std::uint8_t value = in.ReadU8();
        if (count > 0) {
            // An encoded run; RLE4 alternates the two nibbles of the value.
            for (int i = 0; i < count && out.RowHasRoom(); ++i)
                out.Put(four ? static_cast<std::uint8_t>((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        switch (value) {
        case 0:
            checkCancel();
            out.EndOfLine();
            break;
        case 1:
            return;
        case 2: {
            if (!in.Has(2))
                return;
            int dx = in.ReadU8();
            int dy = in.ReadU8();
            out.Move(dx, dy);
            break;
        }
        default: {
            // A literal of `value` pixels, padded to a whole 16-bit word.
            std::uint64_t bytes = four ? (value + 1u) / 2 : value;
            std::uint64_t padded = bytes + (bytes & 1);
            std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, in.Remaining()));
            std::span<const std::uint8_t> literal = in.Take(available);
            for (int i = 0; i < value; ++i) {
                std::size_t byteIndex = four ? static_cast<std::size_t>(i / 2) : static_cast<std::size_t>(i);
                if (byteIndex >= literal.size())
                    return; // the data ended inside the literal
                std::uint8_t b = literal[byteIndex];
                out.Put(four ? static_cast<std::uint8_t>((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            in.Skip(std::min<std::uint64_t>(padded - available, in.Remaining()));
            break;
        }
        }
    }
}
