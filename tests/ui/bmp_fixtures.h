#pragma once

#include "core/color.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// BMP files written byte by byte, so the tests know every byte a saved file must hold.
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

// File and 40-byte info headers of an uncompressed bottom-up file.
inline QByteArray Headers(int width, int height, int bitsPerPixel, int paletteEntries)
{
    const quint32 stride = ((width * bitsPerPixel + 31) / 32) * 4;
    const quint32 offset = 14 + 40 + 4 * paletteEntries;
    QByteArray out;
    out.append("BM");
    PutU32(out, offset + stride * height);
    PutU32(out, 0);
    PutU32(out, offset);
    PutU32(out, 40);
    PutU32(out, width);
    PutU32(out, height);
    PutU16(out, 1);
    PutU16(out, bitsPerPixel);
    PutU32(out, 0);
    PutU32(out, stride * height);
    PutU32(out, 2835);
    PutU32(out, 2835);
    PutU32(out, paletteEntries);
    PutU32(out, 0);
    return out;
}

// A 24-bit file; `pixels` top row first.
inline QByteArray Bmp24(int width, int height, const std::vector<TColor>& pixels)
{
    QByteArray out = Headers(width, height, 24, 0);
    const int stride = ((width * 24 + 31) / 32) * 4;
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            TColor c = pixels[static_cast<std::size_t>(y * width + x)];
            row[3 * x] = char(BlueOf(c));
            row[3 * x + 1] = char(GreenOf(c));
            row[3 * x + 2] = char(RedOf(c));
        }
        out.append(row);
    }
    return out;
}

// An 8-bit file with a palette; `indices` top row first.
inline QByteArray Bmp8(
    int width, int height, const std::vector<TColor>& palette, const std::vector<int>& indices)
{
    QByteArray out = Headers(width, height, 8, static_cast<int>(palette.size()));
    for (TColor c : palette) {
        out.append(char(BlueOf(c)));
        out.append(char(GreenOf(c)));
        out.append(char(RedOf(c)));
        out.append('\0');
    }
    const int stride = ((width * 8 + 31) / 32) * 4;
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x)
            row[x] = char(indices[static_cast<std::size_t>(y * width + x)]);
        out.append(row);
    }
    return out;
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
