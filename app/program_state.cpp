#include "app/program_state.h"

namespace {
AppState g_appState;
}

AppState& TheAppState()
{
    return g_appState;
}

void ResetAppState()
{
    g_appState.WorkBitmap = PixelImage();
    g_appState.Scale = 1;
    g_appState.MaskOn = false;
    g_appState.ImageWidth = 0;
    g_appState.ImageHeight = 0;
}
