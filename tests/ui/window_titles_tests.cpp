// The titles of the program's windows as the window system gets them: every window and
// dialog its own title with nothing appended, and a window class without the version. The
// program's own start-up runs (it makes the toolkit's settings that decide the titles), so
// this test program has its own main. Run on an X server (ctest runs it once more under
// xvfb-run), it reads each window's properties back from the server with xprop, as a window
// manager reads them; on any platform it checks the title each native window is given.
#include "app/app_state.h"
#include "app/application.h"
#include "ui/program.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// What one window showed.
struct Shown {
    QString window;
    bool onAnXServer = false;
    QString title; // what the program gave the native window
    QString netWmName; // _NET_WM_NAME on the X server, as a window manager reads it
    QString wmName; // WM_NAME, for window managers that read only that
    QStringList wmClass; // WM_CLASS: instance and class
};

// The quoted strings of an X property as xprop prints it: `NAME = "one", "two"`.
QStringList PropertyStrings(WId window, const char* property)
{
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")); // UTF-8 as it is
    xprop.setProcessEnvironment(environment);
    xprop.start(QStringLiteral("xprop"),
        { QStringLiteral("-id"), QString::number(window), QStringLiteral("-notype"),
            QString::fromLatin1(property) });
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
        return { QStringLiteral("xprop failed: ") + QString::fromUtf8(xprop.readAllStandardError()) };
    QStringList strings;
    static const QRegularExpression quoted(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
    for (const QRegularExpressionMatch& match :
        quoted.globalMatch(QString::fromUtf8(xprop.readAllStandardOutput())))
        strings << match.captured(1);
    return strings;
}

bool OnAnXServer()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

Shown Look(const QString& name, QWidget* window)
{
    Shown shown { name, OnAnXServer(), {}, {}, {}, {} };
    if (!window || !window->windowHandle())
        return shown;
    shown.title = window->windowHandle()->title();
    if (shown.onAnXServer) {
        QCoreApplication::processEvents(); // the properties reach the server
        shown.netWmName = PropertyStrings(window->winId(), "_NET_WM_NAME").value(0);
        shown.wmName = PropertyStrings(window->winId(), "WM_NAME").value(0);
        shown.wmClass = PropertyStrings(window->winId(), "WM_CLASS");
    }
    return shown;
}

} // namespace

class WindowTitlesTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The run under xvfb-run is there to see what a window manager sees: it must not pass
        // by looking at no server at all.
        if (qEnvironmentVariableIsSet("HALOTRIM_TEST_ON_X_SERVER"))
            QVERIFY2(qgetenv("QT_QPA_PLATFORM") == "xcb", "this run is meant for an X server");
    }

    void everyWindowShowsItsOwnTitle()
    {
        TheAppState().Reset();
        Application::Instance().SetErrorBoxPresenter([](const ErrorBoxContent&) {});
        QList<Shown> seen;
        // Looks at the modal window that `command` shows, then closes it.
        auto whileShown = [&seen](const QString& name, QAction* command) {
            QTimer::singleShot(0, [&seen, name] {
                QWidget* window = QApplication::activeModalWidget();
                if (window && !QTest::qWaitForWindowExposed(window))
                    qWarning("not exposed");
                seen << Look(name, window);
                if (window)
                    window->close();
            });
            command->trigger();
        };
        Application::Instance().SetLoopStartHook([&] {
            QTimer::singleShot(0, [&] {
                if (!QTest::qWaitForWindowExposed(Form1))
                    qWarning("not exposed");
                seen << Look(QStringLiteral("main window"), Form1);
                whileShown(QStringLiteral("about box"), Form1->N8);
                whileShown(QStringLiteral("open dialog"), Form1->N2);
                whileShown(QStringLiteral("save dialog"), Form1->N3);
                whileShown(QStringLiteral("colour dialog"), Form1->N4);
                Form1->close();
            });
        });
        QCOMPARE(RunHalotrim("halotrim"), 0);
        Application::Instance().SetLoopStartHook(nullptr);
        Application::Instance().SetErrorBoxPresenter(nullptr);

        const QStringList expected = { QStringLiteral("Halotrim(v1.02)"), QStringLiteral("О программе"),
            QStringLiteral("Открыть"), QStringLiteral("Сохранить как"), QStringLiteral("Выбор цвета") };
        QCOMPARE(seen.size(), expected.size());
        for (qsizetype i = 0; i < seen.size(); ++i) {
            const Shown& shown = seen[i];
            const QString what = shown.window + QStringLiteral(": ");
            QVERIFY2(shown.title == expected[i], qPrintable(what + shown.title));
            if (!shown.onAnXServer)
                continue;
            QVERIFY2(shown.netWmName == expected[i],
                qPrintable(what + QStringLiteral("_NET_WM_NAME ") + shown.netWmName));
            QVERIFY2(
                shown.wmName == expected[i], qPrintable(what + QStringLiteral("WM_NAME ") + shown.wmName));
            QVERIFY2(
                shown.wmClass == (QStringList { QStringLiteral("halotrim"), QStringLiteral("Halotrim") }),
                qPrintable(what + QStringLiteral("WM_CLASS ") + shown.wmClass.join(u',')));
        }
        if (qEnvironmentVariableIsSet("HALOTRIM_TEST_ON_X_SERVER"))
            QVERIFY(seen.value(0).onAnXServer);
        else if (!seen.value(0).onAnXServer)
            qInfo("not on an X server: the titles the server gets are checked by the xvfb run");
    }
};

int main(int argc, char** argv)
{
    WindowTitlesTests test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_titles_tests.moc"
