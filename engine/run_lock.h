#pragma once

#include <optional>
#include <string>

#include "result.h"

/// Takes the lock that keeps a second run out of ProgramDirectory; why not, when another run
/// holds it. Taken before the run shows a window, ends a process or touches a file.
Result<void> LockProgramFolder();

/// Why LockProgramFolder could not take the lock, while this run does not hold it; ok when it
/// is held or was never refused. Any thread.
Result<void> CheckProgramFolderLocked();

/// Lets the next run in. The run calls it at its outcome (an install done or failed, nothing
/// new, no connection), before any notice box, which must not keep a later run waiting.
/// Nothing happens when the lock is not held. Any thread.
void UnlockProgramFolder();

/// Removes what an earlier run left behind when it was killed while replacing the record.
/// Only while holding the lock: another run's replacement may be in progress otherwise.
void RemoveLeftovers();

/// A folder, FIFO or device standing at a name of the files the updater reads or appends to in
/// place (the record, the state file, the log), which no run could use: the first such name
/// and what stands there. Only while holding the lock.
struct OwnFileProblem {
  std::string name;
  std::string why;
};
std::optional<OwnFileProblem> FindOwnFileProblem();
