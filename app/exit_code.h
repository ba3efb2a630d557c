#pragma once

#include <optional>

#include "run_outcome.h"

/// The exit code of a run started with arguments that ended with outcome: 0 updated,
/// 2 nothing new, 10 server unreachable, 11 verification refused, 12 install failed, 13 folder
/// not writable, 14 another run working, 15 not enough space, 64 bad argument (16 is kept for
/// a declined elevation). A run without an outcome (its window was closed) failed to install.
/// A run without arguments always exits with 0.
int exit_code_of(std::optional<RunOutcome> outcome);
