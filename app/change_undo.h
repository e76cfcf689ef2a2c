#pragma once

#include "core/app_state.h"

// The one step that Ctrl+Z takes back: the working picture as it was before the last change
// command. The change takes a snapshot of what it alters, Ctrl+Z puts it back once, and
// opening a file forgets it; nothing takes an undo back.
//
// The snapshot is a whole copy of the working picture: one more store as large as the working
// image, under the same limit as every other store. The stores the program may hold at once
// (the working image, the display copy being resized, old and new) take up three quarters of
// the memory it may use, so the snapshot fits in the last quarter. When the copy cannot be had
// the change still goes ahead exactly as it would without undo, and there is nothing to take
// back: the older snapshot is dropped first, so Ctrl+Z never goes back past an earlier change.

// Before a change: copies the working picture out of `state`. Returns whether the copy was
// had; without it there is no snapshot at all.
bool TakeChangeSnapshot(const AppState& state);

// Puts the snapshot back into `state` and forgets it. Returns false, changing nothing, when
// there is none.
bool RestoreChangeSnapshot(AppState& state);

// Forgets the snapshot, if there is one.
void ForgetChangeSnapshot();

bool HasChangeSnapshot();
