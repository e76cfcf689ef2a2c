#include "app/dialogs.h"

#include "app/panel.h"
#include "app/picture_preview.h"
#include "app/translations.h"
#include "imagefile/image_formats.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The file dialogs' first size, before the user changes it: room for the places on the
// left and a list with whole names, sizes, kinds and dates (and the open dialog's preview),
// within nine tenths of a smaller screen.
constexpr QSize kFileDialogSize { 780, 460 };

// The file list's sizes and dates in the program's language: the toolkit writes them in
// the session's, which may be another.
class FileListTexts : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        auto* files = qobject_cast<const QFileSystemModel*>(index.model());
        if (!files)
            return;
        if (index.column() == 1 && !files->isDir(index))
            option->text = FileSizeText(files->size(index));
        else if (index.column() == 3)
            option->text = QLocale().toString(files->lastModified(index), QLocale::ShortFormat);
    }
};

// The toolkit sizes the list's size, kind and date columns for short English texts
// ("128.88 GB", "mp3Folder"); Russian sizes and the system's names of file kinds are
// longer and were cut off. Each folder's list, once shown, gets these columns as wide as
// what they show, and the name column whatever room is left. A folder is fitted when the
// list turns to it and again as its entries come in: one that the name field's completion
// has read already is shown without being read again, and a new one fills in later.
void FitFileListColumns(QFileDialog& dialog)
{
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* files = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
    if (!files)
        return;
    list->setItemDelegate(new FileListTexts(list));
    // Whatever asks for a fit, the list is fitted once, after the dialog has turned to the
    // new folder.
    auto* fitting = new QTimer(list);
    fitting->setSingleShot(true);
    fitting->setInterval(0);
    QObject::connect(fitting, &QTimer::timeout, list, [list] {
        QHeaderView* header = list->header();
        int others = 0;
        for (int column = 1; column < header->count(); ++column) {
            list->resizeColumnToContents(column);
            others += header->sectionSize(column);
        }
        int room = list->viewport()->width() - others;
        const QAbstractItemView* view = list; // the tree view hides the sizes behind protected
        header->resizeSection(0, std::max(room, view->sizeHintForColumn(0)));
    });
    auto fit = [fitting] { fitting->start(); };
    QObject::connect(files, &QFileSystemModel::rootPathChanged, fitting, fit);
    QObject::connect(files, &QFileSystemModel::directoryLoaded, fitting, fit);
    QObject::connect(
        files, &QAbstractItemModel::rowsInserted, fitting, [list, fit](const QModelIndex& parent) {
            if (parent == list->rootIndex())
                fit();
        });
}

void GiveFirstSize(QFileDialog& dialog)
{
    QSize size = kFileDialogSize;
    if (auto* preview = dialog.findChild<QWidget*>(QStringLiteral("preview")))
        size.rwidth() += preview->sizeHint().width();
    if (QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog.resize(size.expandedTo(dialog.sizeHint()));
}

} // namespace

TFileDialogBase::TFileDialogBase(QWidget* parent)
    : QWidget(parent)
{
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void TFileDialogBase::SetFormatFilter(const QString& filter, const QString& extension)
{
    m_formatFilter = filter;
    m_formatExt = extension;
}

QStringList TFileDialogBase::NameFilters() const
{
    QStringList parts = (m_formatFilter.isEmpty() ? m_filter : m_formatFilter).split(u'|');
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
    const QString& extension = m_formatFilter.isEmpty() ? m_defaultExt : m_formatExt;
    if (!extension.isEmpty())
        dialog.setDefaultSuffix(extension);
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    GiveFirstSize(dialog);
    FitFileListColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}

TOpenPictureDialog::TOpenPictureDialog(QWidget* parent)
    : TFileDialogBase(parent)
{
    // Every format the program reads, from the table of formats, the layout's own first.
    SetFormatFilter(QString::fromStdString(OpenDialogFilter(DialogLanguage::English)), {});
}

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
