#pragma once

#include <string>
#include <vector>

// The whole program: start-up, the two windows, the message loop. Of `files` (names as the
// command line gives them) the first is opened once the main window is up, as the open
// command opens a chosen file. Returns 0; a toolkit that can open no display ends the
// program with status 1 and a line saying so (see display_check.h).
int RunHalotrim(const char* programName, const std::vector<std::string>& files = {});
