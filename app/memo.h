#pragma once

#include <QPlainTextEdit>

// A multi-line text field; the layout gives its font size in pixels.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(int fontPixelSize READ fontPixelSize WRITE setFontPixelSize)
public:
    explicit TMemo(QWidget* parent = nullptr);

    int fontPixelSize() const { return font().pixelSize(); }
    void setFontPixelSize(int pixels);
};
