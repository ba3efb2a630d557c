#pragma once

#include <string>
#include <vector>

#include "result.h"

// Running another program and waiting for it: the publisher hands transfers to a tool made for
// them. The program gets its arguments as a vector, never through a shell, so no argument is
// ever read as more than itself; it writes to our standard output and error.

/// The program of that name that the system starts from the folders of PATH (on Windows with
/// ".exe" added); empty when none of them holds it.
std::string find_program_on_path(const std::string& name);

/// Runs program (a path) with arguments after its own name and waits for it to end. Its exit
/// code; why not when it could not be started or was ended by a signal. Main thread only.
Result<int> run_program(const std::string& program, const std::vector<std::string>& arguments);
