#include "app/image.h"

#include "core/pixel_kernels.h"
#include "imagefile/image_file.h"

#include <QFile>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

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
        throw FileError(path.toStdString(), FileOperation::Open, file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    ImageFile picture = ImageFile::Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size())),
        path.toStdString());
    if (PixelImage* bitmap = picture.Bitmap())
        m_picture = std::move(*bitmap);
    else
        m_picture = picture.Colors();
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

namespace {

// Paints part (picture coordinates) of a true-colour picture straight into the surface the
// painter draws on, when that surface is a plain 32-bit image in memory (the window's
// backing store, or an image being grabbed) reached by a whole-pixel shift: one pass that
// swaps red and blue, no intermediate copy. False when it cannot, and nothing was drawn.
bool PaintStraightIntoSurface(QPainter& painter, const PixelImage& picture, const QRect& part)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto* surface = static_cast<QImage*>(device);
    const QImage::Format format = surface->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (!surface->isDetached() || surface->devicePixelRatio() != 1.0 || painter.opacity() != 1.0
        || painter.hasClipping() || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const QTransform shift = painter.deviceTransform();
    if (shift.type() > QTransform::TxTranslate || shift.dx() != std::floor(shift.dx())
        || shift.dy() != std::floor(shift.dy()))
        return false;
    const QPoint offset(static_cast<int>(shift.dx()), static_cast<int>(shift.dy()));

    // Only what the paint is allowed to touch: the exposed region, in surface coordinates.
    QRegion allowed(part.translated(offset) & surface->rect());
    if (!engine->systemClip().isEmpty())
        allowed &= engine->systemClip();
    for (const QRect& rect : allowed) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const int pictureY = y - offset.y();
            const auto* from
                = reinterpret_cast<const std::uint32_t*>(picture.StorageRowData(picture.StorageRow(pictureY)))
                + (rect.left() - offset.x());
            auto* to = reinterpret_cast<std::uint32_t*>(surface->scanLine(y)) + rect.left();
            SwapRedBlue32(from, to, rect.width());
        }
    }
    return true;
}

} // namespace

void TImage::PaintPicture(QPainter& painter, const QRect& area)
{
    if (!m_picture || m_picture->IsEmpty())
        return;
    QRect part = area & QRect(0, 0, m_picture->Width(), m_picture->Height());
    if (part.isEmpty())
        return;
    if (!m_converted.isNull())
        painter.drawImage(part.topLeft(), m_converted, part);
    else if (!PaintStraightIntoSurface(painter, *m_picture, part))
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
