#pragma once

#include <string>
#include <vector>

#include "run_options.h"

/// The run that the command line asks for, and the process's exit code. Without arguments it
/// is the run users start, which always ends with 0; with arguments the code tells the run's
/// outcome (exit_code.h), and arguments the updater does not take end it at once with their
/// reason line and the usage, before anything is locked, shown or touched. --about, --version
/// and --help print what they ask for instead of a run (information_output.h) and exit with 0.
/// UI thread (the caller's).
int run_from_command_line(const std::vector<std::string>& arguments);

/// The whole updater run: the window when a display can be opened (and the run is not quiet),
/// otherwise the same run with its status on standard error, or none at all when quiet.
/// Returns once the run is over and no file is being put in place; the process may then end
/// without waiting for the workers. UI thread (the caller's).
void RunUpdater(const RunOptions& options = {});

/// Starts the check, which ends the running copies of the program in its folder only once an
/// install is to put files in place. False, with the program folder unlocked, when the check
/// could not be started. UI thread.
bool StartCheck();
