#pragma once

// The layouts name the faces "MS Sans Serif" and "Times New Roman"; where they are
// missing, faces of the same build and width that Debian ships stand in, so that every
// caption fits the box the layout gives it.
void InstallFontSubstitutes();
