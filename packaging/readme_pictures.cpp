// Draws the README's before-and-after pictures with the program's own image and file code:
//   sprite  a small sprite merged onto the key colour the way flattening a layer leaves it:
//           edge pixels part sprite, part background, and faint near-key specks around it
//   mask    the mask preview of a BMP file: every pixel equal to the key colour painted black
// Usage: readme_pictures sprite <out.bmp>
//        readme_pictures mask <in.bmp> <out.bmp> <red> <green> <blue>
#include "core/view.h"
#include "imagefile/image_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 48, kHeight = 40;

struct Shade {
    double red, green, blue;
};

// The sprite at a point, or nothing where the background shows: a green blob with two eyes.
std::optional<Shade> SpriteAt(double x, double y)
{
    auto inCircle
        = [&](double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; };
    const double bx = (x - 24) / 19, by = (y - 22) / 15;
    const bool body = bx * bx + by * by < 1 && y < 35;
    if (!body)
        return std::nullopt;
    if (inCircle(18.5, 17, 2) || inCircle(29.5, 17, 2))
        return Shade { 20, 20, 30 };
    if (inCircle(18, 17, 4.5) || inCircle(29, 17, 4.5))
        return Shade { 250, 250, 245 };
    // Lit from the top left.
    const double lx = (x - 16) / 26, ly = (y - 12) / 26;
    const double light = std::max(0.0, 1.0 - std::sqrt(lx * lx + ly * ly));
    return Shade { 40 + 90 * light, 130 + 110 * light, 50 + 60 * light };
}

PixelImage DrawSprite()
{
    PixelImage image = PixelImage::Create(kWidth, kHeight, PixelFormat::TrueColor());
    constexpr int kSamples = 4; // per axis: the fraction of the pixel the sprite covers
    std::uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) & 0x7FFF);
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            double red = 0, green = 0, blue = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    auto shade = SpriteAt(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
                    if (!shade)
                        continue;
                    red += shade->red;
                    green += shade->green;
                    blue += shade->blue;
                    ++covered;
                }
            }
            const double background = kSamples * kSamples - covered;
            const double samples = kSamples * kSamples;
            int r = static_cast<int>(std::lround((red + 255 * background) / samples));
            int g = static_cast<int>(std::lround(green / samples));
            int b = static_cast<int>(std::lround((blue + 255 * background) / samples));
            // Around the sprite, a lossy step has left some background pixels a few levels off.
            const bool nearSprite
                = SpriteAt(x - 2, y) || SpriteAt(x + 2, y) || SpriteAt(x, y - 2) || SpriteAt(x, y + 2);
            if (covered == 0 && nearSprite && random() % 3 == 0) {
                r -= 4 + random() % 16;
                g += 4 + random() % 16;
                b -= random() % 16;
            }
            image.SetPixel(x, y, ComposeColor(r, g, b));
        }
    }
    return image;
}

int ParseChannel(const char* text)
{
    const int value = std::stoi(text);
    if (value < 0 || value > 255)
        throw std::runtime_error(std::string("channel ") + text + " is outside 0..255");
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "sprite" && argc == 3) {
            ImageFile(BmpPicture(DrawSprite())).Write(argv[2]);
            return 0;
        }
        if (command == "mask" && argc == 7) {
            ImageFile file = ImageFile::Read(argv[2]);
            PixelImage* image = file.Bitmap();
            if (image == nullptr)
                throw std::runtime_error("the mask is drawn on a BMP file");
            PaintMask(*image, ParseChannel(argv[4]), ParseChannel(argv[5]), ParseChannel(argv[6]));
            file.Write(argv[3]);
            return 0;
        }
        std::fprintf(stderr,
            "usage: readme_pictures sprite <out.bmp>\n"
            "       readme_pictures mask <in.bmp> <out.bmp> <red> <green> <blue>\n");
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "readme_pictures: %s\n", error.what());
        return 1;
    }
}
