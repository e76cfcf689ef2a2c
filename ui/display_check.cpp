#include "ui/display_check.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kWithoutDisplay
    = "without one, run it in a virtual display: xvfb-run -a halotrim [FILE]";

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The variables that name a display or a platform, as they are set: "DISPLAY=:1".
std::string NamedDisplays()
{
    std::string named;
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (IsSet(name))
            named += std::string(named.empty() ? "" : ", ") + name + "=" + std::getenv(name);
    }
    return named.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : named;
}

// A context's text as it was given: a null pointer stays null.
const char* Given(const QByteArray& text)
{
    return text.isNull() ? nullptr : text.constData();
}

// A message of the toolkit's, kept with its context until the toolkit has started.
struct HeldMessage {
    QtMsgType type;
    QString text;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
};

std::mutex g_heldLock;
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        // The toolkit ends the program after this call: only its platform's start is
        // watched, so a fatal message now means there is no window system to show on.
        std::fprintf(stderr, "halotrim: no display could be opened (%s); %s\n", NamedDisplays().c_str(),
            kWithoutDisplay);
        std::_Exit(1);
    }
    std::lock_guard lock(g_heldLock);
    g_held.push_back({ type, text, context.file, context.line, context.function, context.category });
}

} // namespace

std::string MissingDisplayMessage()
{
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"))
        return {};
    return "halotrim: there is no display to show the window on (" + NamedDisplays() + "); "
        + kWithoutDisplay;
}

DisplayStartWatch::DisplayStartWatch()
{
    g_previous = qInstallMessageHandler(HoldMessage);
}

DisplayStartWatch::~DisplayStartWatch()
{
    Started();
}

void DisplayStartWatch::Started()
{
    if (!m_watching)
        return;
    m_watching = false;
    qInstallMessageHandler(g_previous);
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(g_heldLock);
        held.swap(g_held);
    }
    if (g_previous == nullptr)
        return;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(
            Given(message.file), message.line, Given(message.function), Given(message.category));
        g_previous(message.type, context, message.text);
    }
}
