#pragma once

#include <QString>

#include <functional>

// Hands a web address to the user's default browser. Nothing is reported when that fails.
void OpenWebAddress(const QString& address);

// Tests catch the address instead of opening it; a null opener restores the browser.
void SetWebAddressOpener(std::function<void(const QString&)> opener);
