#pragma once

#include <optional>

#include "result.h"

// How a run ended, recorded once by whichever part of the run reached the end, so that the
// program entry can tell a script (through the exit code) without reading the words shown.

/// The ends a run can come to.
enum class RunOutcome {
  kUpdated,              // a release was put in place and recorded
  kNothingNew,           // the record already names what the server offers
  kServerUnreachable,    // the manifest, or a file, could not be fetched for the network
  kVerificationRefused,  // the manifest or a file is not what the publisher's key vouches for
  kInstallFailed,        // anything else stopped the check or the install
  kFolderNotWritable,    // this user may not change files in the program folder
  kAnotherRunWorking,    // another run holds the program folder
  kNotEnoughSpace,       // a volume has no room for the release, found before any download
  kElevationDeclined,    // the prompt for an administrator's rights to install was declined
  kBadArgument,          // the command line asked for what the updater does not do
};

/// Records how the run ended. The first outcome recorded stands: what follows it (launching
/// the program after an install, say) does not change what the run did. Any thread.
void record_run_outcome(RunOutcome outcome);

/// The outcome recorded; nothing while none has been (the run has not ended, or it was ended
/// from outside, by closing its window). Any thread.
std::optional<RunOutcome> recorded_run_outcome();

/// The outcome of a check or an install that failed with a fault of kind: the network's and
/// the publisher's key's own outcomes, and kInstallFailed for any other.
RunOutcome outcome_of_failure(FailureKind kind);

/// Forgets the outcome recorded, for tests that run several updates in one process.
void forget_run_outcome_for_testing();
