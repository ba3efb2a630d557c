#pragma once

#include <string>
#include <vector>

/// The lines of text, without their line ends; a last line without one counts too.
std::vector<std::string> lines_in(const std::string& text);

/// The updater's log with the time that starts each line ("2026-12-17T21:55:03Z ") taken
/// away; a line that does not start with a time in that form is marked "<no time> " instead.
std::string without_log_times(const std::string& log);
