#include "app/label.h"

#include <QEvent>
#include <QMouseEvent>

namespace {
// Room left around the text on each side; the box grows by twice this in each direction.
constexpr int kTextMargin = 2;
}

TLabel::TLabel(QWidget* parent)
    : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setIndent(0);
    setMargin(0);
}

void TLabel::setFontPixelSize(int pixels)
{
    QFont changed = font();
    changed.setPixelSize(pixels);
    setFont(changed);
}

void TLabel::setAutoSize(bool on)
{
    m_autoSize = on;
    setMargin(on ? kTextMargin : 0);
    AdjustSize();
}

void TLabel::setDockTop(bool on)
{
    m_dockTop = on;
    // Docked, the label follows the width of its parent, which may not be settled yet.
    if (on && parentWidget())
        parentWidget()->installEventFilter(this);
    AdjustSize();
}

QColor TLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void TLabel::setTextColor(const QColor& color)
{
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, color);
    setPalette(changed);
}

QSize TLabel::TextBoxSize() const
{
    QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(text()) + 2 * kTextMargin, metrics.height() + 2 * kTextMargin };
}

void TLabel::AdjustSize()
{
    if (!m_autoSize)
        return;
    QSize size = TextBoxSize();
    if (m_dockTop && parentWidget())
        setGeometry(0, 0, parentWidget()->width(), size.height());
    else
        resize(size);
    updateGeometry(); // lets the parent place what is aligned to the rest of it
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        AdjustSize();
}

bool TLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (m_dockTop && watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(0, 0, parentWidget()->width(), m_autoSize ? TextBoxSize().height() : height());
    return QLabel::eventFilter(watched, event);
}

void TLabel::setText(const QString& text)
{
    QLabel::setText(text);
    AdjustSize();
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    m_click.Press(event);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_click.Release(event, rect()))
        emit clicked();
}
