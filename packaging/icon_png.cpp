// Turns the program's 32 x 32 icon into the PNG files a desktop's icon theme looks for,
// enlarged by a whole factor with every source pixel repeated (no smoothing), so the
// larger size shows the same pixel art rather than a blur.
// Usage: icon_png <icon.bmp> <factor 1..16> <output.png>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_png <icon.bmp> <factor 1..16> <output.png>\n");
        return 2;
    }
    const std::string factorText = argv[2];
    char* end = nullptr;
    const long factor = std::strtol(factorText.c_str(), &end, 10);
    if (factorText.empty() || *end != '\0' || factor < 1 || factor > 16) {
        std::fprintf(stderr, "icon_png: factor \"%s\" is not a whole number 1..16\n", factorText.c_str());
        return 2;
    }
    QImage icon;
    if (!icon.load(QString::fromLocal8Bit(argv[1]), "BMP")) {
        std::fprintf(stderr, "icon_png: cannot read the BMP file \"%s\"\n", argv[1]);
        return 1;
    }
    // Without an alpha channel the theme shows the picture exactly as the window does.
    QImage scaled
        = icon.convertToFormat(QImage::Format_RGB888)
              .scaled(icon.width() * static_cast<int>(factor), icon.height() * static_cast<int>(factor),
                  Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG", 9)) {
        std::fprintf(stderr, "icon_png: cannot write the PNG file \"%s\"\n", argv[3]);
        return 1;
    }
    return 0;
}
