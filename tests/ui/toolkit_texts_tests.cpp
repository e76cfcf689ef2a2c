// Every text the standard dialogs ask the translations for, as the program uses them, has a
// Russian answer: from Qt's own catalogue, or from the program's words where the catalogue
// has none. A recorder that every other translator is asked before notes each text that
// none of them answered. This test program sets the toolkit up itself, so that the recorder
// is installed before the program's translations.
#include "app/fonts.h"
#include "app/toolkit_settings.h"
#include "app/translations.h"
#include "bmp_fixtures.h"
#include "windows_fixture.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// Asked for, but never shown: the layout direction is a setting, and "Control" is a key's
// name that is only read, when a key sequence is parsed.
const QStringList kNeverShown
    = { QStringLiteral("QGuiApplication: QT_LAYOUT_DIRECTION"), QStringLiteral("QShortcut: Control") };

class UnansweredTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // The windows' layouts ask too, for their captions as designed: only the toolkit's
        // own classes count.
        if (!context || context[0] != 'Q')
            return {};
        const QString text
            = QStringLiteral("%1: %2").arg(QString::fromLatin1(context), QString::fromUtf8(sourceText));
        if (!kNeverShown.contains(text))
            m_unanswered.insert(text);
        return {};
    }
    bool isEmpty() const override { return false; }

    QString Unanswered() const
    {
        QStringList texts(m_unanswered.cbegin(), m_unanswered.cend());
        texts.sort();
        return texts.join(QStringLiteral(" | "));
    }
    void Clear() { m_unanswered.clear(); }

private:
    mutable QSet<QString> m_unanswered;
};

UnansweredTexts* g_recorder = nullptr;

} // namespace

class ToolkitTextsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramWindows> m_program;

    // Runs `use` on the dialog that `command` shows, then closes it.
    void WhileShown(QAction* command, std::function<void(QDialog*)> use)
    {
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = true;
                use(dialog);
                dialog->reject();
            }
        });
        command->trigger();
        QVERIFY2(seen, "no dialog was shown");
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }

private slots:
    void init()
    {
        g_recorder->Clear();
        m_program = std::make_unique<ProgramWindows>();
    }
    void cleanup() { m_program.reset(); }

    void theFileDialogsHaveNoTextLeftInEnglish()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sprites")));
        QVERIFY(fixture::WriteFile(folder.filePath(QStringLiteral("walk.bmp")), QByteArray(70, 'B')));
        QVERIFY(fixture::WriteFile(folder.filePath(QStringLiteral("sprites/run.bmp")), QByteArray(3, 'B')));
        for (QAction* command : { Form1->N2, Form1->N3 }) {
            auto* component = Form1->findChild<TFileDialogBase*>(
                command == Form1->N2 ? QStringLiteral("OpenPictureDialog1") : QStringLiteral("SaveDialog1"));
            component->SetFileName(folder.filePath(QStringLiteral("walk.bmp")));
            WhileShown(command, [&](QDialog* shown) {
                auto* dialog = qobject_cast<QFileDialog*>(shown);
                auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
                auto* model = qobject_cast<QFileSystemModel*>(list->model());
                QTRY_COMPARE(model->rowCount(list->rootIndex()), 2);
                // Into a folder and back, by the list and the parent button; a name completed in
                // the name field; then the computer's top, where the file system's root is listed.
                list->setCurrentIndex(model->index(folder.filePath(QStringLiteral("sprites"))));
                QTest::keyClick(list, Qt::Key_Return);
                QTRY_COMPARE(model->rowCount(list->rootIndex()), 1);
                dialog->findChild<QToolButton*>(QStringLiteral("toParentButton"))->click();
                QTRY_COMPARE(model->rowCount(list->rootIndex()), 2);
                auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                nameField->clear();
                QTest::keyClicks(nameField, QStringLiteral("sprites/r")); // completes "run.bmp"
                QTRY_VERIFY(QApplication::activePopupWidget());
                QApplication::activePopupWidget()->close();
                dialog->setDirectory(model->myComputer().toString());
                QTRY_VERIFY(model->rowCount(list->rootIndex()) > 0);
                for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
                    model->index(row, 2, list->rootIndex()).data();
                std::unique_ptr<QMenu> menu(nameField->createStandardContextMenu());
            });
        }
        QCOMPARE(g_recorder->Unanswered(), QString());
    }

    void theColourDialogHasNoTextLeftInEnglish()
    {
        WhileShown(Form1->N4, [](QDialog* dialog) {
            // Picking a colour from the screen shows where the cursor is; Esc ends it.
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("&Взять цвет с экрана"))
                    button->click();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QCOMPARE(g_recorder->Unanswered(), QString());
    }
};

int main(int argc, char** argv)
{
    ToolkitSettingsForTheRunOnly settings;
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    g_recorder = new UnansweredTexts(&application);
    QCoreApplication::installTranslator(g_recorder);
    InstallFontSubstitutes();
    if (!InstallRussianTranslations())
        qWarning("Qt's Russian catalogue is missing");
    ToolkitTextsTests test;
    return QTest::qExec(&test, argc, argv);
}

#include "toolkit_texts_tests.moc"
