/*
 * Holds the run's first outcome in one process-wide atomic, so that threads can record and read it
 * without a lock.
 */
#include "run_outcome.h"

#include <atomic>

namespace {

constexpr int kNoOutcome = -1;
std::atomic<int> recorded_outcome{kNoOutcome};

}  // namespace

void record_run_outcome(RunOutcome outcome) {
  // The exchange succeeds only while the slot still holds kNoOutcome; a later call changes nothing
  // and is not told so.
  int expected = kNoOutcome;
  recorded_outcome.compare_exchange_strong(expected, static_cast<int>(outcome));
}

std::optional<RunOutcome> recorded_run_outcome() {
  const int outcome = recorded_outcome.load();
  if (outcome == kNoOutcome) return std::nullopt;
  return static_cast<RunOutcome>(outcome);
}

RunOutcome outcome_of_failure(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNetwork:
      return RunOutcome::kServerUnreachable;
    case FailureKind::kVerification:
      return RunOutcome::kVerificationRefused;
    default:
      return RunOutcome::kInstallFailed;
  }
}

void forget_run_outcome_for_testing() { recorded_outcome = kNoOutcome; }
