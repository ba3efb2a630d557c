#pragma once

#include <optional>
#include <string>
#include <vector>

/// Separates the names of a `files` value.
inline constexpr char kFileListSeparator = '|';

/// The entries of a `files` value: every '|' ends one entry (which may be empty), and the text
/// after the last '|' is one more entry when it is not empty. Nothing is trimmed.
std::vector<std::string> SplitFileList(const std::string& value);

/// Where a listed file is downloaded to: the program directory, the name's text before its
/// first '.' (empty when it has none), and ".tmp".
std::string TemporaryName(const std::string& program_directory, const std::string& listed_name);

/// True when the name stays inside the program directory: no drive or volume prefix, no
/// leading separator and no ".." component, '/' and '\' both separating components.
bool StaysInsideProgramDirectory(const std::string& name);

/// The temporary file of each entry, in list order: TemporaryName where that is free, and
/// where it would be one file (as KeyOfName compares) with another entry's temporary file, a
/// file or folder of either kind's list (other_kind_entries: the kind not being installed,
/// whose files may be in place), or one of the updater's fixed names, a name of its own beside
/// it ("a.tmp" becomes "a.2.tmp", "a.3.tmp", ...). The same text listed twice shares one
/// temporary file.
std::vector<std::string> TemporaryNames(const std::string& program_directory,
                                        const std::vector<std::string>& entries,
                                        const std::vector<std::string>& other_kind_entries = {});

/// Why the updater cannot install the list: an empty entry or a name that leaves the program
/// directory. Checked over the whole list before anything is downloaded; nothing when the
/// list can be installed.
std::optional<std::string> FindFileListProblem(const std::vector<std::string>& entries);
