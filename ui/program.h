#pragma once

#include <string>
#include <vector>

// The whole program: start-up, the two windows, the message loop. Of `files` (names as the
// command line gives them) the first is opened once the main window is up, as the open
// command opens a chosen file. Returns 0.
int RunHalotrim(const char* programName, const std::vector<std::string>& files = {});
