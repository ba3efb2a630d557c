#pragma once

#include <optional>

#include "run_outcome.h"

/// The exit code of a run started with arguments that ended with outcome: 0 updated,
/// 2 nothing new, 10 server unreachable, 11 verification refused, 12 install failed, 13 folder
/// not writable, 14 another run working, 15 not enough space, 16 elevation declined, 64 bad
/// argument. A run without an outcome (its window was closed) failed to install. A run without
/// arguments always exits with 0.
int exit_code_of(std::optional<RunOutcome> outcome);

/// The outcome that a run's exit code tells (the one exit_code_of gives it); an install that
/// failed for a code that none gives.
RunOutcome outcome_of_exit_code(int code);
