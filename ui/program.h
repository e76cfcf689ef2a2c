#pragma once

// The whole program: start-up, the two windows, the message loop. Returns 0.
int RunHalotrim(const char* programName);
