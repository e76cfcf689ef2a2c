/*
 * Changes only the font's pixel size and keeps its other settings.
 */
#include "app/memo.h"

TMemo::TMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{ }

void TMemo::setFontPixelSize(int pixels)
{
    QFont changed = font();
    changed.setPixelSize(pixels);
    setFont(changed);
}
