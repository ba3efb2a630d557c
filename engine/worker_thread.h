#pragma once

#include <functional>

/// Runs body on a new thread that nobody waits for, counted in RunningWorkers from before this
/// returns until body has ended. An exception that escapes body ends the worker silently.
/// False when no thread could be started.
bool StartWorker(std::function<void()> body);
