#pragma once

#include <string>
#include <vector>

#include "result.h"

// Running this program again with an administrator's rights, for an install into a folder
// that the user who started it may not change. Only Windows asks for them (its consent
// prompt); elsewhere a user who may not write the folder is told so instead.
// One file per system family: elevated_run_posix.cpp, elevated_run_win32.cpp.

/// The error code of a request for an administrator's rights that the user declined at the
/// system's prompt, alike on every system.
inline constexpr int kElevationDeclinedCode = 0x20000002;

/// Whether this system can start a program with an administrator's rights after asking the
/// user who is at the screen.
bool can_ask_for_elevation();

/// Starts this very executable again with an administrator's rights and the arguments (the
/// updater's own options, which need no quoting), after the system's prompt, and waits for it
/// to end. Its exit code; an Error with kElevationDeclinedCode when the user declined, and
/// another when it could not be started. Any thread.
Result<int> run_this_program_elevated(const std::vector<std::string>& arguments);
