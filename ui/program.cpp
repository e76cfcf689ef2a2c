#include "ui/program.h"

#include "app/application.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

int RunHalotrim(const char* programName)
{
    return RunApplication(programName, QStringLiteral("Halotrim(v1.02)"),
        QStringLiteral(":/halotrim/icon.bmp"), [](Application& application) {
            application.CreateForm(Form1);
            application.CreateForm(Form2);
        });
}
