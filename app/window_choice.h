#pragma once

#include <cstdio>

// What differs between the systems in how a run shows itself; the rest of the run is shared
// (update_run.cpp). One file per system: window_choice_linux.cpp, window_choice_win32.cpp.

/// Runs the update in the window when one can be shown here, and returns true once the window
/// has closed. Returns false, having shown nothing, when no window can be shown (no display,
/// no toolkit on the machine, or a desktop that nobody sees): the run then goes on headless.
/// UI thread (the caller's).
bool RunInWindowIfPossible();

/// Readies stream for the headless run's lines, so that they carry the same bytes everywhere
/// (UTF-8, each ending in "\n"). Before anything is written to it.
void PrepareTerminalStream(std::FILE* stream);
