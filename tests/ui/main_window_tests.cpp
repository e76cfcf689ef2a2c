// The main window as laid out: every control's place, caption, font and settings, the
// menu, the focus order, sizing, and the state right after start.
#include "app/dispatch.h"
#include "bmpfile/bmp_file.h"
#include "test_main.h"
#include "windows_fixture.h"

#include <QActionGroup>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <memory>
#include <stdexcept>

// A Qt Test suite that checks the main window just as the program builds it. Each private slot is
// one test, and QtTest runs init before and cleanup after every test and every data row, so each
// starts from a new ProgramWindows object. Tests reach the window through Form1, and nested
// controls through Find by object name. The controls and panels tests are data-driven: each _data
// slot fills a table, and the matching slot fetches one row per run. Checks cover layout,
// captions, fonts, bevels, field ranges, dialogs, the menu tree, the zoom group, tab order,
// resizing, start state and error reporting.
class MainWindowTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramWindows> m_program;

    // findChild searches all descendants of Form1, not just direct children. A missing name or a
    // control of another type T gives null with a warning rather than a failure, so callers
    // QVERIFY the result before using it.
    template<typename T = QWidget> T* Find(const QString& name)
    {
        T* found = Form1->findChild<T*>(name);
        if (!found)
            qWarning("no control named %s", qPrintable(name));
        return found;
    }

private slots:
    void init() { m_program = std::make_unique<ProgramWindows>(); }
    void cleanup() { m_program.reset(); }

    void window()
    {
        QCOMPARE(Form1->windowTitle(), QStringLiteral("Halotrim(v1.02)"));
        QCOMPARE(Form1->centralWidget()->objectName(), QStringLiteral("Panel1"));
        // These are the central panel's client sizes. onlyTheImageAreaFollowsTheSize adds 200 by
        // 100 to them and expects 752 by 513.
        QCOMPARE(Form1->centralWidget()->size(), QSize(552, 413));
        QCOMPARE(Form1->menuWidget()->objectName(), QStringLiteral("MainMenu1"));
        QCOMPARE(Form1->font().pixelSize(), 11);
        QVERIFY(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
    }

    void firstShownCentredOnTheScreen()
    {
        const QRect screen = Form1->screen()->availableGeometry();
        // The frame size includes the title bar and borders, so the centring is measured on the
        // window's outer size, not its client area.
        QCOMPARE(Form1->pos(), CenteredOver(screen, Form1->frameGeometry().size()));
    }

    // The program's icon: one 32 x 32 picture in 16 colours.
    void programIcon()
    {
        // The icon is read from the Qt resource built into the test binary, so open fails if that
        // resource is not linked in.
        QFile file(QStringLiteral(":/halotrim/icon.bmp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        PixelImage icon = DecodeBmp(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())),
            "icon.bmp");
        QCOMPARE(icon.Width(), 32);
        QCOMPARE(icon.Height(), 32);
        QCOMPARE(icon.Format().bitsPerPixel, 4);
        QCOMPARE(icon.Format().palette.size(), std::size_t { 16 });
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<bool>("bold");
        // The defaults (no caption, 11-pixel plain font) match the window font checked in
        // window(), so panels and fields need only name, parent and geometry. The row's name is
        // the control's name, so a failure names the control.
        auto row = [](const char* name, const char* parent, QRect geometry, const char* caption = "",
                       int fontPixels = 11, bool bold = false) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(parent) << geometry
                                << QString::fromUtf8(caption) << fontPixels << bold;
        };
        row("Panel3", "Panel1", { 4, 8, 89, 141 });
        row("Label7", "Panel3", { 12, 10, 57, 13 }, "Значение", 12, true);
        row("Label1", "Panel3", { 8, 38, 14, 20 }, "R", 16, true);
        row("RR", "Panel3", { 26, 38, 50, 22 }, "0");
        row("Label2", "Panel3", { 8, 70, 15, 20 }, "G", 16, true);
        row("GG", "Panel3", { 26, 70, 50, 22 }, "0");
        row("Label3", "Panel3", { 8, 102, 13, 20 }, "B", 16, true);
        row("BB", "Panel3", { 26, 102, 50, 22 }, "0");
        row("Panel4", "Panel1", { 4, 152, 89, 141 });
        row("Label8", "Panel4", { 6, 10, 72, 13 }, "Отклонение", 12, true);
        row("Label4", "Panel4", { 8, 38, 14, 20 }, "R", 16, true);
        row("_RR", "Panel4", { 26, 38, 50, 22 }, "0");
        row("Label5", "Panel4", { 8, 70, 15, 20 }, "G", 16, true);
        row("_GG", "Panel4", { 26, 70, 50, 22 }, "0");
        row("Label6", "Panel4", { 8, 102, 13, 20 }, "B", 16, true);
        row("_BB", "Panel4", { 26, 102, 50, 22 }, "0");
        row("Button1", "Panel1", { 10, 304, 75, 25 }, "Изменить");
        row("Button2", "Panel1", { 10, 336, 75, 25 }, "Маска(выкл)");
        row("Panel6", "Panel1", { 28, 366, 40, 40 });
        row("ScrollBox1", "Panel1", { 98, 10, 449, 397 });
        row("Image1", "ScrollBox1", { 0, 0, 239, 189 });
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(int, fontPixels);
        QFETCH(bool, bold);
        QWidget* control = Find(name);
        QVERIFY(control);
        QWidget* owner = control->parentWidget();
        // QScrollArea puts its widget inside a viewport, so Image1's real parent is that viewport.
        // When the grandparent is a scroll area holding this control, the scroll area stands as
        // owner, e.g. Image1 → viewport → ScrollBox1.
        if (auto* scrollArea = qobject_cast<QScrollArea*>(owner ? owner->parentWidget() : nullptr);
            scrollArea && scrollArea->widget() == control)
            owner = scrollArea;
        QCOMPARE(owner->objectName(), parent);
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->font().pixelSize(), fontPixels);
        QCOMPARE(control->font().bold(), bold);

        // Panels, the scroll box and the image match none of the casts below. They keep empty
        // text, which matches their empty caption and passes the size checks trivially.
        QString text;
        // Labels may use their full width. Buttons lose 8 pixels to frame and padding, so a
        // 75-wide button leaves 67. Spin edits measure only their editor part.
        int room = control->width();
        if (auto* label = qobject_cast<TLabel*>(control)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            text = button->text();
            room -= 8; // the button's frame and a little air
        } else if (auto* field = qobject_cast<TCSpinEdit*>(control)) {
            text = field->Text();
            room = field->Editor()->width();
        }
        QCOMPARE(text, caption);
        // Every caption is whole at the layout's size, in whatever face stands in.
        QFontMetrics metrics(control->font());
        // The width check uses the control's own font, so it holds whatever face the platform
        // substitutes. A caption that would be clipped fails with its needed and available pixels.
        QVERIFY2(metrics.boundingRect(text).width() <= room,
            qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                           .arg(text)
                           .arg(metrics.boundingRect(text).width())
                           .arg(room)));
        // tightBoundingRect measures ink, not line height, so the 16-pixel bold R, G and B only
        // need their glyphs to fit the 20-pixel labels.
        QVERIFY2(metrics.tightBoundingRect(text).height() <= control->height(), qPrintable(text));
    }

    void panels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("inner");
        QTest::addColumn<int>("width");
        // The bevel enums are stored as plain ints so the columns can be fetched and compared
        // without registering the enum type.
        QTest::newRow("Panel1") << "Panel1" << int(TPanel::Lowered) << int(TPanel::None) << 1;
        QTest::newRow("Panel3") << "Panel3" << int(TPanel::Raised) << int(TPanel::Raised) << 2;
        QTest::newRow("Panel4") << "Panel4" << int(TPanel::Raised) << int(TPanel::Raised) << 2;
        QTest::newRow("Panel6") << "Panel6" << int(TPanel::Raised) << int(TPanel::Lowered) << 1;
    }
    void panels()
    {
        QFETCH(QString, name);
        QFETCH(int, outer);
        QFETCH(int, inner);
        QFETCH(int, width);
        auto* panel = Find<TPanel>(name);
        QVERIFY(panel);
        QCOMPARE(int(panel->bevelOuter()), outer);
        QCOMPARE(int(panel->bevelInner()), inner);
        QCOMPARE(panel->bevelWidth(), width);
    }

    void spinEditSettings()
    {
        // These are the three fields under Panel3 and the three under Panel4. Each holds one
        // colour channel from 0 to 255 in steps of 1, starts at "0" and accepts typing.
        for (const char* name : { "RR", "GG", "BB", "_RR", "_GG", "_BB" }) {
            auto* field = Find<TCSpinEdit>(QString::fromLatin1(name));
            QVERIFY(field);
            QCOMPARE(field->minValue(), 0);
            QCOMPARE(field->maxValue(), 255);
            QCOMPARE(field->increment(), 1);
            QCOMPARE(field->Text(), QStringLiteral("0"));
            QVERIFY(!field->Editor()->isReadOnly());
        }
    }

    void dialogSettings()
    {
        // Bitmaps first, as the default; PNG files beside them.
        QCOMPARE(Form1->OpenPictureDialog1->NameFilters(),
            (QStringList { QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("PNG images (*.png)"),
                QStringLiteral("Bitmaps and PNG images (*.bmp *.png)") }));
        // With an empty default extension, the open dialog appends nothing to a typed name.
        QCOMPARE(Form1->OpenPictureDialog1->defaultExt(), QString());
        QCOMPARE(Form1->SaveDialog1->NameFilters(), QStringList { QStringLiteral("Bitmaps (*.bmp)") });
        QCOMPARE(Form1->SaveDialog1->defaultExt(), QStringLiteral("bmp"));
        QStringList customSlots;
        // The letters A through P inclusive give 16 slots, each preset to the same value.
        for (char letter = 'A'; letter <= 'P'; ++letter)
            customSlots << QStringLiteral("Color%1=FFFFFFFF").arg(QLatin1Char(letter));
        QCOMPARE(Form1->ColorDialog1->customColors(), customSlots);
        QCOMPARE(Form1->ColorDialog1->Color(), kBlack);
        for (QWidget* dialog : std::initializer_list<QWidget*> {
                 Form1->OpenPictureDialog1, Form1->SaveDialog1, Form1->ColorDialog1 })
            QVERIFY(!dialog->isVisible());
    }

    void menuTree()
    {
        struct Item {
            const char* name;
            const char* caption;
            std::vector<const char*> children;
        };
        // Children are listed in menu order. A submenu is named by its QMenu object, a plain item
        // by its QAction.
        const std::vector<Item> items = {
            { "N1", "Файл", { "N2", "N3" } },
            { "N2", "Открыть", {} },
            { "N3", "Сохранить как...", {} },
            { "Dopol", "Дополнительно", { "N4", "N6" } },
            { "N4", "Палитра", {} },
            { "N6", "Масштаб", { "x1", "x2", "x4", "x8" } },
            { "x1", "x1", {} },
            { "x2", "x2", {} },
            { "x4", "x4", {} },
            { "x8", "x8", {} },
            { "N5", "Помощь", { "N8" } },
            { "N8", "О программе", {} },
        };
        // A submenu's caption lives on its menuAction, so a QMenu with the name is preferred over
        // a QAction with it.
        auto actionNamed = [](const QString& name) -> QAction* {
            if (auto* menu = Form1->findChild<QMenu*>(name))
                return menu->menuAction();
            return Form1->findChild<QAction*>(name);
        };
        QStringList top;
        // The top-level entries are identified by the object names of the menus they open.
        for (QAction* action : Form1->MainMenu1->actions())
            top << action->menu()->objectName();
        QCOMPARE(top, (QStringList { "N1", "Dopol", "N5" }));
        for (const Item& item : items) {
            QAction* action = actionNamed(QString::fromLatin1(item.name));
            QVERIFY2(action, item.name);
            QCOMPARE(action->text(), QString::fromUtf8(item.caption));
            QVERIFY(!action->text().contains(u'&')); // no access letters
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(action->isEnabled());
            QVERIFY(action->isVisible());
            QVERIFY(!action->isSeparator());
            // Only items with children reach action->menu() below, so a leaf never needs a menu.
            if (item.children.empty())
                continue;
            QStringList children, expected;
            for (QAction* child : action->menu()->actions())
                children << (child->menu() ? child->menu()->objectName() : child->objectName());
            for (const char* child : item.children)
                expected << QString::fromLatin1(child);
            QCOMPARE(children, expected);
        }
    }

    void zoomItemsAreOneRadioGroup()
    {
        QList<QAction*> zoom { Form1->x1, Form1->x2, Form1->x4, Form1->x8 };
        QActionGroup* group = Form1->x1->actionGroup();
        QVERIFY(group);
        QVERIFY(group->isExclusive());
        for (QAction* item : zoom) {
            QCOMPARE(item->actionGroup(), group);
            QVERIFY(item->isCheckable());
            // At start only x1 is checked, which matches Scale being 1 in stateRightAfterStart.
            QCOMPARE(item->isChecked(), item == Form1->x1);
        }
        // Checking x4 has to clear x1 through the exclusive group, leaving exactly one item
        // checked.
        Form1->x4->setChecked(true);
        for (QAction* item : zoom)
            QCOMPARE(item->isChecked(), item == Form1->x4);
        for (QAction* other : { Form1->N2, Form1->N3, Form1->N4, Form1->N8 })
            QVERIFY(!other->isCheckable());
    }

    void focusStartsInRedAndTabVisitsTheFields()
    {
        // Focus lands on RR's inner editor, not on the spin edit widget itself.
        QVERIFY(Form1->RR->Editor()->hasFocus());
        const QList<QWidget*> order { Form1->GG->Editor(), Form1->BB->Editor(), Form1->_RR->Editor(),
            Form1->_GG->Editor(), Form1->_BB->Editor(), Form1->Button1, Form1->Button2, Form1->RR->Editor() };
        for (QWidget* next : order) {
            // Each Tab is sent to whatever holds focus now. The list ends back at RR's editor, so
            // the eighth press proves the order wraps after Button2.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void nothingElseTakesTheFocus()
    {
        // Label1 and Label7 stand in for the labels. None of these controls may enter the tab
        // chain checked above.
        for (const char* name :
            { "Panel1", "Panel3", "Panel4", "Panel6", "ScrollBox1", "Image1", "Label1", "Label7" })
            QCOMPARE(Find(QString::fromLatin1(name))->focusPolicy(), Qt::NoFocus);
    }

    void cannotBeMadeSmallerThanItsFirstSize()
    {
        const QSize first = Form1->size();
        // Width and height can grow without limit but never drop below the size the window first
        // had.
        QCOMPARE(Form1->minimumSize(), first);
        QCOMPARE(Form1->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        Form1->resize(300, 200);
        // QTRY_COMPARE keeps polling because the window system may apply the clamped resize later.
        QTRY_COMPARE(Form1->size(), first);
    }

    void onlyTheImageAreaFollowsTheSize()
    {
        QMap<QString, QRect> before;
        const QStringList fixed { "Panel3", "Panel4", "Button1", "Button2", "Panel6", "RR", "Label8" };
        for (const QString& name : fixed)
            before[name] = Find(name)->geometry();
        // From 552×413 the central area becomes 752×513, assuming menu and frame heights stay the
        // same.
        Form1->resize(Form1->width() + 200, Form1->height() + 100);
        QTRY_COMPARE(Form1->centralWidget()->size(), QSize(752, 513));
        for (const QString& name : fixed)
            QCOMPARE(Find(name)->geometry(), before[name]);
        // ScrollBox1 keeps its top-left and its margins: right 552−98−449 = 5 and bottom
        // 413−10−397 = 6. That gives 649×497.
        QCOMPARE(Form1->ScrollBox1->geometry(), QRect(98, 10, 752 - 98 - 5, 513 - 10 - 6));
        // The scroll area must not stretch its picture widget, which keeps its designed size.
        QCOMPARE(Form1->Image1->size(), QSize(239, 189));
    }

    void stateRightAfterStart()
    {
        // No picture is loaded yet, hence the zero size and empty bitmap. Scale 1 and mask off
        // match x1 being checked and Button2's caption.
        const AppState& state = TheAppState();
        QCOMPARE(state.ImageWidth, 0);
        QCOMPARE(state.ImageHeight, 0);
        QCOMPARE(state.Scale, 1);
        QVERIFY(!state.MaskOn);
        QVERIFY(state.WorkBitmap.IsEmpty());
        QCOMPARE(Form1->Button2->text(), QStringLiteral("Маска(выкл)"));
        QVERIFY(Form1->x1->isChecked());
        QVERIFY(!Form1->Panel6->HasOwnColor()); // the button face, not the fields' black
        QVERIFY(!Form1->Image1->HasView());
    }

    // A failing handler shows the error box and the window keeps working.
    void failureInACommandIsShownAndTheWindowGoesOn()
    {
        // Clearing errorBoxes first means the count below covers only this trigger.
        m_program->errorBoxes.clear();
        QAction thrower;
        // With Form1 as context, Wire must catch the exception and report it. The shown text gains
        // a closing full stop: "Something broke" becomes "Something broke.".
        Wire(&thrower, &QAction::triggered, Form1, [] { throw std::runtime_error("Something broke"); });
        thrower.trigger();
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QCOMPARE(m_program->errorBoxes[0].text, QStringLiteral("Something broke."));
        QVERIFY(Form1->isVisible());
        // RR and BB are still 0, so setting GG to 9 must turn the swatch to (0, 9, 0), showing the
        // window's own connections still run after the failure.
        Form1->GG->SetValue(9);
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(0, 9, 0));
    }
};

// The test class with Q_OBJECT is defined in this .cpp, so its moc output is included after the
// main macro.
HALOTRIM_TEST_MAIN(MainWindowTests)
#include "main_window_tests.moc"
