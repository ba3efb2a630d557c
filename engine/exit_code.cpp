#include "exit_code.h"

// The codes are documented for scripts: a code, once given a meaning, keeps it. A switch
// without a default, so that an outcome added later cannot build without its code.
int exit_code_of(std::optional<RunOutcome> outcome) {
  switch (outcome.value_or(RunOutcome::kInstallFailed)) {
    case RunOutcome::kUpdated:
      return 0;
    case RunOutcome::kNothingNew:
      return 2;
    case RunOutcome::kServerUnreachable:
      return 10;
    case RunOutcome::kVerificationRefused:
      return 11;
    case RunOutcome::kInstallFailed:
      return 12;
    case RunOutcome::kFolderNotWritable:
      return 13;
    case RunOutcome::kAnotherRunWorking:
      return 14;
    case RunOutcome::kNotEnoughSpace:
      return 15;
    case RunOutcome::kElevationDeclined:
      return 16;
    case RunOutcome::kBadArgument:
      return 64;
  }
  return 12;
}

RunOutcome outcome_of_exit_code(int code) {
  for (const RunOutcome outcome :
       {RunOutcome::kUpdated, RunOutcome::kNothingNew, RunOutcome::kServerUnreachable,
        RunOutcome::kVerificationRefused, RunOutcome::kInstallFailed,
        RunOutcome::kFolderNotWritable, RunOutcome::kAnotherRunWorking, RunOutcome::kNotEnoughSpace,
        RunOutcome::kElevationDeclined, RunOutcome::kBadArgument}) {
    if (exit_code_of(outcome) == code) return outcome;
  }
  return RunOutcome::kInstallFailed;
}
