#pragma once

#include <string>

#include "url_password.h"

/// Tells why a run or an install failed, for people to report: one line "freshen: WHAT: WHY"
/// on standard error, and the same line after the time in UTC ("2026-12-17T21:55:03Z freshen:
/// ...") at the end of freshen.log in the program folder (ProgramDirectory). The log keeps its
/// newest half once it would grow past kMaxLogBytes; a log that cannot be written is no error.
/// Control characters (C1 too), bidirectional controls and bytes that are not UTF-8 are shown as
/// '?' (with_controls_shown), so that names the server chose cannot forge lines or reorder them,
/// and a password in a URL is never written. Any thread.
void ReportFailure(const std::string& what, const std::string& why);

/// The same line on standard error alone, for a run that must not touch the program folder.
void ReportFailureOnStandardError(const std::string& what, const std::string& why);
