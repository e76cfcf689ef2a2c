/*
 * Builds the about box from its designer layout, makes a click on the link label open that label's
 * text as a web address, and lets Esc close the box.
 */
#include "ui/tform2.h"

#include "app/dispatch.h"
#include "app/web_address.h"

#include <QShortcut>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent)
    : TForm(parent)
{
    setupUi(this);
    // setupUi must run first, because it creates StaticText7, which this wiring connects to.
    Wire(StaticText7, &TLabel::clicked, this, [this] { StaticText7Click(StaticText7); });
    // Esc closes the box as its close button does.
    Wire(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] { close(); });
}

void TForm2::StaticText7Click(QObject*)
{
    OpenWebAddress(QStringLiteral("http://") + StaticText7->text());
}
