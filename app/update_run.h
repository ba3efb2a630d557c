#pragma once

/// The whole updater run: the window when a display can be opened, otherwise the same run with
/// its status on standard error. Returns once the run is over and no file is being put in
/// place; the process may then end without waiting for the workers. UI thread (the caller's).
void RunUpdater();
