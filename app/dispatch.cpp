#include "app/dispatch.h"

#include "app/application.h"

#include <exception>

void Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& failure) {
        Application::Instance().ShowException(QString::fromUtf8(failure.what()));
    } catch (...) {
        // A failure that carries no message of ours shows an empty box.
        Application::Instance().ShowException(QString());
    }
}
