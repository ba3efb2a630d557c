#pragma once

// Whether a run shows itself in a window, which each window toolkit decides its own way; the
// rest of the run is shared (update_run.cpp). One file per toolkit: window_choice_gtk.cpp,
// window_choice_win32.cpp.

/// Runs the update in the window when one can be shown here, and returns true once the window
/// has closed. Returns false, having shown nothing, when no window can be shown (no display,
/// no toolkit on the machine, or a desktop that nobody sees): the run then goes on headless.
/// UI thread (the caller's).
bool RunInWindowIfPossible();
