// Draws the program's two pictures and writes them as BMP files:
//   about.bmp  179 x 155, 8 bits per pixel, a palette of 255 entries; its bottom-left
//              colour is the background that the about box leaves undrawn
//   icon.bmp   32 x 32, 4 bits per pixel, the 16 standard colours
// Usage: draw_pictures <output folder>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t red, green, blue;
};

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

// An uncompressed bottom-up BMP with a 40-byte header. `pixels` holds one palette index
// per pixel, top row first.
std::vector<std::uint8_t> EncodeIndexed(int width, int height, int bitsPerPixel,
    const std::vector<Rgb>& palette, const std::vector<std::uint8_t>& pixels)
{
    const std::uint32_t stride = ((width * bitsPerPixel + 31) / 32) * 4;
    const std::uint32_t pixelOffset = 14 + 40 + 4 * static_cast<std::uint32_t>(palette.size());
    const std::uint32_t fileSize = pixelOffset + stride * height;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    PutU32(out, fileSize);
    PutU32(out, 0);
    PutU32(out, pixelOffset);
    PutU32(out, 40);
    PutU32(out, static_cast<std::uint32_t>(width));
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU16(out, 1);
    PutU16(out, static_cast<std::uint32_t>(bitsPerPixel));
    PutU32(out, 0); // no compression
    PutU32(out, stride * height);
    PutU32(out, 3780); // 96 pixels per inch
    PutU32(out, 3780);
    PutU32(out, static_cast<std::uint32_t>(palette.size()));
    PutU32(out, 0);
    for (const Rgb& entry : palette) {
        out.push_back(entry.blue);
        out.push_back(entry.green);
        out.push_back(entry.red);
        out.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(stride, 0);
        for (int x = 0; x < width; ++x) {
            std::uint8_t index = pixels[static_cast<std::size_t>(y) * width + x];
            if (bitsPerPixel == 8)
                row[x] = index;
            else
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// The about picture: a shaded ball (a sprite) with its fringe of near-background pixels
// being trimmed away by a pair of scissors, on a flat key-colour background.
std::vector<std::uint8_t> DrawAbout()
{
    constexpr int kWidth = 179, kHeight = 155;
    std::vector<Rgb> palette;
    palette.push_back({ 255, 0, 255 }); // 0: the background, the colour key
    for (int i = 0; i < 128; ++i) // 1..128: the ball, dark to light blue-green
        palette.push_back({ static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(60 + i),
            static_cast<std::uint8_t>(110 + i) });
    for (int i = 0; i < 64; ++i) // 129..192: the fringe, shades towards the background
        palette.push_back({ static_cast<std::uint8_t>(200 + i * 55 / 63),
            static_cast<std::uint8_t>(40 - i * 40 / 63), static_cast<std::uint8_t>(200 + i * 55 / 63) });
    for (int i = 0; i < 62; ++i) // 193..254: the scissors, greys
        palette.push_back({ static_cast<std::uint8_t>(60 + i * 3), static_cast<std::uint8_t>(60 + i * 3),
            static_cast<std::uint8_t>(70 + i * 3) });
    // 255 entries in all.

    std::vector<std::uint8_t> pixels(kWidth * kHeight, 0);
    auto put = [&](int x, int y, int index) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
            pixels[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint8_t>(index);
    };
    const double cx = 80, cy = 72, radius = 56;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double dx = x - cx, dy = y - cy;
            double distance = std::sqrt(dx * dx + dy * dy);
            if (distance < radius) {
                // Light from the top left.
                double lx = (x - (cx - 20)) / radius, ly = (y - (cy - 22)) / radius;
                double light = 1.0 - std::min(1.0, std::sqrt(lx * lx + ly * ly));
                put(x, y, 1 + static_cast<int>(light * 127));
            } else if (distance < radius + 4 && (x + y) % 3 != 0) {
                put(x, y, 129 + static_cast<int>((distance - radius) / 4 * 63));
            }
        }
    }
    // Scissors at the lower right: two blades and two rings.
    for (int t = 0; t < 60; ++t) {
        for (int w = -2; w <= 2; ++w) {
            put(110 + t + w, 80 + t / 2, 193 + 40 + w * 4);
            put(110 + t + w, 120 - t / 2, 193 + 50 + w * 2);
        }
    }
    for (int angle = 0; angle < 360; angle += 2) {
        double a = angle * 3.14159265358979 / 180.0;
        for (int r = 9; r <= 11; ++r) {
            put(160 + static_cast<int>(r * std::cos(a)), 112 + static_cast<int>(r * std::sin(a)),
                193 + 20 + r);
            put(160 + static_cast<int>(r * std::cos(a)), 88 + static_cast<int>(r * std::sin(a)),
                193 + 20 + r);
        }
    }
    return EncodeIndexed(kWidth, kHeight, 8, palette, pixels);
}

// The icon: a ball on a dark square with a light frame, in the 16 standard colours.
std::vector<std::uint8_t> DrawIcon()
{
    const std::vector<Rgb> palette = { { 0, 0, 0 }, { 128, 0, 0 }, { 0, 128, 0 }, { 128, 128, 0 },
        { 0, 0, 128 }, { 128, 0, 128 }, { 0, 128, 128 }, { 192, 192, 192 }, { 128, 128, 128 }, { 255, 0, 0 },
        { 0, 255, 0 }, { 255, 255, 0 }, { 0, 0, 255 }, { 255, 0, 255 }, { 0, 255, 255 }, { 255, 255, 255 } };
    std::vector<std::uint8_t> pixels(32 * 32, 13); // magenta, the colour key
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            bool frame = x < 2 || y < 2 || x > 29 || y > 29;
            double dx = x - 15.5, dy = y - 15.5;
            double distance = std::sqrt(dx * dx + dy * dy);
            std::uint8_t index = frame ? 7 : 13;
            if (distance < 11)
                index = distance < 4 && dx < 0 && dy < 0 ? 15 : (distance < 8 ? 14 : 6);
            else if (distance < 12.5 && !frame)
                index = 5; // the fringe
            pixels[static_cast<std::size_t>(y) * 32 + x] = index;
        }
    }
    return EncodeIndexed(32, 32, 4, palette, pixels);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures <output folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    if (!WriteFile(folder + "/about.bmp", DrawAbout()) || !WriteFile(folder + "/icon.bmp", DrawIcon())) {
        std::fprintf(stderr, "draw_pictures: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
