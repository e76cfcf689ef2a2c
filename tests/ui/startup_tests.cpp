// Start-up as a whole: each case runs the program's own start-up, which creates and ends
// the toolkit itself, so this test program has its own main and no QApplication of its own.
#include "app/application.h"
#include "app/program_state.h"
#include "ui/program.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

#include <QColorDialog>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

class StartupTests : public QObject {
    Q_OBJECT

    QList<ErrorBoxContent> m_boxes;

private slots:
    void init()
    {
        m_boxes.clear();
        ResetAppState();
        Application::Instance().SetErrorBoxPresenter([this](const ErrorBoxContent& box) { m_boxes << box; });
    }
    void cleanup()
    {
        Application::Instance().SetErrorBoxPresenter(nullptr);
        Application::Instance().SetLoopStartHook(nullptr);
    }

    // First of all: the toolkit settles where settings go at their first use, once per
    // process.
    // Nothing of a run is kept: the toolkit's own dialogs write their settings nowhere
    // that a later run (or the user's configuration) would see.
    void nothingIsWrittenToTheUsersConfiguration()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        Application::Instance().SetLoopStartHook([] {
            QTimer::singleShot(0, [] {
                // Define a custom colour in the colour dialog and confirm it; open and
                // cancel a file dialog.
                QTimer::singleShot(0, [] {
                    auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
                    if (!dialog)
                        return;
                    QColorDialog::setCustomColor(3, QColor(1, 2, 3));
                    dialog->setCurrentColor(QColor(9, 8, 7));
                    dialog->accept();
                });
                Form1->N4->trigger();
                QTimer::singleShot(0, [] {
                    if (auto* dialog = QApplication::activeModalWidget())
                        dialog->close();
                });
                Form1->N2->trigger();
                Form1->close();
            });
        });
        QCOMPARE(RunHalotrim("halotrim"), 0);
        if (savedConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // The program comes up with both windows, the main one shown and the about box hidden,
    // in the state of a fresh start; closing the main window ends it with 0.
    void runsUntilTheMainWindowIsClosed()
    {
        bool checked = false;
        Application::Instance().SetLoopStartHook([&] {
            QTimer::singleShot(0, [&] {
                checked = true;
                QVERIFY(Form1 && Form2);
                QCOMPARE(Application::Instance().MainForm(), Form1);
                QCOMPARE(QApplication::applicationName(), QStringLiteral("Halotrim(v1.02)"));
                QCOMPARE(Application::Instance().Title(), QStringLiteral("Halotrim(v1.02)"));
                QVERIFY(Form1->isVisible());
                QVERIFY(!Form2->isVisible());
                QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
                QCOMPARE(TheAppState().ImageWidth, 0);
                QCOMPARE(TheAppState().Scale, 1);
                QVERIFY(Form1->x1->isChecked());
                QVERIFY(PixelImage::StoreLimit() < PixelImage::kDefaultStoreLimit * 1024);
                Form1->close();
            });
        });
        QCOMPARE(RunHalotrim("halotrim"), 0);
        QVERIFY(checked);
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(Form1, nullptr); // the windows went with the application
        QCOMPARE(Form2, nullptr);
        QVERIFY(!QApplication::instance());
    }

    void failureAtStartUpIsShownAndEndsWithZero_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("our kind, ends in a letter") << 0 << "Нет памяти.";
        QTest::newRow("another kind: empty box") << 1 << "";
    }
    void failureAtStartUpIsShownAndEndsWithZero()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        bool looped = false;
        Application::Instance().SetLoopStartHook([&] { looped = true; });
        int result
            = RunApplication("halotrim", QStringLiteral("Halotrim(v1.02)"), QString(), [&](Application& a) {
                  a.CreateForm(Form1); // the second window fails
                  if (kind == 0)
                      throw std::runtime_error("Нет памяти");
                  throw 7;
              });
        QCOMPARE(result, 0);
        QVERIFY(!looped); // the message loop never ran
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].caption, QStringLiteral("Halotrim(v1.02)"));
        QCOMPARE(m_boxes[0].text, shown);
        QCOMPARE(Form1, nullptr);
    }

    // Whatever is on the command line, the program starts as usual: Qt's own options are
    // not handed on either (an unknown platform would stop it at once).
    void commandLineIsIgnored()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(HALOTRIM_PROGRAM),
            { QStringLiteral("/no/such/picture.bmp"), QStringLiteral("-platform"),
                QStringLiteral("nowhere") });
        QVERIFY(program.waitForStarted());
        QVERIFY(!program.waitForFinished(2000)); // still running: the window is up
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        program.waitForFinished();
    }
};

int main(int argc, char** argv)
{
    StartupTests test;
    return QTest::qExec(&test, argc, argv);
}
#include "startup_tests.moc"
