// Start-up as a whole: each case runs the program's own start-up, which creates and ends
// the toolkit itself, so this test program has its own main and no QApplication of its own.
#include "app/app_state.h"
#include "app/application.h"
#include "bmp_fixtures.h"
#include "fileio/large_pages.h"
#include "ui/command_line.h"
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
        TheAppState().Reset();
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
    // in the state of a fresh start, its store ceiling fitted to the machine and new stores
    // offered for huge pages; closing the main window ends it with 0.
    void runsUntilTheMainWindowIsClosed()
    {
        bool checked = false;
        Application::Instance().SetLoopStartHook([&] {
            QTimer::singleShot(0, [&] {
                checked = true;
                QVERIFY(Form1 && Form2);
                QCOMPARE(Application::Instance().MainForm(), Form1);
                // The window class carries no version; the title does. The title is not the
                // display name, which Qt would append to every other window's title: the
                // display name is the application's own.
                QCOMPARE(QApplication::applicationName(), QStringLiteral("Halotrim"));
                QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Halotrim"));
                QCOMPARE(Form1->windowTitle(), QStringLiteral("Halotrim(v1.02)"));
                QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("halotrim"));
                QCOMPARE(Application::Instance().Title(), QStringLiteral("Halotrim(v1.02)"));
                QVERIFY(Form1->isVisible());
                QVERIFY(!Form2->isVisible());
                QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
                QCOMPARE(TheAppState().ImageWidth, 0);
                QCOMPARE(TheAppState().Scale, 1);
                QVERIFY(Form1->x1->isChecked());
                QVERIFY(PixelImage::StoreLimit() < kDefaultStoreCeiling * 1024);
                QVERIFY(CurrentFreshStoreAdvice() == &AdviseLargePages);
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

    // A file named on the command line is opened once the window is up, as the open
    // command opens a chosen one; of several, the first. One that cannot be read shows the
    // error box, naming it, and the window starts empty.
    void fileArgumentIsOpened_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("failedName");
        QTest::newRow("one file") << QStringList { "sprite.bmp" } << 3 << "";
        QTest::newRow("several: the first") << QStringList { "sprite.bmp", "other.bmp" } << 3 << "";
        QTest::newRow("not a bitmap") << QStringList { "notes.bmp", "sprite.bmp" } << 0 << "notes.bmp";
        QTest::newRow("no such file") << QStringList { "missing.bmp" } << 0 << "missing.bmp";
    }
    void fileArgumentIsOpened()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, width);
        QFETCH(QString, failedName);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(fixture::WriteFile(folder.filePath("sprite.bmp"),
            fixture::Bmp24(3, 2, std::vector<TColor>(6, ComposeColor(10, 20, 30)))));
        QVERIFY(fixture::WriteFile(folder.filePath("other.bmp"),
            fixture::Bmp24(5, 1, std::vector<TColor>(5, ComposeColor(40, 50, 60)))));
        QVERIFY(fixture::WriteFile(folder.filePath("notes.bmp"), QByteArray("shopping list")));
        std::vector<std::string> files;
        for (const QString& name : arguments)
            files.push_back(QFile::encodeName(folder.filePath(name)).toStdString());

        bool checked = false;
        Application::Instance().SetLoopStartHook([&] {
            QTimer::singleShot(0, [&] {
                checked = true;
                QVERIFY(Form1->isVisible());
                QCOMPARE(TheAppState().ImageWidth, width);
                QCOMPARE(Form1->Image1->View().Width(), width);
                if (width)
                    QCOMPARE(Form1->Image1->View().GetPixel(0, 0), ComposeColor(10, 20, 30));
                Form1->close();
            });
        });
        QCOMPARE(RunHalotrim("halotrim", files), 0);
        QVERIFY(checked);
        if (failedName.isEmpty()) {
            QVERIFY(m_boxes.isEmpty());
        } else {
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(m_boxes[0].caption, QStringLiteral("Halotrim(v1.02)"));
            QVERIFY2(m_boxes[0].text.contains(folder.filePath(failedName)), qPrintable(m_boxes[0].text));
        }
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("unknown");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList {} << int(A::Run) << QStringList {} << QStringList {};
        QTest::newRow("files in order") << QStringList { "b.bmp", "a.bmp" } << int(A::Run)
                                        << QStringList { "b.bmp", "a.bmp" } << QStringList {};
        QTest::newRow("help wins over files and version")
            << QStringList { "a.bmp", "--version", "-h" } << int(A::Help) << QStringList { "a.bmp" }
            << QStringList {};
        QTest::newRow("version") << QStringList { "-V" } << int(A::Version) << QStringList {}
                                 << QStringList {};
        QTest::newRow("toolkit options are not ours")
            << QStringList { "-platform", "nowhere", "--style=x" } << int(A::Run) << QStringList { "nowhere" }
            << QStringList { "-platform", "--style=x" };
        QTest::newRow("after --, names that look like options")
            << QStringList { "--", "--help", "-" } << int(A::Run) << QStringList { "--help", "-" }
            << QStringList {};
        QTest::newRow("a lone dash is a name")
            << QStringList { "-" } << int(A::Run) << QStringList { "-" } << QStringList {};
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QStringList, files);
        QFETCH(QStringList, unknown);
        std::vector<std::string> given;
        for (const QString& argument : arguments)
            given.push_back(argument.toStdString());
        const CommandLine line = ParseCommandLine(given);
        QCOMPARE(int(line.action), action);
        QStringList parsedFiles, parsedUnknown;
        for (const std::string& file : line.files)
            parsedFiles << QString::fromStdString(file);
        for (const std::string& option : line.unknownOptions)
            parsedUnknown << QString::fromStdString(option);
        QCOMPARE(parsedFiles, files);
        QCOMPARE(parsedUnknown, unknown);
    }

    // --help and --version print and end without a display: with no display and a
    // platform that does not exist, the toolkit could not start at all.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("starts");
        QTest::newRow("help") << "--help"
                              << "Usage: halotrim [FILE...]\n";
        QTest::newRow("version") << "--version"
                                 << "halotrim 1.02\n";
    }
    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, starts);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nowhere"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(HALOTRIM_PROGRAM), { option });
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QString shown = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(shown.startsWith(starts), qPrintable(shown));
        QCOMPARE(program.readAllStandardError(), QByteArray());
    }

    // Without a display the program says so in one line, with the way to run it without one,
    // and ends with status 1 rather than the toolkit's abort: when nothing names a display, when
    // the display named cannot be reached, and when the platform named does not exist. Nothing
    // is left in the temporary folder.
    void withoutADisplayItSaysSoInOneLine_data()
    {
        QTest::addColumn<QString>("display"); // empty: not set
        QTest::addColumn<QString>("platform"); // empty: not set
        QTest::addColumn<QString>("named");
        QTest::newRow("nothing names a display") << ""
                                                 << ""
                                                 << "(neither DISPLAY nor WAYLAND_DISPLAY is set)";
        QTest::newRow("the display cannot be reached") << ":59999"
                                                       << ""
                                                       << "(DISPLAY=:59999)";
        QTest::newRow("nor through the X11 platform") << ":59999"
                                                      << "xcb"
                                                      << "(DISPLAY=:59999, QT_QPA_PLATFORM=xcb)";
        QTest::newRow("no such platform") << ""
                                          << "nowhere"
                                          << "(QT_QPA_PLATFORM=nowhere)";
    }
    void withoutADisplayItSaysSoInOneLine()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QString, named);
        if (!display.isEmpty() && QFile::exists(QStringLiteral("/tmp/.X11-unix/X59999")))
            QSKIP("a display :59999 exists on this machine");
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE" })
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(HALOTRIM_PROGRAM), { QStringLiteral("sprite.bmp") });
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        const QString said = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(said.count(u'\n'), 1);
        QVERIFY2(said.startsWith(QStringLiteral("halotrim: ")), qPrintable(said));
        QVERIFY2(said.contains(named), qPrintable(said));
        QVERIFY2(
            said.endsWith(QStringLiteral("; without one, run it in a virtual display: xvfb-run -a halotrim "
                                         "[FILE]\n")),
            qPrintable(said));
        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // Options that are not the program's are passed over, with a word on standard error, and
    // never reach the toolkit: "-platform nowhere" would stop it at once.
    void unknownOptionsAreNotHandedToTheToolkit()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(
            QStringLiteral(HALOTRIM_PROGRAM), { QStringLiteral("-platform"), QStringLiteral("-style=x") });
        QVERIFY(program.waitForStarted());
        QVERIFY(!program.waitForFinished(2000)); // still running: the window is up
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        program.waitForFinished();
        QVERIFY(program.readAllStandardError().contains("passing over the unknown option -platform"));
    }
};

int main(int argc, char** argv)
{
    StartupTests test;
    return QTest::qExec(&test, argc, argv);
}
#include "startup_tests.moc"
