#pragma once

#include "core/app_state.h"

// The one AppState of the running program. It exists from before the first window is
// created until the process ends; the working image inside it is never replaced.
AppState& TheAppState();

// Puts the state back to its values at start-up (the working image emptied in place), so
// each test starts from a fresh program.
void ResetAppState();
