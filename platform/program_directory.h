#pragma once

#include <string>

/// The running executable's own full path. Empty when unknown.
std::string running_executable_path();

/// The folder of the running executable, as a full path ending with the system's separator
/// ('/' on Linux, '\' on Windows), worked out from the executable's own path so that the
/// working directory does not matter. Empty when unknown.
std::string running_executable_folder();
