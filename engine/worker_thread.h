#pragma once

#include <functional>
#include <string>

/// Runs body on a new thread that nobody waits for, counted in RunningWorkers from before this
/// returns until body has ended. An exception that escapes body ends the worker; its reason is
/// reported (ReportFailure) under the worker's name, and the window stays as it was. False
/// when no thread could be started.
bool StartWorker(const std::string& name, std::function<void()> body);
