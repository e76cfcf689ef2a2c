#pragma once

#include <QScrollArea>

// A scroll box whose edges can be anchored to its parent's: with anchorRight and
// anchorBottom at 0 or more, it keeps its left and top and keeps its right and bottom
// edges that many pixels inside the parent's, whatever the parent's size.
class TScrollBox : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(int anchorRight READ anchorRight WRITE setAnchorRight)
    Q_PROPERTY(int anchorBottom READ anchorBottom WRITE setAnchorBottom)
public:
    explicit TScrollBox(QWidget* parent = nullptr);

    int anchorRight() const { return m_anchorRight; }
    void setAnchorRight(int pixels);
    int anchorBottom() const { return m_anchorBottom; }
    void setAnchorBottom(int pixels);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowParent();

    int m_anchorRight = -1;
    int m_anchorBottom = -1;
};
