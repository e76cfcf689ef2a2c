// The spin edit as a control: reading, setting, typing, leaving, stepping, auto-repeat.
#include "app/spin_edit.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// Each test slot gets a fresh window from init and drops it in cleanup, so no case sees the text,
// focus or connections left by another. Each _data slot's rows run the slot of the same name once
// per row.
class SpinEditTests : public QObject {
    Q_OBJECT

private:
    // A window with two fields, so that the focus has somewhere to go.
    struct Window {
        // The fields are children of this widget, so destroying the Window deletes them; the raw
        // pointers are never freed on their own.
        QWidget widget;
        TCSpinEdit* field;
        TCSpinEdit* other;
        // Members are built in declaration order, so widget exists before the two fields are made
        // its children.
        Window()
            : field(new TCSpinEdit(&widget))
            , other(new TCSpinEdit(&widget))
        {
            // Both fields get the range 0..255 that the expectations rely on; for example,
            // SetValue(300) shows "255" and leaving "-5" shows "0".
            for (TCSpinEdit* each : { field, other }) {
                each->setMinValue(0);
                each->setMaxValue(255);
            }
            // field is created before other, so Tab moves from it to other, as typingThenLeaving
            // checks.
            field->setGeometry(10, 10, 50, 22);
            other->setGeometry(10, 40, 50, 22);
            widget.resize(100, 80);
            widget.show();
            widget.activateWindow();
            // Focus is given only once the window is active, so that key clicks and Tab reach the
            // field's editor.
            QVERIFY(QTest::qWaitForWindowActive(&widget));
            field->setFocus();
        }
    };
    std::unique_ptr<Window> m_window;

    // Valid only between init and cleanup, while m_window holds a window.
    TCSpinEdit& Field() { return *m_window->field; }

private slots:
    void init() { m_window = std::make_unique<Window>(); }
    void cleanup() { m_window.reset(); }

    void startsAtZero()
    {
        QCOMPARE(Field().Text(), QStringLiteral("0"));
        QCOMPARE(Field().Value(), 0);
    }

    // Each row sets the text directly, then reads the value. textAfter is what the field shows
    // after that read, and changes is how many change signals the read fired. A readable number
    // keeps its spelling and is not clamped ("007" stays, "300" reads 300). Anything unreadable
    // reads 0 and is replaced by "0" with one change. The smallest int is written as -2147483647 -
    // 1 because 2147483648 does not fit in an int.
    void reading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<int>("changes");
        QTest::newRow("plain number") << "42" << 42 << "42" << 0;
        QTest::newRow("leading zeros stay") << "007" << 7 << "007" << 0;
        QTest::newRow("above the range is not brought in") << "300" << 300 << "300" << 0;
        QTest::newRow("negative") << "-5" << -5 << "-5" << 0;
        QTest::newRow("plus sign") << "+12" << 12 << "+12" << 0;
        QTest::newRow("empty reads as 0 and shows it") << "" << 0 << "0" << 1;
        QTest::newRow("lone minus") << "-" << 0 << "0" << 1;
        QTest::newRow("letters") << "abc" << 0 << "0" << 1;
        QTest::newRow("digits then a letter") << "12a" << 0 << "0" << 1;
        QTest::newRow("inner blank") << "1 2" << 0 << "0" << 1;
        QTest::newRow("beyond 32 bits") << "99999999999" << 0 << "0" << 1;
        QTest::newRow("smallest 32-bit value") << "-2147483648" << -2147483647 - 1 << "-2147483648" << 0;
    }
    void reading()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(QString, textAfter);
        QFETCH(int, changes);
        Field().setText(text);
        // The spy is made after setText, so it counts only changes fired by the read itself.
        QSignalSpy changed(&Field(), &TCSpinEdit::changed);
        QCOMPARE(Field().Value(), value);
        QCOMPARE(Field().Text(), textAfter);
        QCOMPARE(changed.count(), changes);
    }

    // A handler of the change that reads the field again runs inside the first read and
    // sees the replaced text.
    void readingANonNumberRunsTheChangeHandlerInside()
    {
        Field().setText(QStringLiteral("x"));
        QList<int> seen;
        // The handler reads the field again from inside the first read. seen ends up holding a
        // single 0, so the nested read finds "0" already in place and fires no second change.
        connect(&Field(), &TCSpinEdit::changed, this, [&] { seen << Field().Value(); });
        QCOMPARE(Field().Value(), 0);
        QCOMPARE(seen, QList<int> { 0 });
    }

    // SetValue clamps to the range and signals only when the shown text differs. "007" set to 7 is
    // rewritten to "7" and fires once. -7 on "0" clamps to 0, keeping the same text, so nothing
    // fires. 2147483647 clamps to 255.
    void setting_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("changes");
        QTest::newRow("new value") << "0" << 5 << "5" << 1;
        QTest::newRow("same text fires nothing") << "5" << 5 << "5" << 0;
        QTest::newRow("same value, other spelling") << "007" << 7 << "7" << 1;
        QTest::newRow("above the range") << "0" << 300 << "255" << 1;
        QTest::newRow("below the range, already 0") << "0" << -7 << "0" << 0;
        QTest::newRow("already at the top") << "255" << 256 << "255" << 0;
        QTest::newRow("largest integer") << "1" << 2147483647 << "255" << 1;
    }
    void setting()
    {
        QFETCH(QString, before);
        QFETCH(int, value);
        QFETCH(QString, after);
        QFETCH(int, changes);
        Field().setText(before);
        QSignalSpy changed(&Field(), &TCSpinEdit::changed);
        Field().SetValue(value);
        QCOMPARE(Field().Text(), after);
        QCOMPARE(changed.count(), changes);
    }

    void typingThenLeaving_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("whileTyping");
        QTest::addColumn<QString>("afterLeaving");
        QTest::newRow("above the range") << "300" << 300 << "255";
        QTest::newRow("below the range") << "-5" << -5 << "0";
        QTest::newRow("in range stays as typed") << "007" << 7 << "007";
    }
    void typingThenLeaving()
    {
        QFETCH(QString, typed);
        QFETCH(int, whileTyping);
        QFETCH(QString, afterLeaving);
        QLineEdit* editor = Field().Editor();
        // Selecting all makes the typed text replace the initial "0".
        editor->selectAll();
        QSignalSpy changed(&Field(), &TCSpinEdit::changed);
        QTest::keyClicks(editor, typed);
        // Typing "300" fires three changes, and while typing the value reads 300, not 255.
        QCOMPARE(changed.count(), typed.size()); // one change per keystroke, no range check
        QCOMPARE(Field().Value(), whileTyping);
        // Tab moves the focus to other, and only this leaving clamps: "300" becomes "255" and "-5"
        // becomes "0", while an in-range "007" keeps its spelling.
        QTest::keyClick(editor, Qt::Key_Tab);
        QVERIFY(m_window->other->Editor()->hasFocus());
        QCOMPARE(Field().Text(), afterLeaving);
    }

    void leavingAnEmptyFieldShowsZero()
    {
        Field().Editor()->selectAll();
        QTest::keyClick(Field().Editor(), Qt::Key_Delete);
        // While the field still has the focus, an empty text is left as it is.
        QCOMPARE(Field().Text(), QString());
        QTest::keyClick(Field().Editor(), Qt::Key_Tab);
        QCOMPARE(Field().Text(), QStringLiteral("0"));
    }

    // Another window taking the focus is no leaving: the number being typed stays.
    void focusGoingToAnotherWindowIsNoLeaving()
    {
        // An out-of-range "300" would be clamped on leaving. Its survival shows that focus moving
        // to a second window does not count as leaving.
        Field().setText(QStringLiteral("300"));
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        QCOMPARE(Field().Text(), QStringLiteral("300"));
    }

    // Up and Down step by one inside 0..255, and at a bound they change nothing. From "300", Up
    // gives 255 in one change: the value is clamped rather than stepped to 301. From "x", Up fires
    // twice: once when the read replaces "x" with "0", then once for the step to 1.
    void steppingWithKeys_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("changes");
        QTest::newRow("up") << "7" << int(Qt::Key_Up) << "8" << 1;
        QTest::newRow("down") << "7" << int(Qt::Key_Down) << "6" << 1;
        QTest::newRow("up at the top") << "255" << int(Qt::Key_Up) << "255" << 0;
        QTest::newRow("down at the bottom") << "0" << int(Qt::Key_Down) << "0" << 0;
        QTest::newRow("up from above the range") << "300" << int(Qt::Key_Up) << "255" << 1;
        QTest::newRow("up from a non-number") << "x" << int(Qt::Key_Up) << "1" << 2;
    }
    void steppingWithKeys()
    {
        QFETCH(QString, before);
        QFETCH(int, key);
        QFETCH(QString, after);
        QFETCH(int, changes);
        Field().setText(before);
        QSignalSpy changed(&Field(), &TCSpinEdit::changed);
        QTest::keyClick(Field().Editor(), Qt::Key(key));
        QCOMPARE(Field().Text(), after);
        QCOMPARE(changed.count(), changes);
    }

    // With the cursor after the initial "0", an accepted key inserts its character, giving "05",
    // "0-" or "0+". A refused key fires keyRefused and leaves "0". The last row's character is a
    // digit outside ASCII, and it is refused.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        QTest::newRow("digit") << int(Qt::Key_5) << "5" << false;
        QTest::newRow("minus") << int(Qt::Key_Minus) << "-" << false;
        QTest::newRow("plus") << int(Qt::Key_Plus) << "+" << false;
        QTest::newRow("letter") << int(Qt::Key_A) << "a" << true;
        QTest::newRow("blank") << int(Qt::Key_Space) << " " << true;
        QTest::newRow("point") << int(Qt::Key_Period) << "." << true;
        QTest::newRow("digit of another script") << int(Qt::Key_unknown) << QString(QChar(0x0665)) << true;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(bool, refused);
        Field().Editor()->setCursorPosition(1);
        QSignalSpy refusals(&Field(), &TCSpinEdit::keyRefused);
        // sendKeyEvent takes the text separately from the key code, which lets the last row send a
        // character that has no Qt key of its own.
        QTest::sendKeyEvent(QTest::KeyAction::Click, Field().Editor(), Qt::Key(key), text, Qt::NoModifier);
        QCOMPARE(refusals.count(), refused ? 1 : 0);
        QCOMPARE(Field().Text(), refused ? QStringLiteral("0") : QStringLiteral("0") + text);
    }

    // Backspace deletes the character before the cursor: "123" with the cursor at 3 becomes "12",
    // and the key is not refused.
    void backspaceEdits()
    {
        Field().setText(QStringLiteral("123"));
        Field().Editor()->setCursorPosition(3);
        QSignalSpy refusals(&Field(), &TCSpinEdit::keyRefused);
        QTest::keyClick(Field().Editor(), Qt::Key_Backspace);
        QCOMPARE(Field().Text(), QStringLiteral("12"));
        QCOMPARE(refusals.count(), 0);
    }

    void arrowButtonClick_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("releasedOver");
        QTest::addColumn<QString>("after");
        QTest::newRow("up") << true << true << "11";
        QTest::newRow("down") << false << true << "9";
        QTest::newRow("released away from the button") << true << false << "10";
    }
    void arrowButtonClick()
    {
        QFETCH(bool, up);
        QFETCH(bool, releasedOver);
        QFETCH(QString, after);
        Field().setText(QStringLiteral("10"));
        // The focus is moved away first, so the press can be seen to bring it back to the field.
        m_window->other->setFocus();
        QWidget* button = up ? static_cast<QWidget*>(Field().UpButton()) : Field().DownButton();
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        QVERIFY(Field().Editor()->hasFocus()); // pressing an arrow moves the focus into its field
        QCOMPARE(Field().Text(), QStringLiteral("10")); // nothing until released
        // The field is 50 by 22, so a point 200 px right of and below the button's centre lies
        // outside the button. Releasing there gives no step and leaves "10".
        QPoint away = button->rect().center() + QPoint(200, 200);
        if (!releasedOver)
            QTest::mouseMove(button, away);
        QTest::mouseRelease(button, Qt::LeftButton, {}, releasedOver ? button->rect().center() : away);
        QCOMPARE(Field().Text(), after);
    }

    // Held down, an arrow steps after 400 ms, then every 100 ms, and once more when let go.
    // Only lower bounds on time are checked, each step's time taken from the press when the
    // field says it changed: a busy machine may be late, never early. The toolkit's timers
    // keep to their schedule, so a late step makes the next one come sooner than 100 ms after
    // it, never sooner than its own time; and they may fire up to 5 % early.
    void arrowButtonRepeats()
    {
        // Steps are counted from 0, so Value() reaching 6 means six steps have come.
        Field().setText(QStringLiteral("0"));
        QWidget* button = Field().UpButton();
        QElapsedTimer clock;
        QList<qint64> steps; // ms from the press to each change
        QMetaObject::Connection heard
            = connect(&Field(), &TCSpinEdit::changed, this, [&] { steps.append(clock.elapsed()); });
        clock.start(); // before the press: a step's time is never less than it was
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        // Waits up to 20 s for the sixth step, which leaves room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(Field().Value() >= 6, 20000);
        // Disconnecting stops recording, so steps holds only the changes made while the button was
        // held.
        disconnect(heard);
        QVERIFY2(steps.size() >= 6, qPrintable(QString::number(steps.size())));
        // Gives 5 % plus 5 ms of slack below each due time. Step 1 is due at 400 ms and must come
        // no earlier than 375 ms; step 2 is due at 500 ms, with 470 ms as its earliest.
        auto earliest = [](int ms) { return ms * 95 / 100 - 5; };
        for (int step = 0; step < 6; ++step) {
            const int due = TCSpinEdit::kRepeatDelay + step * TCSpinEdit::kRepeatInterval;
            QVERIFY2(steps[step] >= earliest(due),
                qPrintable(QStringLiteral("step %1 came %2 ms after the press, due at %3 ms")
                               .arg(step + 1)
                               .arg(steps[step])
                               .arg(due)));
        }
        // That they come every 100 ms and not every 400 is the button's own setting: no upper
        // bound on time holds on a busy machine.
        QCOMPARE(Field().UpButton()->autoRepeatInterval(), TCSpinEdit::kRepeatInterval);
        const int held = Field().Value();
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        // Nothing runs the event loop between reading held and the release, so exactly one more
        // step is the one fired by letting go.
        QCOMPARE(Field().Value(), held + 1);
        const int released = Field().Value();
        // Waits half the first delay, 200 ms by the figures above; any step still pending from the
        // hold would show up here.
        QTest::qWait(TCSpinEdit::kRepeatDelay / 2);
        QCOMPARE(Field().Value(), released); // nothing after letting go
    }
};

HALOTRIM_TEST_MAIN(SpinEditTests)
#include "spin_edit_tests.moc"
