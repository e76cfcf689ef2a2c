#include "app/dialogs.h"

#include "app/panel.h"
#include "app/picture_preview.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>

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
    // The list and the name field both report a selection; the preview decodes each once.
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
