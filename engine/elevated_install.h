#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"

// A user who may not change the program folder (a program under Program Files) has the
// install made by a copy of the updater with an administrator's rights, asked for at the
// system's prompt only once the check has found something to install. The copy trusts
// nothing this run tells it: it takes its folder from its own path, checks the manifest
// itself, installs, records and launches nothing; this run then launches the program with the
// user's own rights.

/// The option that makes a run that copy ("/install-only" too, where options take a slash).
inline constexpr const char* kInstallOnlyOption = "--install-only";

/// What asking for an administrator's rights takes of the system: the system's own calls
/// (elevated_run.h, file_placement.h). A test build replaces them, as nobody answers a prompt
/// there. Set before any worker starts.
struct ElevationServices {
  std::function<bool()> can_ask;
  std::function<Result<int>(const std::vector<std::string>& arguments)> run_elevated;
  std::function<Result<void>(const std::string& folder)> check_writable;
};
extern ElevationServices Elevation;

/// The arguments of the elevated copy: install only, at this run's rate limit.
std::vector<std::string> elevated_copy_arguments();
