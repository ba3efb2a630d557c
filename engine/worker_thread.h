#pragma once

#include <functional>
#include <string>

#include "result.h"

/// Runs body on a new thread that nobody waits for, counted in RunningWorkers from before this
/// returns until body has ended. An exception that escapes body (no memory, no thread, a
/// library's error) ends the run as any failure does: its reason line under the worker's name,
/// the program folder unlocked, and the notice that the update failed. Why not, when no thread
/// could be started.
Result<void> StartWorker(const std::string& name, std::function<void()> body);
