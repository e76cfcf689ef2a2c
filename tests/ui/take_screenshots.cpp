// Takes the screenshots of the two windows and the open dialog shown in the README, on
// whatever platform Qt is given (the screenshots script uses the offscreen one).
// Usage: take_screenshots <output folder>
#include "app/app_state.h"
#include "app/application.h"
#include "app/fonts.h"
#include "app/toolkit_settings.h"
#include "app/translations.h"
#include "bmpfile/bmp_file.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Lets the toolkit work for `milliseconds`: a folder is listed and a preview decoded
// behind the scenes.
void Settle(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The open dialog as a user sees it, in a folder of sprites with one selected and
// previewed. The folder is a temporary one with a few copies of `sprite`.
bool GrabOpenDialog(const QString& path, const QByteArray& sprite)
{
    QTemporaryDir sprites;
    if (!sprites.isValid())
        return false;
    for (const char* name : { "walk-1.bmp", "walk-2.bmp", "walk-3.bmp", "tiles.bmp" }) {
        QFile file(sprites.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(sprite) != sprite.size())
            return false;
    }
    Form1->OpenPictureDialog1->SetFileName(sprites.filePath(QStringLiteral("walk-2.bmp")));
    bool saved = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        Settle(1500);
        saved = dialog->grab().save(path);
        dialog->close();
    });
    Form1->N2->trigger();
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: take_screenshots <output folder>\n");
        return 2;
    }
    ToolkitSettingsForTheRunOnly settings;
    QApplication toolkit(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallFontSubstitutes();
    InstallRussianTranslations();
    Application& application = Application::Instance();
    application.SetTitle(QStringLiteral("Halotrim(v1.02)"));
    application.CreateForm(Form1);
    application.CreateForm(Form2);
    Form1->show();

    // The main window with a sprite open at x2, the key colour picked from its background
    // and the mask on: the fringe left around the sprite stands out against the black.
    QFile picture(QStringLiteral(":/halotrim/about.bmp"));
    picture.open(QIODevice::ReadOnly);
    QByteArray bytes = picture.readAll();
    AppState& state = TheAppState();
    state.WorkBitmap = ImageFile::Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                             static_cast<std::size_t>(bytes.size())),
        "about.bmp");
    state.ImageWidth = state.WorkBitmap.Width();
    state.ImageHeight = state.WorkBitmap.Height();
    Form1->x2Click(Form1->x2);
    Form1->Image1MouseDown(Form1->Image1, Qt::LeftButton, {}, 2, 2);
    Form1->_RR->SetValue(60);
    Form1->_GG->SetValue(60);
    Form1->_BB->SetValue(60);
    Form1->Button2Click(Form1->Button2);
    QApplication::processEvents();

    QString folder = QString::fromLocal8Bit(argv[1]);
    bool saved = Form1->grab().save(folder + QStringLiteral("/main-window.png"));
    Form2->show();
    QApplication::processEvents();
    saved = Form2->grab().save(folder + QStringLiteral("/about-box.png")) && saved;
    Form2->hide();
    saved = GrabOpenDialog(folder + QStringLiteral("/open-dialog.png"), bytes) && saved;
    application.DestroyForms();
    if (!saved) {
        std::fprintf(stderr, "take_screenshots: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
