#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TForm1;
class TBindStatusCallback;
class TDownFile;

// The state that the window, the check worker, the install worker and the progress callback
// share for one update run. Each one's thread rule stands at its declaration.

/// The main window; set on the UI thread before any worker exists.
extern TForm1* Form1;
/// The progress callback; set by the check worker before it starts the install worker.
extern TBindStatusCallback* StatusCallback;
/// The install worker; written once by the check worker, read by nobody.
extern TDownFile* DownFile;
/// The version to record; final before the install worker starts.
extern std::string NewVersion;
/// True to install the data patch, false for the main program; final before the install starts.
extern bool IsPatch;
/// Entries in the install worker's list; written and read on the install worker's thread only.
extern std::int32_t FileCount;
/// 1-based number of the file being downloaded; install worker's thread only.
extern std::int32_t FileIndex;
/// Set once when the run has ended well; the window closes at the next timer tick.
extern std::atomic<bool> UpdateDone;

/// The folder of the updater's executable, ending with its separator ('/' or '\'). Every local
/// file lives here.
/// Set by the program entry before any worker starts (tests point it at a temporary folder).
extern std::string ProgramDirectory;

/// Whether the run may start programs: the one an install names, or MAIN_PROGRAM where the
/// build launches it when nothing is new. False for a run that scripts start (--quiet). Set by
/// the program entry before any worker starts.
extern bool MayLaunchPrograms;

/// Ends the running copies of the program in its folder without waiting for them; the install
/// calls it once it has everything downloaded, before the first file goes in place, and waits
/// for them (wait_for_ended_processes). Set by the program entry before any worker starts; a
/// run that installs nothing ends nothing.
extern std::function<void()> EndRunningProgramCopies;

/// Whether a run that finds something to install in a folder this user may not change may ask
/// for an administrator's rights: a run started by a user at the screen, not one that scripts
/// start (--quiet) nor the elevated copy itself (--install-only). Set by the program entry
/// before any worker starts.
extern bool MayAskForElevation;

/// Workers still running. The run without a window ends when none is left.
extern std::atomic<int> RunningWorkers;

/// Held by the install worker while it puts files in place; the program's end waits for it so
/// that closing the window never leaves a release half installed.
extern std::mutex FilesBeingPlaced;

/// Returns every global to its starting value. For tests that run several updates in one
/// process; never called by the updater itself.
void ResetUpdateStateForTesting();
