#pragma once

#include "app/app_state.h"
#include "app/application.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

#include <QList>
#include <QTest>

// The program as start-up leaves it: a fresh state, the title, both windows created
// through the application object, the main window shown and active. Error boxes are
// caught in `errorBoxes` instead of shown.
struct ProgramWindows {
    QList<ErrorBoxContent> errorBoxes;

    ProgramWindows()
    {
        TheAppState().Reset();
        Application& application = Application::Instance();
        application.SetTitle(QStringLiteral("Halotrim(v1.02)"));
        application.SetErrorBoxPresenter([this](const ErrorBoxContent& box) { errorBoxes << box; });
        application.CreateForm(Form1);
        application.CreateForm(Form2);
        Form1->show();
        Form1->activateWindow();
        if (!QTest::qWaitForWindowActive(Form1))
            qWarning("the main window did not become active");
    }
    ~ProgramWindows()
    {
        Application::Instance().DestroyForms();
        Application::Instance().SetErrorBoxPresenter(nullptr);
        TheAppState().Reset();
    }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;
};
