#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QLineEdit;

// One of the spin edit's arrow buttons.
class SpinArrowButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Direction { Up, Down };
    SpinArrowButton(Direction direction, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Direction m_direction;
};

// An integer field with up and down arrow buttons.
//  - Value() reads the text as an optionally signed decimal number; a text that is none
//    reads as MinValue and is replaced by "0" on the spot (which fires OnChange).
//    Reading never brings the number into range.
//  - SetValue() brings the number into MinValue..MaxValue and writes it; the same text
//    again changes nothing and fires nothing.
//  - Leaving the field for another control brings an out-of-range number into range.
//  - The arrows (and the Up and Down keys) step by Increment; held, an arrow repeats
//    after 400 ms and then every 100 ms while the pointer stays over it.
//  - Keys other than digits, signs and editing keys are refused with a beep.
//  - The undo key (Ctrl+Z) takes back typing done since the field took the focus; when there
//    is none, the field leaves the key to the window.
// OnChange is the signal changed(), fired after every change of the text.
class TCSpinEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int minValue READ minValue WRITE setMinValue)
    Q_PROPERTY(int maxValue READ maxValue WRITE setMaxValue)
    Q_PROPERTY(int increment READ increment WRITE setIncrement)
    Q_PROPERTY(QString text READ Text WRITE setText)
public:
    static constexpr int kRepeatDelay = 400; // ms from pressing an arrow to its first repeat
    static constexpr int kRepeatInterval = 100; // ms between later repeats

    explicit TCSpinEdit(QWidget* parent = nullptr);

    int minValue() const { return m_minValue; }
    void setMinValue(int value) { m_minValue = value; }
    int maxValue() const { return m_maxValue; }
    void setMaxValue(int value) { m_maxValue = value; }
    int increment() const { return m_increment; }
    void setIncrement(int value) { m_increment = value; }

    int Value();
    void SetValue(int value);
    QString Text() const;
    void setText(const QString& text);

    QLineEdit* Editor() const { return m_editor; }
    SpinArrowButton* UpButton() const { return m_up; }
    SpinArrowButton* DownButton() const { return m_down; }

signals:
    void changed();
    // A keystroke was dropped (and the system beeped).
    void keyRefused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);
    void Leave();
    bool KeyAccepted(const QKeyEvent& key) const;

    QLineEdit* m_editor;
    SpinArrowButton* m_up;
    SpinArrowButton* m_down;
    int m_minValue = 0;
    int m_maxValue = 100;
    int m_increment = 1;
};

// The number an optionally signed decimal text spells, or nothing (empty, a lone sign,
// anything else, or beyond 32 bits).
std::optional<int> ParseFieldNumber(const QString& text);
