#include "app/picture_preview.h"

#include "imagefile/image_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace {

PicturePreview::DecodeObserver& Observer()
{
    static PicturePreview::DecodeObserver observer;
    return observer;
}

QString SizeLine(std::int64_t width, std::int64_t height)
{
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

// The size of the picture shown for a width x height image: itself when it fits the square,
// else scaled down into it, keeping its proportions and at least one pixel a side.
QSize PictureSize(std::int64_t width, std::int64_t height)
{
    const std::int64_t side = PicturePreview::kSide;
    if (width <= side && height <= side)
        return QSize(static_cast<int>(width), static_cast<int>(height));
    if (width >= height)
        return QSize(
            static_cast<int>(side), static_cast<int>(std::max<std::int64_t>(1, height * side / width)));
    return QSize(static_cast<int>(std::max<std::int64_t>(1, width * side / height)), static_cast<int>(side));
}

std::int64_t PictureBytes(QSize size)
{
    return std::int64_t { size.width() } * size.height() * 4;
}

// The picture at `size`, each of its pixels taken from the nearest image pixel, so that only
// the small picture is ever built whatever the image's size.
QImage ScaledPicture(const ImageFile& image, QSize size, const std::atomic<bool>& cancel)
{
    QImage picture(size, QImage::Format_RGB32);
    if (picture.isNull())
        return {};
    const std::int64_t width = image.Width();
    const std::int64_t height = image.Height();
    for (int y = 0; y < size.height(); ++y) {
        if (cancel.load(std::memory_order_relaxed))
            return {};
        const int sourceY = static_cast<int>(y * height / size.height());
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const TColor c = image.ColorAt(static_cast<int>(x * width / size.width()), sourceY);
            line[x] = qRgb(RedOf(c), GreenOf(c), BlueOf(c));
        }
    }
    return picture;
}

} // namespace

// One selection's decode, shared by the preview and the worker that runs it.
struct PicturePreview::Decode {
    QString selected;
    std::string path;
    QSize pictureSize;
    std::atomic<bool> cancel { false };
    ReadLimits limits;
    QImage picture; // written by the worker, read once it has finished

    void Run()
    {
        try {
            const ImageFile image = ImageFile::Read(path, limits);
            picture = ScaledPicture(image, pictureSize, cancel);
        } catch (...) {
            // Unreadable, cancelled, or changed since its headers were read: no picture.
            picture = QImage();
        }
    }
};

PicturePreview::PicturePreview(QWidget* parent)
    : QWidget(parent)
    , m_picture(new QLabel(this))
    , m_size(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_size->setObjectName(QStringLiteral("size"));
    m_picture->setFixedSize(kSide, kSide);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setFrameShape(QFrame::StyledPanel);
    m_size->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_picture);
    layout->addWidget(m_size);
    layout->addStretch();
    m_pool.setMaxThreadCount(1);
}

PicturePreview::~PicturePreview()
{
    // The running decode stops at its next row; its result, posted to this preview, goes
    // with it.
    m_waiting.reset();
    if (m_running)
        m_running->cancel = true;
    m_pool.waitForDone();
}

void PicturePreview::SetDecodeObserver(DecodeObserver observer)
{
    Observer() = std::move(observer);
}

void PicturePreview::ShowFile(const QString& path)
{
    const QString selected = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_picture->clear();
    m_size->clear();
    m_waiting.reset();
    if (m_running)
        m_running->cancel = true;
    if (selected.isEmpty())
        return;

    // The headers alone, read at once: a few kilobytes, and never from a pipe or device.
    const std::string fileName = QFile::encodeName(selected).toStdString();
    ImageHeader header;
    try {
        header = ImageFile::ReadHeader(fileName);
    } catch (const ImageFormatError& failure) {
        // A picture too large to read still has a size to show.
        if (failure.Kind() == FormatFailure::TooLarge && failure.Facts().width > 0)
            m_size->setText(SizeLine(failure.Facts().width, failure.Facts().height));
        return;
    } catch (const std::exception&) {
        return;
    }
    const ImageDescription& picture = header.description;
    m_size->setText(SizeLine(picture.width, picture.height));
    if (picture.width <= 0 || picture.height <= 0)
        return;
    const QSize pictureSize = PictureSize(picture.width, picture.height);
    const std::int64_t cost = header.storeBytes + header.heldFileBytes + PictureBytes(pictureSize);
    if (cost > kBudgetBytes)
        return;

    auto decode = std::make_shared<Decode>();
    decode->selected = selected;
    decode->path = fileName;
    decode->pictureSize = pictureSize;
    // Should the file have grown since its headers were read, the reader still keeps to
    // the budget.
    decode->limits.maxStoreBytes = kBudgetBytes - header.heldFileBytes - PictureBytes(pictureSize);
    decode->limits.maxFileBytes = header.heldFileBytes;
    decode->limits.cancel = &decode->cancel;
    m_waiting = std::move(decode);
    StartWaitingDecode();
}

void PicturePreview::StartWaitingDecode()
{
    if (m_running || !m_waiting)
        return;
    m_running = std::move(m_waiting);
    if (Observer())
        Observer()(m_running->selected);
    std::shared_ptr<Decode> decode = m_running;
    m_pool.start([this, decode] {
        decode->Run();
        QMetaObject::invokeMethod(
            this, [this, decode] { DecodeFinished(decode); }, Qt::QueuedConnection);
    });
}

void PicturePreview::DecodeFinished(const std::shared_ptr<Decode>& decode)
{
    if (decode == m_running)
        m_running.reset();
    if (decode->selected == m_selected && !decode->cancel && !decode->picture.isNull())
        m_picture->setPixmap(QPixmap::fromImage(decode->picture));
    StartWaitingDecode();
}

QString PicturePreview::SizeText() const
{
    return m_size->text();
}

bool PicturePreview::HasPicture() const
{
    return !m_picture->pixmap().isNull();
}

bool PicturePreview::IsDecoding() const
{
    return m_running || m_waiting;
}
