#pragma once

#include <string>
#include <vector>

/// The lines of text, without their line ends; a last line without one counts too.
std::vector<std::string> lines_in(const std::string& text);

/// Whether a line is one of the updater's reason lines ("freshen: WHAT: WHY").
bool is_reason_line(const std::string& line);
/// The reason lines of a run's output, in order: why it failed, for people to report.
std::vector<std::string> reasons_in(const std::string& text);

/// The updater's log with the time that starts each line ("2026-12-17T21:55:03Z ") taken
/// away; a line that does not start with a time in that form is marked "<no time> " instead.
std::string without_log_times(const std::string& log);
