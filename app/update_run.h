#pragma once

/// The whole updater run: the window when a display can be opened, otherwise the same run with
/// its status on standard error. Returns once the run is over and no file is being put in
/// place; the process may then end without waiting for the workers. UI thread (the caller's).
void RunUpdater();

/// Starts the check, then ends the running copies of the program in its folder; the install
/// waits for them to be gone before it puts files in place. False, with the program folder
/// unlocked and nothing ended, when the check could not be started. UI thread.
bool StartCheckAndEndRunningPrograms();
