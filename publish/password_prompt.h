#pragma once

#include <string>

/// Reads a password: from the terminal without echo, with prompt on standard error, or as one
/// line of standard input when that is not a terminal. With confirm, a terminal asks twice.
/// Throws PublishError when none can be read or the two differ.
std::string ReadPassword(const std::string& prompt, bool confirm);
