#include "ui/program.h"

#include "app/application.h"
#include "app/dispatch.h"
#include "app/image_files.h"
#include "ui/display_check.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

#include <QFile>
#include <QTimer>

namespace {

// Opens `name` as soon as the message loop runs, over the shown main window; a failure is
// shown in the error box and leaves the window empty.
void OpenWhenShown(const QString& name)
{
    QTimer::singleShot(0, Form1, [name] { Dispatch([&] { Form1->OpenImageFile(name); }); });
}

} // namespace

int RunHalotrim(const char* programName, const std::vector<std::string>& files)
{
    DisplayStartWatch watch;
    SayRestoredFilesOnStandardError();
    return RunApplication(programName, QStringLiteral("Halotrim(v1.02)"),
        QStringLiteral(":/halotrim/icon.bmp"), [&files, &watch](Application& application) {
            // The toolkit is up: its display is there.
            watch.Started();
            application.CreateForm(Form1);
            application.CreateForm(Form2);
            if (!files.empty())
                OpenWhenShown(QFile::decodeName(files.front().c_str()));
        });
}
