#include "app/spin_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionButton>

#include <limits>

namespace {
constexpr int kButtonWidth = 15;
}

std::optional<int> ParseFieldNumber(const QString& text)
{
    int position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == u'+' || text[position] == u'-')) {
        negative = text[position] == u'-';
        ++position;
    }
    if (position == text.size())
        return std::nullopt;
    long long value = 0;
    for (; position < text.size(); ++position) {
        char16_t c = text[position].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<int>::max() + 1LL)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(value);
}

SpinArrowButton::SpinArrowButton(Direction direction, QWidget* parent)
    : QAbstractButton(parent)
    , m_direction(direction)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoRepeat(true);
    setAutoRepeatDelay(TCSpinEdit::kRepeatDelay);
    setAutoRepeatInterval(TCSpinEdit::kRepeatInterval);
}

void SpinArrowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = rect().adjusted(3, 2, -3, -2);
    style()->drawPrimitive(
        m_direction == Direction::Up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &arrow,
        &painter, this);
}

TCSpinEdit::TCSpinEdit(QWidget* parent)
    : QWidget(parent)
    , m_editor(new QLineEdit(this))
    , m_up(new SpinArrowButton(SpinArrowButton::Direction::Up, this))
    , m_down(new SpinArrowButton(SpinArrowButton::Direction::Down, this))
{
    m_editor->setObjectName(QStringLiteral("editor"));
    m_up->setObjectName(QStringLiteral("upButton"));
    m_down->setObjectName(QStringLiteral("downButton"));
    m_editor->setText(QStringLiteral("0"));
    m_editor->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_editor);
    connect(m_editor, &QLineEdit::textChanged, this, &TCSpinEdit::changed);
    for (SpinArrowButton* button : { m_up, m_down })
        connect(button, &QAbstractButton::pressed, m_editor,
            [this] { m_editor->setFocus(Qt::MouseFocusReason); });
    connect(m_up, &QAbstractButton::clicked, this, [this] { Step(m_increment); });
    connect(m_down, &QAbstractButton::clicked, this, [this] { Step(-m_increment); });
}

QString TCSpinEdit::Text() const
{
    return m_editor->text();
}

void TCSpinEdit::setText(const QString& text)
{
    m_editor->setText(text);
}

int TCSpinEdit::Value()
{
    if (std::optional<int> value = ParseFieldNumber(m_editor->text()))
        return *value;
    // A text that is no number: the field shows the minimum from now on. Setting the text
    // fires changed(), whose handlers run before this read returns.
    m_editor->setText(QStringLiteral("0"));
    return m_minValue;
}

void TCSpinEdit::SetValue(int value)
{
    int bounded = std::clamp(value, m_minValue, std::max(m_minValue, m_maxValue));
    // QLineEdit fires textChanged only when the text really changes.
    m_editor->setText(QString::number(bounded));
}

void TCSpinEdit::Step(int delta)
{
    long long target = static_cast<long long>(Value()) + delta;
    SetValue(static_cast<int>(
        std::clamp<long long>(target, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
}

void TCSpinEdit::Leave()
{
    int value = Value();
    if (value < m_minValue || value > m_maxValue)
        SetValue(value);
}

bool TCSpinEdit::KeyAccepted(const QKeyEvent& key) const
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true; // shortcuts: copy, cut, paste, undo, select all
    QString text = key.text();
    if (text.isEmpty() || !text[0].isPrint())
        return true; // editing and moving keys
    for (QChar c : text)
        if ((c < u'0' || c > u'9') && c != u'+' && c != u'-')
            return false; // other scripts' digits too: the field reads only 0-9
    return true;
}

bool TCSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_editor)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? m_increment : -m_increment);
            return true;
        }
        if (!KeyAccepted(*key)) {
            QApplication::beep();
            emit keyRefused();
            return true;
        }
        break;
    }
    case QEvent::ShortcutOverride:
        // The field's own undo takes back typing done since it took the focus; with none to
        // take back, the undo key is left to the window's shortcut.
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo) && !m_editor->isUndoAvailable())
            return true;
        break;
    case QEvent::FocusIn:
        // Setting the same text again forgets the typing of earlier visits, and changes
        // nothing else that shows: focus then selects or places the cursor as usual.
        m_editor->setText(m_editor->text());
        break;
    case QEvent::FocusOut: {
        // Only a move to another control of the window counts as leaving; a menu, a
        // dialog or another window taking the focus does not.
        Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason
            && reason != Qt::MenuBarFocusReason)
            Leave();
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TCSpinEdit::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    int buttons = std::min(kButtonWidth, width());
    int upHeight = height() / 2;
    m_editor->setGeometry(0, 0, width() - buttons, height());
    m_up->setGeometry(width() - buttons, 0, buttons, upHeight);
    m_down->setGeometry(width() - buttons, upHeight, buttons, height() - upHeight);
}
