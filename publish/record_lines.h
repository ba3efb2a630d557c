#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The publisher's own records in the server folder (its history, its record of uploads) are
// text files: a first line naming the format, then a line per fact.

/// Reads the record at path, if there is one, and hands each non-empty line after the header
/// to read_line. Throws bad input when it cannot be read or is larger than max_bytes, when its
/// first line is not header ("PATH: not WHAT"), or when read_line refuses a line ("PATH: line N
/// is not EXPECTED").
void ReadRecordLines(const std::string& path, std::size_t max_bytes, std::string_view header,
                     const std::string& what, const std::string& expected,
                     const std::function<bool(std::string_view line)>& read_line);
