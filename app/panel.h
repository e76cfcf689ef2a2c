#pragma once

#include "app/click_tracker.h"

#include "core/color.h"

#include <QWidget>

#include <optional>

// A panel: a plain surface with an outer and an inner bevel, no caption. Its colour is
// the button face until something gives it one.
class TPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(Bevel bevelOuter READ bevelOuter WRITE setBevelOuter)
    Q_PROPERTY(Bevel bevelInner READ bevelInner WRITE setBevelInner)
    Q_PROPERTY(int bevelWidth READ bevelWidth WRITE setBevelWidth)
    Q_PROPERTY(bool alignClient READ alignClient WRITE setAlignClient)
public:
    enum Bevel { None, Lowered, Raised };
    Q_ENUM(Bevel)

    explicit TPanel(QWidget* parent = nullptr);

    Bevel bevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(Bevel bevel);
    Bevel bevelInner() const { return m_bevelInner; }
    void setBevelInner(Bevel bevel);
    int bevelWidth() const { return m_bevelWidth; }
    void setBevelWidth(int width);

    // Aligned to the client, the panel fills its parent below the siblings docked to the
    // top (those whose "dockTop" property is true), whatever their sizes become.
    bool alignClient() const { return m_alignClient; }
    void setAlignClient(bool on);

    // The colour shown; takes effect at once.
    TColor Color() const;
    void SetColor(TColor color);
    bool HasOwnColor() const { return m_color.has_value(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillParent();

    Bevel m_bevelOuter = Raised;
    Bevel m_bevelInner = None;
    int m_bevelWidth = 1;
    std::optional<TColor> m_color;
    ClickTracker m_click;
    bool m_alignClient = false;
};

// TColor (0x00BBGGRR) to the toolkit's colour and back. The top byte is not a channel:
// a value such as 0xFFFFFFFF shows as the colour of its low three bytes.
QColor ToQColor(TColor color);
TColor ToTColor(const QColor& color);
