// The icons the icon theme gets: PNG renderings of the hand-drawn SVG, with transparency
// around the tile (no opaque square on a dark panel), each the same picture as the other.
#include <QColor>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

QImage LoadIcon(int size)
{
    QImage png;
    const QString path = QStringLiteral(HALOTRIM_ICON_DIR "/%1/halotrim.png").arg(size);
    EXPECT_TRUE(png.load(path, "PNG")) << path.toStdString();
    return png.convertToFormat(QImage::Format_ARGB32);
}

TEST(InstalledIcon, EachSizeIsSquareWithClearCornersAndAnOpaqueMiddle)
{
    for (int size : { 48, 256 }) {
        SCOPED_TRACE(std::to_string(size) + " px icon");
        QImage icon = LoadIcon(size);
        ASSERT_EQ(icon.size(), QSize(size, size));
        const int last = size - 1;
        for (QPoint corner : { QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last) })
            EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << "corner " << corner.x() << "," << corner.y();
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        // The tile's edge halfway down the left side is drawn, not clear.
        EXPECT_EQ(qAlpha(icon.pixel(size / 16, size / 2)), 255);
    }
}

// Both sizes come from the one drawing: the large one scaled down matches the small one,
// up to the smoothing of the two renderings.
TEST(InstalledIcon, TheSizesShowTheSamePicture)
{
    QImage small = LoadIcon(48);
    QImage large = LoadIcon(256).scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(small.size(), large.size());
    int far = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            QRgb a = small.pixel(x, y), b = large.pixel(x, y);
            int difference = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                + std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
            if (difference > 160)
                ++far;
        }
    EXPECT_LT(far, 48 * 48 / 20) << far << " pixels differ much";
}

} // namespace
