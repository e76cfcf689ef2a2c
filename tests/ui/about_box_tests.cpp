// The about box: its content, picture, placement when shown modally, and the link.
#include "app/web_address.h"
#include "test_main.h"
#include "windows_fixture.h"

#include <QTimer>

#include <functional>
#include <memory>

// Tests the about box, Form2, against a fresh ProgramWindows built for each test. init also routes
// every address the program asks to open into m_opened, and cleanup undoes both. Most tests read
// the box's widgets directly after showing it. Tests about the modal showing go through
// WhileShown: it queues the check on a zero-delay timer, then runs the main window's about
// command. The check therefore runs inside the modal loop, and the box must be closed again before
// the command returns.
class AboutBoxTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramWindows> m_program;
    // Addresses the box asked to open, in order. It is cleared in init, so each test sees only its
    // own clicks.
    QStringList m_opened;

    // Opens the about box with the about command and runs `whileShown` inside the modal
    // showing; the box is closed afterwards unless `whileShown` closed it.
    void WhileShown(const std::function<void()>& whileShown)
    {
        // Set by the queued check. If the command returned without running an event loop, the
        // timer would not yet have fired and QVERIFY(ran) fails.
        bool ran = false;
        // A zero-delay timer fires only once events are processed, which here is the modal loop
        // entered by the trigger below.
        QTimer::singleShot(0, [&] {
            ran = true;
            QCOMPARE(QApplication::activeModalWidget(), Form2);
            whileShown();
            // Closing ends the modal loop so the trigger can return. It is skipped when whileShown
            // already closed the box, as Esc does.
            if (Form2->isVisible())
                Form2->close();
        });
        Form1->N8->trigger();
        QVERIFY(ran);
        QVERIFY(!Form2->isVisible());
    }

private slots:
    void init()
    {
        // A new set of windows per test, so positions, captions and values changed by one test
        // never reach the next.
        m_program = std::make_unique<ProgramWindows>();
        m_opened.clear();
        // The lambda captures this, so the opener must be detached in cleanup before this object's
        // state goes away.
        SetWebAddressOpener([this](const QString& address) { m_opened << address; });
    }
    void cleanup()
    {
        // Cleared before the windows are destroyed, so nothing opened during teardown reaches the
        // capturing lambda.
        SetWebAddressOpener(nullptr);
        m_program.reset();
    }

    void window()
    {
        QVERIFY(!Form2->isVisible()); // created hidden
        QCOMPARE(Form2->windowTitle(), QStringLiteral("О программе"));
        Form2->show();
        // Sizes are read after show. The frame is the 404 by 361 client area plus 4 pixels on each
        // side: 404 + 8 = 412 and 361 + 8 = 369.
        QCOMPARE(Form2->centralWidget()->size(), QSize(404, 361));
        QCOMPARE(Form2->centralWidget()->pos(), QPoint(4, 4)); // a 4-pixel border all round
        QCOMPARE(Form2->size(), QSize(412, 369));
        // The title takes its text's height; the panel fills the rest of the client area.
        QTRY_COMPARE(Form2->Panel1->geometry(),
            QRect(0, Form2->StaticText1->height(), 404, 361 - Form2->StaticText1->height()));
        QCOMPARE(Form2->minimumSize(), Form2->maximumSize()); // fixed size
        QVERIFY(!(Form2->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(Form2->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Form2->windowFlags() & Qt::WindowCloseButtonHint);
        Form2->close();
    }

    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QSize>("fixedSize"); // invalid: the label sizes itself
        QTest::addColumn<QString>("face"); // the face asked for
        QTest::addColumn<int>("pixels");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("text");
        // Plain labels expect the application palette's text colour, so these rows follow the
        // running style rather than a fixed colour.
        const QColor text = QApplication::palette().color(QPalette::WindowText);
        const QColor blue(0, 0, 255);
        QTest::newRow("StaticText1") << "StaticText1" << QPoint(0, 0) << QSize() << "Times New Roman" << 19
                                     << QColor(255, 0, 0) << "Программа Halotrim";
        QTest::newRow("StaticText2") << "StaticText2" << QPoint(130, 314) << QSize(165, 19)
                                     << "Times New Roman" << 13 << text << "Москва, 2026";
        QTest::newRow("StaticText3") << "StaticText3" << QPoint(60, 190) << QSize() << "MS Sans Serif" << 11
                                     << text << "Программист:";
        QTest::newRow("StaticText4") << "StaticText4" << QPoint(42, 212) << QSize() << "MS Sans Serif" << 11
                                     << blue << "Команда Halotrim";
        QTest::newRow("StaticText5") << "StaticText5" << QPoint(86, 254) << QSize() << "MS Sans Serif" << 11
                                     << text << "Идея:";
        QTest::newRow("StaticText6") << "StaticText6" << QPoint(46, 276) << QSize() << "MS Sans Serif" << 11
                                     << blue << "Команда Halotrim";
        QTest::newRow("StaticText7") << "StaticText7" << QPoint(74, 134) << QSize() << "MS Sans Serif" << 16
                                     << blue << "halotrim.example.org";
    }
    // A label's size follows one of three rules. A fixed size must come with horizontal centring.
    // A label docked at the top spans the full 404-pixel client width and is its font height plus
    // 4 tall. Any other label is its text advance plus 4 wide; with an advance of 90 and a font
    // height of 15 it is 94 by 19.
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, topLeft);
        QFETCH(QSize, fixedSize);
        QFETCH(QString, face);
        QFETCH(int, pixels);
        QFETCH(QColor, color);
        QFETCH(QString, text);
        Form2->show();
        auto* label = Form2->findChild<TLabel*>(name);
        QVERIFY(label);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), topLeft);
        QCOMPARE(label->font().family(), face);
        QCOMPARE(label->font().pixelSize(), pixels);
        QVERIFY(label->font().bold());
        QCOMPARE(label->textColor(), color);
        QFontMetrics metrics(label->font());
        if (fixedSize.isValid()) {
            QCOMPARE(label->size(), fixedSize);
            QVERIFY(label->alignment() & Qt::AlignHCenter);
        } else if (label->dockTop()) {
            QCOMPARE(label->width(), 404);
            QCOMPARE(label->height(), metrics.height() + 4);
        } else {
            QCOMPARE(label->size(), QSize(metrics.horizontalAdvance(text) + 4, metrics.height() + 4));
        }
        // The bounding rectangle can be wider than the advance, so this also checks that no glyph
        // is clipped.
        QVERIFY(metrics.boundingRect(text).width() <= label->width());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        Form2->close();
    }

    // Auto-sizing keeps the top-left corner fixed. The width grows with the caption and the height
    // with the font.
    void labelFollowsItsCaption()
    {
        TLabel* link = Form2->StaticText7;
        const QPoint corner = link->pos();
        const int before = link->width();
        link->setText(link->text() + QStringLiteral("/longer/address"));
        QVERIFY(link->width() > before);
        QCOMPARE(link->pos(), corner);
        QFont bigger = link->font();
        bigger.setPixelSize(30);
        const int atSixteen = link->height();
        link->setFont(bigger);
        QVERIFY(link->height() > atSixteen);
    }

    void description()
    {
        const QStringList lines {
            "Может быть полезна при создании графики к играм под DirectX с ",
            "помощью пакета Adobe Photoshop и подобных программ. ",
            "Позволяет убирать «кайму» возникающую при слиянии слоя с ",
            "изображением и слоя с фоном.",
            "Работа по очистке спрайта обычно трудоемка, особенно если в ",
            "вашей программе используется много анимации. ",
            "Программа Halotrim призвана облегчить эту работу.",
        };
        TMemo* memo = Form2->Memo1;
        // The text is compared line by line, split on newlines, so all seven lines and their
        // trailing spaces must match exactly.
        QCOMPARE(memo->toPlainText().split(u'\n'), lines);
        QCOMPARE(memo->geometry(), QRect(2, 2, 400, 121));
        QCOMPARE(memo->font().family(), QStringLiteral("Times New Roman"));
        QCOMPARE(memo->font().pixelSize(), 13);
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Typing changes nothing.
        Form2->show();
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("abc"));
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(memo->toPlainText().split(u'\n'), lines);
        Form2->close();
    }

    void onlyTheDescriptionTakesTheFocus()
    {
        // The memo and its own inner widgets, such as the viewport and scroll bars, are skipped.
        // Every other child must refuse focus unless it is hidden.
        for (QWidget* child : Form2->findChildren<QWidget*>()) {
            if (child == Form2->Memo1 || Form2->Memo1->isAncestorOf(child))
                continue;
            QVERIFY2(child->focusPolicy() == Qt::NoFocus || !child->isVisibleTo(Form2),
                qPrintable(child->objectName()));
        }
        QVERIFY(Form2->Memo1->focusPolicy() != Qt::NoFocus);
    }

    void picture()
    {
        TImage* image = Form2->Image1;
        // The widget, 181 by 161, is larger than the 179 by 155 picture it holds.
        QCOMPARE(image->geometry(), QRect(222, 174, 181, 161));
        QCOMPARE(image->parentWidget(), Form2->Panel1);
        const PixelImage& picture = image->Picture();
        QCOMPARE(picture.Width(), 179);
        QCOMPARE(picture.Height(), 155);
        QCOMPARE(picture.Format().encoding, PixelEncoding::Indexed);
        QCOMPARE(picture.Format().bitsPerPixel, 8);
        QCOMPARE(picture.Format().palette.size(), std::size_t { 255 });
        QVERIFY(image->transparent());
        // Beneath everything else of the panel; the place-and-year line hides its lower left.
        QCOMPARE(Form2->Panel1->children().indexOf(image), 0);
        QVERIFY(Form2->StaticText2->geometry().intersects(image->geometry()));
        QVERIFY(Form2->StaticText2->autoFillBackground());
    }

    // Pixels of the picture's bottom-left colour are not drawn: the panel shows through.
    void pictureIsDrawnTransparent()
    {
        Form2->show();
        const PixelImage& picture = Form2->Image1->Picture();
        // The bottom-left pixel's colour is the transparency key. The scan below keeps the last
        // key-coloured and the last other-coloured position within the first 150 columns, stopping
        // after the first row where both have been seen.
        const TColor clear = picture.GetPixel(0, picture.Height() - 1);
        QPoint background(-1, -1), drawn(-1, -1);
        for (int y = 0; y < picture.Height() && (background.x() < 0 || drawn.x() < 0); ++y)
            for (int x = 0; x < 150; ++x)
                (picture.GetPixel(x, y) == clear ? background : drawn) = QPoint(x, y);
        QVERIFY(background.x() >= 0 && drawn.x() >= 0);
        QImage shown = Form2->Panel1->grab().toImage();
        const QPoint origin = Form2->Image1->pos();
        // A point left of the picture's edge gives the panel colour that transparent pixels must
        // show.
        const QColor panelColour = shown.pixelColor(origin + QPoint(-3, 40)); // beside the picture
        QCOMPARE(shown.pixelColor(origin + background), panelColour);
        const TColor expected = picture.GetPixel(drawn.x(), drawn.y());
        QCOMPARE(
            shown.pixelColor(origin + drawn), QColor(RedOf(expected), GreenOf(expected), BlueOf(expected)));
        Form2->close();
    }

    void firstShowingIsCentredOverTheMainWindow()
    {
        Form1->move(200, 150);
        QPoint shownAt;
        WhileShown([&] { shownAt = Form2->pos(); });
        // The expected position comes from CenteredOver applied to the main window's frame and the
        // box's frame size.
        QCOMPARE(shownAt, CenteredOver(Form1->frameGeometry(), Form2->frameGeometry().size()));
    }

    void centringNeverGoesBelowZero()
    {
        // Centring over a window at negative coordinates would give a negative position; the box
        // is clamped to (0, 0) instead.
        Form1->move(-400, -300);
        QPoint shownAt;
        WhileShown([&] { shownAt = Form2->pos(); });
        QPoint centred = CenteredOver(Form1->frameGeometry(), Form2->frameGeometry().size());
        QCOMPARE(shownAt, centred);
        QCOMPARE(centred, QPoint(0, 0));
    }

    void laterShowingsOpenWhereTheBoxWasLeft()
    {
        // The first showing places the box, and a move made while it is shown must be kept. The
        // later showing ignores the main window's new place.
        WhileShown([] { Form2->move(37, 41); });
        Form1->move(300, 300);
        QPoint shownAt;
        WhileShown([&] { shownAt = Form2->pos(); });
        QCOMPARE(shownAt, QPoint(37, 41));
    }

    void theMainWindowTakesNoInputMeanwhile()
    {
        bool modal = false;
        WhileShown([&] { modal = Form2->isModal() && QApplication::activeModalWidget() == Form2; });
        QVERIFY(modal);
        // After closing, nothing stays modal.
        QVERIFY(!Form2->isModal()); // closed, it leaves nothing modal behind
    }

    void linkOpensHttpAndTheCaption()
    {
        WhileShown([&] {
            QTest::mouseClick(Form2->StaticText7, Qt::LeftButton);
            QVERIFY(Form2->isVisible()); // the box stays open
            QCOMPARE(Form2->StaticText7->cursor().shape(), Qt::PointingHandCursor);
        });
        QCOMPARE(m_opened, QStringList { QStringLiteral("http://halotrim.example.org") });
    }

    void linkTakesTheCaptionAsItIs()
    {
        Form2->StaticText7->setText(QStringLiteral(" https://a b"));
        Form2->StaticText7Click(Form2->StaticText7);
        QCOMPARE(m_opened, QStringList { QStringLiteral("http:// https://a b") });
    }

    void otherControlsOpenNothing()
    {
        WhileShown([&] {
            for (QWidget* other : std::initializer_list<QWidget*> { Form2->StaticText1, Form2->StaticText4,
                     Form2->StaticText6, Form2->Image1, Form2->Memo1->viewport(), Form2->Panel1 })
                QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(2, 2));
        });
        QVERIFY(m_opened.isEmpty());
    }

    // Esc closes the box as its close button does, with the focus in the description or
    // nowhere in particular; it ends the modal showing, and the next showing is the same box.
    void escapeClosesTheBox()
    {
        // There are two passes: one with the key sent to the focused memo, one sent to the box
        // itself.
        for (bool inDescription : { true, false }) {
            bool closedByEscape = false;
            WhileShown([&] {
                QWidget* target = inDescription ? static_cast<QWidget*>(Form2->Memo1) : Form2;
                if (inDescription)
                    Form2->Memo1->setFocus();
                // Key clicks reach the widget only once the box is the active window.
                QVERIFY(QTest::qWaitForWindowActive(Form2));
                QTest::keyClick(target, Qt::Key_Escape);
                closedByEscape = !Form2->isVisible();
            });
            QVERIFY2(closedByEscape, inDescription ? "focus in the description" : "no focus");
            // Six newlines means the same seven-line description, so the box reopens with its
            // content intact.
            QCOMPARE(Form2->Memo1->toPlainText().count(u'\n'), 6);
        }
    }

    void closingChangesNothingInTheMainWindow()
    {
        // Main-window values are set before the showing. Showing and closing the box must leave
        // all of them, and the shared scale, unchanged.
        Form1->RR->SetValue(12);
        Form1->x4->setChecked(true);
        const QString caption = Form1->Button2->text();
        WhileShown([] {});
        QCOMPARE(Form1->RR->Text(), QStringLiteral("12"));
        QVERIFY(Form1->x4->isChecked());
        QCOMPARE(Form1->Button2->text(), caption);
        QCOMPARE(TheAppState().Scale, 1);
    }
};

HALOTRIM_TEST_MAIN(AboutBoxTests)
#include "about_box_tests.moc"
