#include "app/image.h"

#include "core/pixel_kernels.h"
#include "imagefile/image_file.h"

#include <QFile>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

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

DisplayView& TImage::View()
{
    m_view.Create();
    return m_view;
}

DisplayView& TImage::ViewAtControlSize()
{
    m_view.CreateAtSize(width(), height());
    return m_view;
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

// The surface a painter draws on, when it is a plain 32-bit image in memory (the window's
// backing store, or an image being grabbed) reached by a whole-pixel shift, so that rows can be
// written into it straight: one pass, no intermediate copy.
struct Surface {
    QImage* image = nullptr;
    QPoint offset; // where the control's (0, 0) lies in it
    QRegion allowed; // what the paint may touch, in surface coordinates
};

std::optional<Surface> SurfaceOf(QPainter& painter, const QRect& part)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* surface = static_cast<QImage*>(device);
    const QImage::Format format = surface->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return std::nullopt;
    if (!surface->isDetached() || surface->devicePixelRatio() != 1.0 || painter.opacity() != 1.0
        || painter.hasClipping() || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const QTransform shift = painter.deviceTransform();
    if (shift.type() > QTransform::TxTranslate || shift.dx() != std::floor(shift.dx())
        || shift.dy() != std::floor(shift.dy()))
        return std::nullopt;
    Surface found;
    found.image = surface;
    found.offset = QPoint(static_cast<int>(shift.dx()), static_cast<int>(shift.dy()));
    // Only what the paint is allowed to touch: the exposed region, in surface coordinates.
    found.allowed = QRegion(part.translated(found.offset) & surface->rect());
    if (!engine->systemClip().isEmpty())
        found.allowed &= engine->systemClip();
    return found;
}

// Writes the words 0x00BBGGRR of `from` into the surface's row as its 0xAARRGGBB, for every
// rectangle the surface allows: `rowOf(y, x, count, buffer)` gives `count` words of control row
// y from control column x, either pointing into storage of its own or filling `buffer`.
template<class RowOf> void WriteRows(const Surface& surface, RowOf rowOf)
{
    std::vector<TColor> buffer;
    for (const QRect& rect : surface.allowed) {
        buffer.resize(static_cast<std::size_t>(rect.width()));
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const TColor* from = rowOf(
                y - surface.offset.y(), rect.left() - surface.offset.x(), rect.width(), buffer.data());
            auto* to = reinterpret_cast<std::uint32_t*>(surface.image->scanLine(y)) + rect.left();
            SwapRedBlue32(from, to, rect.width());
        }
    }
}

} // namespace

void TImage::PaintView(QPainter& painter, const QRect& area)
{
    const QRect part = area & QRect(0, 0, m_view.Width(), m_view.Height());
    if (part.isEmpty())
        return;
    if (const std::optional<Surface> surface = SurfaceOf(painter, part)) {
        // The view's rows straight into the surface. The view rows that show one picture row
        // are alike: the first is worked out, the others copied from it.
        DisplayView::RowReader reader(m_view);
        std::vector<TColor> buffer;
        const int scale = m_view.Layout().scale;
        for (const QRect& rect : surface->allowed) {
            buffer.resize(static_cast<std::size_t>(rect.width()));
            const std::size_t rowBytes = static_cast<std::size_t>(rect.width()) * sizeof(std::uint32_t);
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const int viewY = y - surface->offset.y();
                auto* to = reinterpret_cast<std::uint32_t*>(surface->image->scanLine(y)) + rect.left();
                if (y > rect.top()
                    && PictureCoordinate(viewY, scale) == PictureCoordinate(viewY - 1, scale)) {
                    std::memcpy(to,
                        reinterpret_cast<const std::uint32_t*>(surface->image->constScanLine(y - 1))
                            + rect.left(),
                        rowBytes);
                    continue;
                }
                reader.Read(viewY, rect.left() - surface->offset.x(), rect.width(), buffer.data());
                SwapRedBlue32(buffer.data(), to, rect.width());
            }
        }
        return;
    }
    // Any other device: a band of rows at a time, so that a tall exposed area needs no large
    // buffer.
    constexpr int kBandPixels = 1 << 18;
    const int bandRows = std::max(1, kBandPixels / part.width());
    std::vector<TColor> band(static_cast<std::size_t>(part.width()) * std::min(bandRows, part.height()));
    for (int top = part.top(); top <= part.bottom(); top += bandRows) {
        const int rows = std::min(bandRows, part.bottom() + 1 - top);
        m_view.ReadArea(part.left(), top, part.width(), rows, band.data(), part.width());
        // The words 0x00BBGGRR lie in memory as R, G, B, unused.
        const QImage image(reinterpret_cast<const uchar*>(band.data()), part.width(), rows,
            static_cast<qsizetype>(part.width() * sizeof(TColor)), QImage::Format_RGBX8888);
        painter.drawImage(QPoint(part.left(), top), image);
    }
}

void TImage::PaintPicture(QPainter& painter, const QRect& area)
{
    if (m_view.Exists()) {
        PaintView(painter, area);
        return;
    }
    if (!m_picture || m_picture->IsEmpty())
        return;
    QRect part = area & QRect(0, 0, m_picture->Width(), m_picture->Height());
    if (part.isEmpty())
        return;
    if (!m_converted.isNull()) {
        painter.drawImage(part.topLeft(), m_converted, part);
        return;
    }
    if (const std::optional<Surface> surface = SurfaceOf(painter, part)) {
        const PixelImage& picture = *m_picture;
        WriteRows(*surface, [&picture](int y, int x, int, TColor*) {
            return reinterpret_cast<const TColor*>(picture.StorageRowData(picture.StorageRow(y))) + x;
        });
        return;
    }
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
