#pragma once

#include <QMouseEvent>
#include <QRect>

// A click as the windows count it: the left button pressed on a control and released
// over it again.
class ClickTracker {
public:
    void Press(QMouseEvent* event)
    {
        m_pressed = event->button() == Qt::LeftButton;
        event->accept();
    }

    // True when this release completes a click inside `area`.
    bool Release(QMouseEvent* event, const QRect& area)
    {
        bool click
            = m_pressed && event->button() == Qt::LeftButton && area.contains(event->position().toPoint());
        m_pressed = false;
        event->accept();
        return click;
    }

private:
    bool m_pressed = false;
};
