// The installed icons are the window's own 32 x 32 icon, pixel for pixel, and its whole
// multiples with every pixel repeated: no smoothing, no shift, no change of colour.
#include "bmpfile/bmp_file.h"

#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InstalledIcon, RepeatsEachPixelOfTheDrawnIcon)
{
    PixelImage drawn;
    ReadBmpFile(drawn, HALOTRIM_ICON_DIR "/icon.bmp");
    ASSERT_EQ(drawn.Width(), 32);
    ASSERT_EQ(drawn.Height(), 32);

    for (int size : { 32, 64, 128 }) {
        SCOPED_TRACE(std::to_string(size) + " px icon");
        const std::string path
            = std::string(HALOTRIM_ICON_DIR) + "/" + std::to_string(size) + "/halotrim.png";
        QImage png;
        ASSERT_TRUE(png.load(QString::fromStdString(path), "PNG")) << path;
        ASSERT_EQ(png.width(), size);
        ASSERT_EQ(png.height(), size);

        const int factor = size / 32;
        int wrong = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const TColor expected = drawn.GetPixel(x / factor, y / factor);
                const QRgb actual = png.pixel(x, y);
                const bool same = qRed(actual) == RedOf(expected) && qGreen(actual) == GreenOf(expected)
                    && qBlue(actual) == BlueOf(expected) && qAlpha(actual) == 255;
                if (!same && ++wrong <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << qRed(actual) << ","
                                  << qGreen(actual) << "," << qBlue(actual) << " alpha " << qAlpha(actual)
                                  << ", not " << RedOf(expected) << "," << GreenOf(expected) << ","
                                  << BlueOf(expected) << " opaque";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
