#pragma once

#include <string>

// The program needs a display. Without one the toolkit would end it from inside (an abort,
// status 134, and a paragraph about platform plugins); instead it says so in one line, with
// the way to run it without a display, and ends with status 1.

// The line to print when nothing names a display: neither DISPLAY nor WAYLAND_DISPLAY is set,
// nor a platform in QT_QPA_PLATFORM, so that the toolkit's default platform cannot start.
// Empty when one of them is set.
std::string MissingDisplayMessage();

// While it lives, a toolkit that cannot start its platform (the display named cannot be
// reached, the platform named does not exist) ends the program with that one line and status
// 1. What the toolkit prints meanwhile is held back, and printed once it has started.
// Started() ends the watch; destruction does too.
class DisplayStartWatch {
public:
    DisplayStartWatch();
    ~DisplayStartWatch();
    DisplayStartWatch(const DisplayStartWatch&) = delete;
    DisplayStartWatch& operator=(const DisplayStartWatch&) = delete;

    void Started();

private:
    bool m_watching = true;
};
