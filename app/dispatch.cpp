#include "app/dispatch.h"

#include "app/application.h"
#include "app/file_messages.h"

#include <exception>

void Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        // A file that cannot be opened, read or saved is told in the program's own words.
        std::optional<QString> ownWords = FileFailureMessage(failure);
        Application::Instance().ShowException(ownWords ? *ownWords : QString::fromUtf8(failure.what()));
    } catch (...) {
        // A failure that carries no message of ours shows an empty box.
        Application::Instance().ShowException(QString());
    }
}
