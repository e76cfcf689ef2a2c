/*
 * Paints a plain panel and, on request, lays it out to fill its parent. Painting fills the whole
 * widget with its colour, which is the one given through SetColor or else the palette's button
 * colour. It then draws the outer bevel and, inside what that leaves, the inner bevel, both of the
 * same width. When aligned to the client, the panel filters its parent's resize and layout-request
 * events and fills the parent below the lowest visible sibling whose dockTop property is true.
 * Presses and releases go to the click tracker, and clicked is emitted when the release call
 * returns true.
 */
#include "app/panel.h"

#include <QMouseEvent>
#include <QPainter>

QColor ToQColor(TColor color)
{
    return QColor(RedOf(color), GreenOf(color), BlueOf(color));
}

TColor ToTColor(const QColor& color)
{
    return ComposeColor(color.red(), color.green(), color.blue());
}

TPanel::TPanel(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::setBevelOuter(Bevel bevel)
{
    m_bevelOuter = bevel;
    update();
}

void TPanel::setBevelInner(Bevel bevel)
{
    m_bevelInner = bevel;
    update();
}

void TPanel::setBevelWidth(int width)
{
    // A negative width is stored as zero, so no frame is drawn.
    m_bevelWidth = std::max(width, 0);
    update();
}

void TPanel::setAlignClient(bool on)
{
    m_alignClient = on;
    // Turning the option off leaves the filter installed, but FillParent then returns at once.
    if (on && parentWidget()) {
        parentWidget()->installEventFilter(this);
        FillParent();
    }
}

void TPanel::FillParent()
{
    QWidget* parent = parentWidget();
    if (!m_alignClient || !parent)
        return;
    int top = 0;
    // Only direct children count. A docked sibling at y 0 with height 20 has its bottom at 19,
    // which puts the panel's top at 20.
    for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (sibling != this && !sibling->isHidden() && sibling->property("dockTop").toBool())
            top = std::max(top, sibling->geometry().bottom() + 1);
    // The height is clamped so that a parent shorter than the docked strip gives zero rather than
    // a negative height.
    setGeometry(0, top, parent->width(), std::max(parent->height() - top, 0));
}

bool TPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A docked sibling that changes its size asks its parent to lay out again.
    if (watched == parentWidget()
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        FillParent();
    return QWidget::eventFilter(watched, event);
}

TColor TPanel::Color() const
{
    // Without a colour of its own, the palette is read on each call, so a palette change shows at
    // the next paint.
    return m_color ? *m_color : ToTColor(palette().color(QPalette::Button));
}

void TPanel::SetColor(TColor color)
{
    m_color = color;
    update();
}

namespace {

// Draws `width` nested one-pixel frames just inside `rect` and returns what is left inside.
QRect DrawBevel(QPainter& painter, QRect rect, TPanel::Bevel bevel, int width, const QPalette& palette)
{
    if (bevel == TPanel::None)
        return rect;
    // Raised draws light top and left edges and dark bottom and right ones; Lowered swaps them.
    QColor topLeft = bevel == TPanel::Raised ? palette.color(QPalette::Light) : palette.color(QPalette::Dark);
    QColor bottomRight
        = bevel == TPanel::Raised ? palette.color(QPalette::Dark) : palette.color(QPalette::Light);
    // The loop stops early once the rectangle is too thin. For example, width 3 on a 100x100 rect
    // draws three frames and returns the 94x94 rect inside.
    for (int i = 0; i < width && rect.width() > 1 && rect.height() > 1; ++i) {
        painter.setPen(topLeft);
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        rect.adjust(1, 1, -1, -1);
    }
    return rect;
}

} // namespace

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(Color()));
    // The inner bevel starts where the outer one ended; with the outer one None, it starts at the
    // widget's edge.
    QRect inside = DrawBevel(painter, rect(), m_bevelOuter, m_bevelWidth, palette());
    DrawBevel(painter, inside, m_bevelInner, m_bevelWidth, palette());
}

void TPanel::mousePressEvent(QMouseEvent* event)
{
    m_click.Press(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_click.Release(event, rect()))
        emit clicked();
}
