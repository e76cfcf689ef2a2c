/*
 * Opens web addresses through a replaceable opener: a set function receives the address, otherwise
 * the desktop service opens it.
 */
#include "app/web_address.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
std::function<void(const QString&)>& Opener()
{
    static std::function<void(const QString&)> opener;
    return opener;
}
}

void OpenWebAddress(const QString& address)
{
    if (Opener()) {
        Opener()(address);
        return;
    }
    // Tolerant parsing accepts common mistakes in the address.
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

void SetWebAddressOpener(std::function<void(const QString&)> opener)
{
    Opener() = std::move(opener);
}
