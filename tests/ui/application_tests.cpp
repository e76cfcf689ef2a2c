// The application object: the error box, the dispatch of handlers, form placement and
// the memory limit for images.
#include "app/application.h"
#include "app/dispatch.h"
#include "app/form.h"
#include "app/memory_limit.h"
#include "core/pixel_image.h"
#include "test_main.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <stdexcept>

#include <unistd.h>

// QtTest runs init before and cleanup after every slot, so each test starts with the caption set
// and with error boxes recorded into m_boxes instead of shown as windows.
class ApplicationTests : public QObject {
    Q_OBJECT

    QList<ErrorBoxContent> m_boxes;

private slots:
    void init()
    {
        // Boxes recorded by the previous test would otherwise be counted by this one.
        m_boxes.clear();
        Application::Instance().SetTitle(QStringLiteral("Halotrim(v1.02)"));
        // With this presenter, ShowException hands over the caption and text it would show, so
        // tests can check them without a modal dialog blocking.
        Application::Instance().SetErrorBoxPresenter([this](const ErrorBoxContent& box) { m_boxes << box; });
    }
    // A null presenter brings back the real message box, which theRealErrorBox depends on.
    void cleanup() { Application::Instance().SetErrorBoxPresenter(nullptr); }

    // The rows pin down when ErrorBoxText adds a full stop: only when the last character's code
    // lies above '.'. For example, '/' (0x2F) gets one, while '-' (0x2D), ',' (0x2C), ')' (0x29),
    // '"' (0x22) and the blank (0x20) do not. Letters and digits, Cyrillic included, all lie above
    // it.
    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << "Cannot open file"
                                          << "Cannot open file.";
        QTest::newRow("ends in a digit") << "Error 42"
                                         << "Error 42.";
        QTest::newRow("ends in a Cyrillic letter") << "Нет файла"
                                                   << "Нет файла.";
        QTest::newRow("ends in a point already") << "Done."
                                                 << "Done.";
        QTest::newRow("ends in a quote (below the point)") << "Bad \"a.bmp\""
                                                           << "Bad \"a.bmp\"";
        QTest::newRow("ends in a blank") << "Oops "
                                         << "Oops ";
        QTest::newRow("ends in a comma (below the point)") << "one,"
                                                           << "one,";
        QTest::newRow("ends in a minus (below the point)") << "one-"
                                                           << "one-";
        QTest::newRow("ends in a slash (above the point)") << "a/"
                                                           << "a/.";
        QTest::newRow("ends in a closing bracket (below the point)") << "size (0)"
                                                                     << "size (0)";
        QTest::newRow("empty stays empty") << ""
                                           << "";
    }
    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    // A failure in a handler is shown once, with the title as caption, and the loop goes on
    // to run the next handler.
    void failureInHandlerIsShownAndTheLoopGoesOn()
    {
        QPushButton button;
        int later = 0;
        // QAbstractButton::click emits pressed before clicked. Each click throws once from the
        // clicked handler and so adds one box, and the exception stops at the dispatch without
        // leaving click().
        Wire(&button, &QPushButton::clicked, &button,
            [] { throw std::runtime_error("Cannot open \"x.bmp\": no such file"); });
        Wire(&button, &QPushButton::pressed, &button, [&] { ++later; });
        button.click();
        button.click();
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[0].caption, QStringLiteral("Halotrim(v1.02)"));
        QCOMPARE(m_boxes[0].text, QStringLiteral("Cannot open \"x.bmp\": no such file."));
        // The pressed handler ran on both clicks, so the throws did not cut the signal path short.
        QCOMPARE(later, 2);
    }

    void failureOfAnotherKindShowsAnEmptyBox()
    {
        // A thrown value that is not a std::exception still gives a box with the caption, but its
        // text is empty.
        Dispatch([] { throw 42; });
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QString());
        QCOMPARE(m_boxes[0].caption, QStringLiteral("Halotrim(v1.02)"));
    }

    void handlerArgumentsArePassedOn()
    {
        QPushButton button;
        button.setCheckable(true);
        QList<bool> seen;
        // Wire forwards the signal's argument: the first click checks the button (true), the
        // second unchecks it (false).
        Wire(&button, &QPushButton::toggled, &button, [&](bool on) { seen << on; });
        button.click();
        button.click();
        QCOMPARE(seen, (QList<bool> { true, false }));
    }

    // The real error box: critical icon, the title as caption, the text, one OK button.
    void theRealErrorBox()
    {
        // This test needs the real QMessageBox, so the recording presenter from init is dropped
        // here.
        Application::Instance().SetErrorBoxPresenter(nullptr);
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        // The box is modal and blocks inside ShowException. This zero timer fires from the box's
        // own event loop, reads its fields and clicks OK so that ShowException returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            box->button(QMessageBox::Ok)->click();
        });
        Application::Instance().ShowException(QStringLiteral("Not a bitmap"));
        QCOMPARE(caption, QStringLiteral("Halotrim(v1.02)"));
        QCOMPARE(text, QStringLiteral("Not a bitmap."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
    }

    void centredOver_data()
    {
        QTest::addColumn<QRect>("owner");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        // Worked example: 100 + (560 - 412) / 2 = 174 across, and 50 + (467 - 395) / 2 = 86 down.
        QTest::newRow("even") << QRect(100, 50, 560, 467) << QSize(412, 395) << QPoint(174, 86);
        QTest::newRow("odd difference truncates") << QRect(0, 0, 101, 101) << QSize(50, 50) << QPoint(25, 25);
        // -300 + (200 - 100) / 2 gives -250, which is clamped to 0. The top is 10 + (400 - 100) /
        // 2 = 160.
        QTest::newRow("negative left becomes 0")
            << QRect(-300, 10, 200, 400) << QSize(100, 100) << QPoint(0, 160);
        // 10 + (100 - 300) / 2 gives -90, which is clamped to 0 on both axes.
        QTest::newRow("box larger than owner, near origin")
            << QRect(10, 10, 100, 100) << QSize(300, 300) << QPoint(0, 0);
        QTest::newRow("truncation toward zero, not down")
            << QRect(-1, 0, 10, 10) << QSize(13, 10) << QPoint(0, 0);
    }
    void centredOver()
    {
        QFETCH(QRect, owner);
        QFETCH(QSize, size);
        QFETCH(QPoint, at);
        QCOMPARE(CenteredOver(owner, size), at);
    }

    void storeLimit_data()
    {
        QTest::addColumn<qint64>("physical");
        QTest::addColumn<qint64>("group");
        QTest::addColumn<qint64>("limit");
        // One GiB, 2 to the 30th bytes, shifted in qint64 so the products below cannot overflow
        // int.
        const qint64 gib = qint64 { 1 } << 30;
        // The limit is a quarter of the smaller known size, and a zero counts as unknown. Here 16
        // GiB / 4 = 4 GiB.
        QTest::newRow("a quarter of the machine") << 16 * gib << qint64 { 0 } << 4 * gib;
        // A group of 2 GiB under 16 GiB physical gives 2 GiB / 4 = 512 MiB.
        QTest::newRow("a tighter group limit wins") << 16 * gib << 2 * gib << gib / 2;
        QTest::newRow("a looser group limit is ignored") << 4 * gib << 64 * gib << gib;
        // With neither size known, StoreLimitFor falls back to kDefaultStoreCeiling.
        QTest::newRow("nothing known: the default")
            << qint64 { 0 } << qint64 { 0 } << qint64 { kDefaultStoreCeiling };
        QTest::newRow("only the group known") << qint64 { 0 } << 6 * gib << 6 * gib / 4;
    }
    void storeLimit()
    {
        QFETCH(qint64, physical);
        QFETCH(qint64, group);
        QFETCH(qint64, limit);
        QCOMPARE(StoreLimitFor(physical, group), limit);
    }

    void machineLimitIsBelowTheMachine()
    {
        std::int64_t limit = MachineStoreLimit();
        QVERIFY(limit > 0);
        // The page count times the page size gives the machine's physical memory. The cast to
        // int64 keeps the product from overflowing a 32-bit long.
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        QVERIFY(limit <= static_cast<std::int64_t>(pages) * pageSize / 4);
    }
};

HALOTRIM_TEST_MAIN(ApplicationTests)
#include "application_tests.moc"
