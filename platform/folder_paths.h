#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

// Folders and the paths through them: what a folder holds, where a path really leads, and
// the folders on the way to a file of the program folder, checked and created.

/// The names in a folder (files, folders and links alike; not "." or ".."), unsorted. Empty
/// when the folder cannot be read.
std::vector<std::string> folder_names(const std::string& folder);

/// The path with every link and "." or ".." resolved; nothing when it does not exist.
std::optional<std::string> resolved_path(const std::string& path);

/// Why the folders on the way from base to base + relative (every component but the last)
/// do not all lie inside base once links are followed; nothing when they do, or do not exist
/// yet. The last component is the file itself, which is replaced, never followed.
std::optional<std::string> folders_leave(const std::string& base, const std::string& relative);

/// The folder this user keeps temporary files in (TMPDIR, else /tmp; on Windows the user's
/// TEMP folder), ending with the system's separator; empty when the system names none.
std::string temporary_files_folder();

/// Creates the folders on the way from base to base + relative (every component but the
/// last) that do not exist yet; check folders_leave first. A file standing where a folder must
/// be fails.
Result<void> create_folders_for(const std::string& base, const std::string& relative);
