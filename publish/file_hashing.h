#pragma once

#include <string>

#include "declared_file.h"

/// Size and SHA-256 of a file, read in pieces; a large file's progress is shown on a terminal.
/// Throws PublishError when the file cannot be read.
DeclaredFile HashFile(const std::string& path, const std::string& label);

/// Copies source to target (creating target's folders), hashing on the way. The copy is
/// flushed and renamed over target, so a reader never sees it half-written.
DeclaredFile CopyFileWithHash(const std::string& source, const std::string& target,
                              const std::string& label);
