#include "app/application.h"

#include "app/fonts.h"
#include "app/memory_limit.h"
#include "app/toolkit_settings.h"
#include "app/translations.h"
#include "core/pixel_image.h"
#include "fileio/large_pages.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

Application& Application::Instance()
{
    static Application application;
    return application;
}

void Application::SetIcon(const QIcon& icon)
{
    QApplication::setWindowIcon(icon);
}

void Application::Adopt(std::unique_ptr<QWidget> form, std::function<void()> clearReference)
{
    m_forms.push_back({ std::move(form), std::move(clearReference) });
}

void Application::DestroyForms()
{
    while (!m_forms.empty()) {
        OwnedForm last = std::move(m_forms.back());
        m_forms.pop_back();
        last.clearReference();
        last.form.reset();
    }
}

void Application::Run()
{
    if (QWidget* mainForm = MainForm()) {
        // Closing the main form ends the loop, whatever other windows are still around.
        mainForm->setAttribute(Qt::WA_QuitOnClose, true);
        for (std::size_t i = 1; i < m_forms.size(); ++i)
            m_forms[i].form->setAttribute(Qt::WA_QuitOnClose, false);
        mainForm->show();
    }
    if (m_loopStartHook)
        m_loopStartHook();
    QApplication::exec();
}

void Application::ShowException(const QString& message)
{
    ErrorBoxContent content { m_title, ErrorBoxText(message) };
    if (m_errorBoxPresenter) {
        m_errorBoxPresenter(content);
        return;
    }
    QMessageBox box(QMessageBox::Critical, content.caption, content.text, QMessageBox::Ok);
    box.exec();
}

int RunApplication(const char* programName, const QString& title, const QString& iconPath,
    const std::function<void(Application&)>& createForms)
{
    // The program reads no command line: the toolkit sees the program's name only.
    int argc = 1;
    char* argv[] = { const_cast<char*>(programName), nullptr };
    Application& application = Application::Instance();
    std::unique_ptr<QApplication> toolkit;
    auto show = [&](const QString& message) {
        if (toolkit)
            application.ShowException(message);
        else
            std::fprintf(stderr, "%s\n", ErrorBoxText(message).toLocal8Bit().constData());
    };
    // Made once the toolkit has started: a toolkit that finds no display ends the program
    // from inside, and would leave the settings' temporary folder behind.
    std::optional<ToolkitSettingsForTheRunOnly> settings;
    try {
        PixelImage::SetStoreLimit(MachineStoreLimit());
        // Every new pixel store, and every large block a reader fills, is offered for huge pages.
        SetFreshStoreAdvice(AdviseLargePages);
        // Past a file-size limit a save fails and keeps the old file instead of ending the program.
        std::signal(SIGXFSZ, SIG_IGN);
        toolkit = std::make_unique<QApplication>(argc, argv);
        settings.emplace();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        InstallFontSubstitutes();
        InstallRussianTranslations();
        application.SetTitle(title);
        // The window system's class of the windows (X11's WM_CLASS) is the application's
        // name: without the version, so that window rules hold from one release to the next.
        // The title is the main window's caption and the error box's, and no more: made the
        // application's display name, it would be appended by Qt to every other window's
        // title as the window manager shows it ("О программе — Halotrim(v1.02)").
        QApplication::setApplicationName(QStringLiteral("Halotrim"));
        QGuiApplication::setDesktopFileName(QStringLiteral("halotrim"));
        application.SetIcon(QIcon(iconPath));
        createForms(application);
        application.Run();
    } catch (const std::exception& failure) {
        show(QString::fromUtf8(failure.what()));
    } catch (...) {
        show(QString());
    }
    application.DestroyForms();
    toolkit.reset();
    return 0;
}
