#pragma once

#include "app/form.h"
#include "ui_form2.h"

// The about box. Its appearance comes from form2.ui; the link label opens the maker's
// web address.
class TForm2 : public TForm, public Ui::TForm2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    void StaticText7Click(QObject* sender);
};

// The one about box, created hidden at start-up and shown by the main window's about command.
extern TForm2* Form2;
