#pragma once

#include "app/click_tracker.h"

#include <QLabel>

// A label. With autoSize it takes the size of its text plus a 2-pixel margin all round
// whenever its text or font changes, keeping its top-left corner; docked to the top of its
// parent it keeps the parent's full width and takes only the computed height.
class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int fontPixelSize READ fontPixelSize WRITE setFontPixelSize)
    Q_PROPERTY(bool autoSize READ autoSize WRITE setAutoSize)
    Q_PROPERTY(bool dockTop READ dockTop WRITE setDockTop)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
public:
    explicit TLabel(QWidget* parent = nullptr);

    int fontPixelSize() const { return font().pixelSize(); }
    void setFontPixelSize(int pixels);
    bool autoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
    bool dockTop() const { return m_dockTop; }
    void setDockTop(bool on);
    QColor textColor() const;
    void setTextColor(const QColor& color);

    // Hides QLabel::setText so that every new caption sizes the label.
    void setText(const QString& text); // NOLINT(bugprone-derived-method-shadowing-base-method): as said

    // The size the label takes from its text and font.
    QSize TextBoxSize() const;

signals:
    void clicked();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void AdjustSize();

    bool m_autoSize = false;
    bool m_dockTop = false;
    ClickTracker m_click;
};
