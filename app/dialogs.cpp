#include "app/dialogs.h"

#include "app/panel.h"
#include "bmpfile/bmp_file.h"

#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Bytes of a file the preview reads at most; larger files show no picture.
constexpr qint64 kPreviewFileLimit = qint64 { 256 } << 20;
constexpr int kPreviewSide = 160;
constexpr std::int64_t kPreviewStoreLimit = std::int64_t { 256 } << 20;

QImage ToQImage(const PixelImage& image)
{
    QImage out(image.Width(), image.Height(), QImage::Format_RGB32);
    std::vector<TColor> row(static_cast<std::size_t>(image.Width()));
    for (int y = 0; y < image.Height(); ++y) {
        image.ReadRow(y, row.data());
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.Width(); ++x)
            line[x] = qRgb(RedOf(row[x]), GreenOf(row[x]), BlueOf(row[x]));
    }
    return out;
}

} // namespace

TFileDialogBase::TFileDialogBase(QWidget* parent)
    : QWidget(parent)
{
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

QStringList TFileDialogBase::NameFilters() const
{
    QStringList parts = m_filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i];
    return filters;
}

bool TFileDialogBase::ExecuteDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(NameFilters());
    dialog.setSizeGripEnabled(true);
    if (!m_defaultExt.isEmpty())
        dialog.setDefaultSuffix(m_defaultExt);
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent)
    : TFileDialogBase(parent)
{ }

bool TOpenPictureDialog::Execute()
{
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile); // a name that names no file is returned too
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* preview = new PicturePreview(&dialog);
    preview->setObjectName(QStringLiteral("preview"));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);
    // A name typed (or completed) in the name field is previewed as well.
    if (auto* nameField = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(nameField, &QLineEdit::textChanged, preview, [&dialog, preview](const QString& name) {
            if (!name.isEmpty())
                preview->ShowFile(dialog.directory().absoluteFilePath(name));
        });
    return ExecuteDialog(dialog);
}

TSaveDialog::TSaveDialog(QWidget* parent)
    : TFileDialogBase(parent)
{ }

bool TSaveDialog::Execute()
{
    QFileDialog dialog(window());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    return ExecuteDialog(dialog);
}

PicturePreview::PicturePreview(QWidget* parent)
    : QWidget(parent)
    , m_picture(new QLabel(this))
    , m_size(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_size->setObjectName(QStringLiteral("size"));
    m_picture->setFixedSize(kPreviewSide, kPreviewSide);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setFrameShape(QFrame::StyledPanel);
    m_size->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_picture);
    layout->addWidget(m_size);
    layout->addStretch();
}

void PicturePreview::ShowFile(const QString& path)
{
    m_picture->clear();
    m_size->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kPreviewFileLimit)
        return;
    QByteArray bytes = file.readAll();
    // A small file may claim a huge picture; the preview never allocates much for it.
    ReadLimits limits;
    limits.maxStoreBytes = kPreviewStoreLimit;
    try {
        PixelImage image = DecodeBmp(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size())),
            path.toStdString(), limits);
        m_size->setText(QStringLiteral("%1 x %2").arg(image.Width()).arg(image.Height()));
        if (!image.IsEmpty()) {
            QImage picture = ToQImage(image);
            if (picture.width() > kPreviewSide || picture.height() > kPreviewSide)
                picture
                    = picture.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::FastTransformation);
            m_picture->setPixmap(QPixmap::fromImage(picture));
        }
    } catch (const std::exception&) {
        // Not a picture we can read: the preview stays empty, as for any other file.
    }
}

QString PicturePreview::SizeText() const
{
    return m_size->text();
}

bool PicturePreview::HasPicture() const
{
    return !m_picture->pixmap().isNull();
}

TColorDialog::TColorDialog(QWidget* parent)
    : QWidget(parent)
{
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void TColorDialog::setCustomColors(const QStringList& lines)
{
    m_customColors = lines;
    for (const QString& line : lines) {
        // "ColorA=FFFFFFFF": the letter is the slot, the value a TColor in hexadecimal.
        if (line.size() < 8 || !line.startsWith(QStringLiteral("Color")) || line[6] != u'=')
            continue;
        int slot = line[5].toUpper().unicode() - u'A';
        bool ok = false;
        uint value = line.mid(7).toUInt(&ok, 16);
        if (ok && slot >= 0 && slot < QColorDialog::customCount())
            QColorDialog::setCustomColor(slot, ToQColor(value));
    }
}

bool TColorDialog::Execute()
{
    QColorDialog dialog(window());
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    dialog.setCurrentColor(ToQColor(m_color));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    m_color = ToTColor(dialog.selectedColor());
    return true;
}
