#pragma once

#include <string>
#include <vector>

/// The lines of text, without their line ends; a last line without one counts too.
std::vector<std::string> lines_in(const std::string& text);
