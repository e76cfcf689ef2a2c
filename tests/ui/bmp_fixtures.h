#pragma once

#include "core/color.h"
#include "tests/support/bmp_builder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// BMP files written byte by byte by the shared builder, so the tests know every byte a saved
// file must hold.
namespace fixture {

inline void PutU16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}
inline void PutU32(QByteArray& out, quint32 value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

inline QByteArray ToByteArray(const bmptest::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

inline bmptest::FileSpec BaseLayout(int width, int height, int bitsPerPixel)
{
    bmptest::FileSpec layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
    layout.xPixelsPerMeter = 2835;
    layout.yPixelsPerMeter = 2835;
    return layout;
}

// File and 40-byte info headers of an uncompressed bottom-up file, without its table and rows.
inline QByteArray Headers(int width, int height, int bitsPerPixel, int paletteEntries)
{
    bmptest::FileSpec layout = BaseLayout(width, height, bitsPerPixel);
    const auto rows = static_cast<std::uint32_t>(bmptest::Stride(width, bitsPerPixel) * height);
    layout.colorsUsed = static_cast<std::uint32_t>(paletteEntries);
    layout.imageSize = rows;
    layout.pixelOffset = static_cast<std::uint32_t>(14 + 40 + 4 * paletteEntries);
    layout.fileSize = *layout.pixelOffset + rows;
    return ToByteArray(bmptest::BuildFile(layout));
}

// A 24-bit file; `pixels` top row first.
inline QByteArray Bmp24(int width, int height, const std::vector<TColor>& pixels)
{
    bmptest::FileSpec layout = BaseLayout(width, height, 24);
    layout.pixels = bmptest::PackRows(width, height, 24,
        [&](int x, int y) { return bmptest::Stored24(pixels[static_cast<std::size_t>(y) * width + x]); });
    return ToByteArray(bmptest::BuildFile(layout));
}

// An 8-bit file with a palette; `indices` top row first.
inline QByteArray Bmp8(
    int width, int height, const std::vector<TColor>& palette, const std::vector<int>& indices)
{
    bmptest::FileSpec layout = BaseLayout(width, height, 8);
    layout.table = bmptest::TableOf(palette);
    layout.pixels = bmptest::PackRows(width, height, 8, [&](int x, int y) {
        return static_cast<std::uint32_t>(indices[static_cast<std::size_t>(y) * width + x]);
    });
    return ToByteArray(bmptest::BuildFile(layout));
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace fixture
