#include "app/image.h"

#include "bmpfile/bmp_file.h"

#include <QFile>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <vector>

QImage WrapTrueColor(const PixelImage& image)
{
    if (image.IsEmpty())
        return {};
    return QImage(image.StorageRowData(0), image.Width(), image.Height(),
        static_cast<qsizetype>(image.Stride()), QImage::Format_RGBX8888);
}

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

PixelImage& TImage::Picture()
{
    if (!m_picture)
        m_picture.emplace();
    return *m_picture;
}

PixelImage& TImage::PictureAtControlSize()
{
    if (!m_picture) {
        PixelImage white = PixelImage::Create(width(), height(), PixelFormat::TrueColor());
        std::fill(white.StoreBytes().begin(), white.StoreBytes().end(), std::uint8_t { 0xFF });
        for (int y = 0; y < white.Height(); ++y)
            for (int x = 0; x < white.Width(); ++x)
                white.StorageRowData(y)[4 * x + 3] = 0;
        m_picture = std::move(white);
    }
    return *m_picture;
}

void TImage::PictureChanged()
{
    RebuildConverted();
    update();
}

void TImage::setPictureFile(const QString& path)
{
    m_pictureFile = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BmpFileOpenError("Cannot open \"" + path.toStdString() + "\"");
    QByteArray bytes = file.readAll();
    m_picture = DecodeBmp(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size())),
        path.toStdString());
    PictureChanged();
}

void TImage::setTransparent(bool on)
{
    m_transparent = on;
    PictureChanged();
}

void TImage::RebuildConverted()
{
    m_converted = QImage();
    if (!m_picture || m_picture->IsEmpty())
        return;
    // A true-colour store with rows top first is drawn as it is; anything else through a copy.
    if (m_picture->Format().encoding == PixelEncoding::TrueColor
        && m_picture->Format().rowOrder == RowOrder::TopDown && !m_transparent)
        return;
    const PixelImage& picture = *m_picture;
    QImage converted(picture.Width(), picture.Height(), QImage::Format_ARGB32);
    std::vector<TColor> row(static_cast<std::size_t>(picture.Width()));
    const TColor clear = picture.GetPixel(0, picture.Height() - 1);
    for (int y = 0; y < picture.Height(); ++y) {
        picture.ReadRow(y, row.data());
        auto* out = reinterpret_cast<QRgb*>(converted.scanLine(y));
        for (int x = 0; x < picture.Width(); ++x) {
            TColor c = row[x];
            out[x] = m_transparent && c == clear ? qRgba(0, 0, 0, 0) : qRgb(RedOf(c), GreenOf(c), BlueOf(c));
        }
    }
    m_converted = std::move(converted);
}

void TImage::PaintPicture(QPainter& painter, const QRect& area)
{
    if (!m_picture || m_picture->IsEmpty())
        return;
    QRect part = area & QRect(0, 0, m_picture->Width(), m_picture->Height());
    if (part.isEmpty())
        return;
    if (!m_converted.isNull())
        painter.drawImage(part.topLeft(), m_converted, part);
    else
        painter.drawImage(part.topLeft(), WrapTrueColor(*m_picture), part);
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    PaintPicture(painter, event->rect());
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    QPoint at = event->position().toPoint();
    event->accept();
    emit mouseDown(event->button(), event->modifiers(), at.x(), at.y());
}
