// The program on a desktop: the toolkit's own dialogs and menus in the program's language,
// file lists that can be read, the window-level shortcuts, and centring by the real frame.
#include "app/dispatch.h"
#include "app/file_messages.h"
#include "app/form.h"
#include "app/translations.h"
#include "bmp_fixtures.h"
#include "test_main.h"
#include "windows_fixture.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>

#include "bmpfile/bmp_file.h"
#include "fileio/file_error.h"

namespace {

bool IsRussian(const QString& text)
{
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    return text.contains(cyrillic);
}

// Drags `urls` over `target` and lets go there, as a file manager does; tells whether the
// window took the drag.
bool DropOn(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The text a list view shows for `index`, as its delegate lays it out.
QString ShownText(const QAbstractItemView* view, const QModelIndex& index)
{
    struct Peek : QStyledItemDelegate {
        using QStyledItemDelegate::initStyleOption;
    };
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegateForIndex(index));
    if (!delegate)
        return {};
    QStyleOptionViewItem option;
    (delegate->*&Peek::initStyleOption)(&option, index);
    return option.text;
}

} // namespace

class DesktopTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramWindows> m_program;

    // Runs `look` on the modal dialog that `command` shows, then closes it; whatever was
    // shown, the test goes on.
    void WhileShown(QAction* command, std::function<void(QDialog*)> look)
    {
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog) {
                seen = true;
                look(dialog);
                dialog->reject();
            }
        });
        command->trigger();
        QVERIFY2(seen, "no dialog was shown");
    }

private slots:
    void init() { m_program = std::make_unique<ProgramWindows>(); }
    void cleanup() { m_program.reset(); }

    // The standard dialogs speak the program's language: every button, the labels and the
    // name field's context menu.
    void dialogsAreRussian_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("acceptCaption");
        QTest::newRow("open") << "N2"
                              << "&Открыть";
        QTest::newRow("save as") << "N3"
                                 << "&Сохранить";
        QTest::newRow("palette") << "N4"
                                 << "";
    }
    void dialogsAreRussian()
    {
        QFETCH(QString, command);
        QFETCH(QString, acceptCaption);
        WhileShown(Form1->findChild<QAction*>(command), [&](QDialog* dialog) {
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(buttons);
            QVERIFY(!buttons->buttons().isEmpty());
            for (QAbstractButton* button : buttons->buttons()) // "OK" is Russian as it stands
                QVERIFY2(IsRussian(button->text()) || button->text() == QStringLiteral("OK"),
                    qPrintable(button->text()));
            QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
            if (!acceptCaption.isEmpty()) {
                auto* accept = buttons->button(buttons->standardButtons() & QDialogButtonBox::Save
                        ? QDialogButtonBox::Save
                        : QDialogButtonBox::Open);
                QCOMPARE(accept->text(), acceptCaption);
            }
            QStringList latinOnly;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->isVisible()
                    && label->text().contains(QRegularExpression(QStringLiteral("[a-z]{4,}")))
                    && !IsRussian(label->text()))
                    latinOnly << label->text();
            QVERIFY2(latinOnly.isEmpty(), qPrintable(latinOnly.join(u'|')));
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                std::unique_ptr<QMenu> menu(name->createStandardContextMenu());
                for (QAction* item : menu->actions())
                    QVERIFY2(item->isSeparator() || IsRussian(item->text()), qPrintable(item->text()));
            }
        });
    }

    // Drop-down menus are windows of their own; they open in the menu bar's face and size.
    void menusUseTheMenuBarsFont()
    {
        const QFont bar = Form1->MainMenu1->font();
        QCOMPARE(bar.pixelSize(), 11);
        QList<QMenu*> menus;
        for (const char* name : { "N1", "Dopol", "N6", "N5" })
            menus << Form1->findChild<QMenu*>(QString::fromLatin1(name));
        QVERIFY(!menus.contains(nullptr));
        for (QMenu* menu : menus) {
            QCOMPARE(menu->font().family(), bar.family());
            QCOMPARE(menu->font().pixelSize(), bar.pixelSize());
            QCOMPARE(QFontInfo(menu->font()).family(), QFontInfo(bar).family());
        }
    }

    // Ctrl+O opens and Ctrl+Shift+S saves, wherever the focus is in the window; the menu
    // items' captions stay as they are.
    void windowShortcuts_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<int>("acceptMode");
        QTest::newRow("Ctrl+O opens")
            << QKeyCombination(Qt::ControlModifier, Qt::Key_O) << int(QFileDialog::AcceptOpen);
        QTest::newRow("Ctrl+Shift+S saves as") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier,
            Qt::Key_S) << int(QFileDialog::AcceptSave);
    }
    void windowShortcuts()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(int, acceptMode);
        for (QWidget* focus : std::initializer_list<QWidget*> { Form1->RR->Editor(), Form1->Button1 }) {
            focus->setFocus();
            int shownMode = -1;
            QTimer::singleShot(0, this, [&] {
                if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    shownMode = dialog->acceptMode();
                    dialog->reject();
                } else if (QWidget* other = QApplication::activeModalWidget()) {
                    other->close();
                }
            });
            QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
            QCOMPARE(shownMode, acceptMode);
            Form1->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(Form1));
        }
        QCOMPARE(Form1->N2->text(), QStringLiteral("Открыть"));
        QCOMPARE(Form1->N3->text(), QStringLiteral("Сохранить как..."));
        QVERIFY(Form1->N2->shortcut().isEmpty());
        QVERIFY(Form1->N3->shortcut().isEmpty());
    }

    // The file dialogs' list shows every column whole: a size written the Russian way
    // ("900,00 КБ"), the system's name of the file kind and the date, beside a long name.
    void fileListsAreReadableAtTheirFirstSize_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("open") << "N2";
        QTest::newRow("save as") << "N3";
    }
    void fileListsAreReadableAtTheirFirstSize()
    {
        QFETCH(QString, command);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString names[]
            = { QStringLiteral("walk-cycle-frame-01-left.bmp"), QStringLiteral("tiles.bmp") };
        for (const QString& name : names) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(900 * 1024, 'B')) == 900 * 1024);
        }
        auto* dialogComponent = Form1->findChild<TFileDialogBase*>(
            command == "N2" ? QStringLiteral("OpenPictureDialog1") : QStringLiteral("SaveDialog1"));
        dialogComponent->SetFileName(folder.filePath(names[1]));
        WhileShown(Form1->findChild<QAction*>(command), [&](QDialog* dialog) {
            auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            QVERIFY(list);
            const QAbstractItemView* view = list;
            auto* files = qobject_cast<QFileSystemModel*>(list->model());
            QVERIFY(files);
            const QModelIndex root = files->index(folder.path());
            QTRY_COMPARE(files->rowCount(root), 2);
            // The columns are fitted once the folder is read.
            QTRY_VERIFY(list->header()->sectionSize(1) >= view->sizeHintForColumn(1));
            QVERIFY(list->isVisible());
            for (int column = 0; column < files->columnCount(root); ++column)
                QVERIFY2(list->header()->sectionSize(column) >= view->sizeHintForColumn(column),
                    qPrintable(QStringLiteral("column %1 is %2 wide, its texts need %3")
                                   .arg(column)
                                   .arg(list->header()->sectionSize(column))
                                   .arg(view->sizeHintForColumn(column))));
            // The sizes and dates as the list shows them: Russian, whatever the session says.
            const QModelIndex first = files->index(0, 0, root);
            QCOMPARE(ShownText(list, first.siblingAtColumn(1)), QStringLiteral("900,00 КБ"));
            QCOMPARE(ShownText(list, first.siblingAtColumn(3)),
                QLocale(QLocale::Russian).toString(files->lastModified(first), QLocale::ShortFormat));
        });
    }

    // Sizes in Russian words and units: the plural of "байт" follows the number's last
    // digits, and from 1024 bytes on the unit is one of 1024, rounded up to the next unit
    // rather than shown as 1024 of the last one.
    void fileSizeTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const struct {
            qint64 bytes;
            const char* text;
        } cases[] = {
            { 0, "0 байт" },
            { 1, "1 байт" },
            { 2, "2 байта" },
            { 4, "4 байта" },
            { 5, "5 байт" },
            { 11, "11 байт" },
            { 12, "12 байт" },
            { 14, "14 байт" },
            { 21, "21 байт" },
            { 22, "22 байта" },
            { 70, "70 байт" },
            { 101, "101 байт" },
            { 111, "111 байт" },
            { 112, "112 байт" },
            { 1023, "1\u00a0023 байта" },
            { 1024, "1,00 КБ" },
            { 1536, "1,50 КБ" },
            { 1048575, "1,00 МБ" },
            { 1048576, "1,00 МБ" },
            { 5000000000, "4,66 ГБ" },
            { qint64 { 3 } << 40, "3,00 ТБ" },
            { qint64 { 1 } << 50, "1,00 ПБ" },
            { qint64 { 1 } << 60, "1,00 ЭБ" },
            { std::numeric_limits<qint64>::max(), "8,00 ЭБ" },
        };
        for (const auto& c : cases)
            QTest::addRow("%lld", static_cast<long long>(c.bytes)) << c.bytes << QString::fromUtf8(c.text);
    }
    void fileSizeTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileSizeText(bytes), text);
    }

    // What the file list shows for a folder and for files of a few sizes: all of it Russian.
    void fileListShowsRussianSizesAndKinds()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sprites")));
        const struct {
            const char* name;
            int bytes;
            const char* size;
        } files[] = { { "one.bmp", 1, "1 байт" }, { "three.bmp", 3, "3 байта" },
            { "seventy.bmp", 70, "70 байт" }, { "mebibyte.bmp", 1 << 20, "1,00 МБ" } };
        for (const auto& file : files)
            QVERIFY(fixture::WriteFile(folder.filePath(file.name), QByteArray(file.bytes, 'B')));
        Form1->OpenPictureDialog1->SetFileName(folder.filePath(QStringLiteral("none.bmp")));
        WhileShown(Form1->N2, [&](QDialog* dialog) {
            auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            auto* model = qobject_cast<QFileSystemModel*>(list->model());
            const QModelIndex root = model->index(folder.path());
            QTRY_COMPARE(model->rowCount(root), 5);
            const QModelIndex sprites = model->index(folder.filePath(QStringLiteral("sprites")));
            QCOMPARE(ShownText(list, sprites.siblingAtColumn(2)), QStringLiteral("Папка"));
            QCOMPARE(ShownText(list, sprites.siblingAtColumn(1)), QString()); // a folder has no size
            for (const auto& file : files)
                QCOMPARE(ShownText(list, model->index(folder.filePath(file.name)).siblingAtColumn(1)),
                    QString::fromUtf8(file.size));
        });
    }

    // Every folder the open dialog turns to gets columns as wide as what they show: entered
    // from the list, from the parent button, and by typing its name, which has the name
    // field's completion read it before the list turns to it.
    void fileListColumnsFitEachFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const char* name : { "sprites", "tiles" }) // a folder of folders: a narrow kind column
            QVERIFY(QDir(folder.path()).mkdir(QString::fromLatin1(name)));
        const QString sprites = folder.filePath(QStringLiteral("sprites"));
        for (int frame = 0; frame < 5; ++frame)
            QVERIFY(fixture::WriteFile(
                QStringLiteral("%1/walk-%2.bmp").arg(sprites).arg(frame), fixture::Bmp24(1, 1, { kWhite })));
        Form1->OpenPictureDialog1->SetFileName(folder.filePath(QStringLiteral("none.bmp")));
        WhileShown(Form1->N2, [&](QDialog* shown) {
            auto* dialog = qobject_cast<QFileDialog*>(shown);
            auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            const QAbstractItemView* view = list;
            auto* model = qobject_cast<QFileSystemModel*>(list->model());
            auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto fitted = [&] {
                for (int column = 1; column < 4; ++column)
                    if (list->header()->sectionSize(column) < view->sizeHintForColumn(column))
                        return false;
                return true;
            };
            auto shows = [&](const QString& path, int rows) {
                QTRY_COMPARE(dialog->directory().absolutePath(), path);
                QTRY_COMPARE(model->rowCount(list->rootIndex()), rows);
                QTRY_VERIFY2(fitted(), qPrintable(path));
            };
            shows(folder.path(), 2);
            const int folderKind = list->header()->sectionSize(2);

            list->setFocus();
            list->setCurrentIndex(model->index(sprites));
            QTest::keyClick(list, Qt::Key_Return);
            shows(sprites, 5);
            QVERIFY(list->header()->sectionSize(2) > folderKind); // "Изображение ..." is longer

            dialog->findChild<QToolButton*>(QStringLiteral("toParentButton"))->click();
            shows(folder.path(), 2);

            QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
            nameField->setFocus();
            nameField->clear();
            QTest::keyClicks(nameField, QStringLiteral("sprites/"));
            // Read, all of it, before the list turns to it.
            QTRY_VERIFY(std::any_of(loaded.cbegin(), loaded.cend(),
                [&](const QList<QVariant>& arguments) { return arguments.value(0).toString() == sprites; }));
            QTest::qWait(50);
            QTest::keyClick(nameField, Qt::Key_Return);
            shows(sprites, 5);
        });
    }

    // A file dropped anywhere on the window is opened as a chosen one: the first of several;
    // one that cannot be read shows the error box and leaves the window as it was.
    void droppedFileIsOpened()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const TColor red = ComposeColor(255, 0, 0), blue = ComposeColor(0, 0, 255);
        QVERIFY(fixture::WriteFile(
            folder.filePath("first.bmp"), fixture::Bmp24(3, 2, std::vector<TColor>(6, red))));
        QVERIFY(fixture::WriteFile(
            folder.filePath("second.bmp"), fixture::Bmp24(5, 4, std::vector<TColor>(20, blue))));
        QVERIFY(fixture::WriteFile(folder.filePath("broken.bmp"), QByteArray("BM and nothing more")));
        const AppState& state = TheAppState();

        // Text or a web address is no file: the window does not take it.
        QVERIFY(!DropOn(Form1->Panel1, { QUrl(QStringLiteral("https://halotrim.example.org/a.bmp")) }));

        QVERIFY(DropOn(Form1->ScrollBox1,
            { QUrl::fromLocalFile(folder.filePath("first.bmp")),
                QUrl::fromLocalFile(folder.filePath("second.bmp")) }));
        QTRY_COMPARE(state.ImageWidth, 3);
        QCOMPARE(state.ImageHeight, 2);
        QCOMPARE(Form1->Image1->View().GetPixel(2, 1), red);

        QVERIFY(DropOn(Form1->Panel3, { QUrl::fromLocalFile(folder.filePath("broken.bmp")) }));
        QTRY_COMPARE(m_program->errorBoxes.size(), 1);
        QVERIFY2(m_program->errorBoxes[0].text.contains(QStringLiteral("broken.bmp")),
            qPrintable(m_program->errorBoxes[0].text));
        QCOMPARE(state.ImageWidth, 3);
        QCOMPARE(Form1->Image1->View().GetPixel(2, 1), red);
    }

    // A file failure is told in the program's language from its facts: what was being done,
    // the file, and why; a failure of the file's content keeps its own message.
    void fileFailuresInTheProgramsWords()
    {
        const std::string path = "спрайты/walk 1.bmp";
        const QString shown = QStringLiteral("«спрайты/walk 1.bmp»: ");
        struct Case {
            const char* name;
            FileError failure;
            QString expected;
        };
        const Case cases[] = {
            { "missing", FileError(path, FileOperation::Open, ENOENT),
                QStringLiteral("Не удалось открыть файл ") + shown
                    + QStringLiteral("нет такого файла или папки") },
            { "no permission to create", FileError(path, FileOperation::Create, EACCES),
                QStringLiteral("Не удалось создать файл ") + shown + QStringLiteral("доступ запрещён") },
            { "disk full", FileError(path, FileOperation::Write, ENOSPC),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral("на диске нет места; прежнее содержимое файла сохранено") },
            { "a file-size limit", FileError::OverSizeLimit(path, 800, 500),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral("новое содержимое (800 байт) больше предела размера файлов для процесса "
                                     "(500 байт); прежнее содержимое файла сохранено") },
            { "rewritten in place, then restored",
                FileError(path, FileOperation::WriteInPlace, ENOSPC, FileLeft::Restored),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral("на диске нет места; прежнее содержимое файла восстановлено") },
            { "rewritten in place, and damaged",
                FileError(path, FileOperation::WriteInPlace, EIO, FileLeft::Damaged),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral(
                        "ошибка ввода-вывода; файл повреждён: он перезаписан частично, и прежнее "
                        "содержимое восстановить не удалось") },
            { "a FIFO", FileError(path, FileOperation::Open, FileProblem::NotRegular, FileKind::Fifo),
                QStringLiteral("Не удалось открыть файл ") + shown
                    + QStringLiteral("это канал (FIFO); читаются и записываются только обычные файлы") },
            { "changed meanwhile", FileError(path, FileOperation::Replace, FileProblem::Changed),
                QStringLiteral("Не удалось заменить файл ") + shown
                    + QStringLiteral(
                        "после открытия его изменила другая программа; её файл оставлен как есть, "
                        "повторное сохранение заменит его") },
            { "disk full, a new file", FileError(path, FileOperation::Write, ENOSPC, FileLeft::Missing),
                QStringLiteral("Не удалось записать файл ") + shown + QStringLiteral("на диске нет места") },
            { "read-only", FileError(path, FileOperation::Write, FileProblem::ReadOnly, FileLeft::Unchanged),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral("файл доступен только для чтения; прежнее содержимое файла сохранено") },
            { "immutable", FileError(path, FileOperation::Write, FileProblem::Immutable, FileLeft::Unchanged),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral(
                        "у файла атрибут «неизменяемый» (chattr +i): его никто не может изменить; "
                        "прежнее содержимое файла сохранено") },
            { "append-only",
                FileError(path, FileOperation::Write, FileProblem::AppendOnly, FileLeft::Unchanged),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral(
                        "у файла атрибут «только дописывание» (chattr +a): его можно лишь "
                        "дописывать, но не перезаписывать; прежнее содержимое файла сохранено") },
            { "locked by another program", FileError::LockedByAnother(path, 0),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral(
                        "его заблокировала другая программа; сохраните позже; прежнее содержимое "
                        "файла сохранено") },
            { "no place for the old content", FileError::NoPlaceForJournal(path, "/home/user/.cache", EACCES),
                QStringLiteral("Не удалось записать файл ") + shown
                    + QStringLiteral(
                        "его папка закрыта для записи, и прежнее содержимое негде сохранить на "
                        "время перезаписи (доступ запрещён); прежнее содержимое файла сохранено") },
            { "made by another program meanwhile",
                FileError(path, FileOperation::Create, FileProblem::Appeared),
                QStringLiteral("Не удалось создать файл ") + shown
                    + QStringLiteral("тем временем другая программа создала файл с этим именем; её файл "
                                     "оставлен как есть") },
            { "a rare refusal in the system's words", FileError(path, FileOperation::Replace, EXDEV),
                QStringLiteral("Не удалось заменить файл ") + shown
                    + QString::fromUtf8(FileError(path, FileOperation::Replace, EXDEV).Reason().c_str())
                    + QStringLiteral("; прежнее содержимое файла сохранено") },
        };
        for (const Case& c : cases) {
            QCOMPARE(FileFailureMessage(c.failure), c.expected);
            // The same, caught as any failure is in the error box.
            const std::optional<QString> caught
                = FileFailureMessage(static_cast<const std::exception&>(c.failure));
            QVERIFY2(caught && *caught == c.expected, c.name);
        }
        QCOMPARE(FileFailureMessage(std::runtime_error("not about a file")), std::nullopt);

        // And in the error box, through the open command.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString missing = folder.filePath(QStringLiteral("нет.bmp"));
        Dispatch([&] { Form1->OpenImageFile(missing); });
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QCOMPARE(m_program->errorBoxes[0].text,
            QStringLiteral("Не удалось открыть файл «%1»: нет такого файла или папки.").arg(missing));
    }

    // Centring by the frame: a window placed before its frame was known is centred again
    // when a window manager reports the frame, once; a frame known from the start needs
    // nothing more.
    void centringByTheRealFrame()
    {
        const QRect screen(0, 0, 1000, 800);
        const QSize window(560, 467);
        const QMargins frame(4, 24, 4, 4);

        FrameCentring late;
        QCOMPARE(late.Start(screen, window, {}), QPoint(220, 166));
        QCOMPARE(late.FrameReported(window, {}), std::nullopt); // nothing new yet
        QCOMPARE(late.FrameReported(window, frame), std::optional(QPoint(216, 152)));
        QCOMPARE(late.FrameReported(window, QMargins(8, 30, 8, 8)), std::nullopt); // once only

        FrameCentring known;
        QCOMPARE(known.Start(screen, window, frame), QPoint(216, 152));
        QCOMPARE(known.FrameReported(window, QMargins(8, 30, 8, 8)), std::nullopt);

        FrameCentring stopped;
        stopped.Start(screen, window, {});
        stopped.Stop(); // hidden or maximised before the frame came
        QCOMPARE(stopped.FrameReported(window, frame), std::nullopt);

        QCOMPARE(FrameMargins(QRect(10, 20, 110, 230), QRect(14, 44, 102, 202)), frame);
    }

    // Both windows are centred by their frame as the platform reports it.
    void windowsAreCentredByTheirFrame()
    {
        const QRect screen = Form1->screen()->availableGeometry();
        QCOMPARE(Form1->frameGeometry().topLeft(), CenteredOver(screen, Form1->frameGeometry().size()));
        QTimer::singleShot(0, this, [] {
            QVERIFY(Form2->isVisible());
            QCOMPARE(Form2->frameGeometry().topLeft(),
                CenteredOver(Form1->frameGeometry(), Form2->frameGeometry().size()));
            Form2->close();
        });
        Form1->N8->trigger();
    }
};

HALOTRIM_TEST_MAIN(DesktopTests)
#include "desktop_tests.moc"
