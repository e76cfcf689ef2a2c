/*
 * Keeps a scroll area's right and bottom edges a fixed distance inside its parent, following the
 * parent's resize events. A negative anchor leaves that edge where it is.
 */
#include "app/scroll_box.h"

#include <QEvent>

TScrollBox::TScrollBox(QWidget* parent)
    : QScrollArea(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (parent)
        parent->installEventFilter(this);
}

void TScrollBox::setAnchorRight(int pixels)
{
    m_anchorRight = pixels;
    FollowParent();
}

void TScrollBox::setAnchorBottom(int pixels)
{
    m_anchorBottom = pixels;
    FollowParent();
}

void TScrollBox::FollowParent()
{
    QWidget* parent = parentWidget();
    if (!parent || !parent->testAttribute(Qt::WA_Resized))
        return; // the parent's size is not settled yet; its first resize brings us here
    QRect box = geometry();
    // QRect's right edge is inclusive: a parent 400 pixels wide with anchor 10 puts the right edge
    // at 389, which leaves ten pixels free.
    if (m_anchorRight >= 0)
        box.setRight(parent->width() - m_anchorRight - 1);
    if (m_anchorBottom >= 0)
        box.setBottom(parent->height() - m_anchorBottom - 1);
    setGeometry(box);
}

bool TScrollBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        FollowParent();
    return QScrollArea::eventFilter(watched, event);
}
