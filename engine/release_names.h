#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names a release may hold, one rule for the publisher, which refuses to sign a release
// that breaks it, and for the updater, which refuses such a manifest before it downloads
// anything. Both kinds' lists are checked at once, since both land in one folder; and a list
// that one system could install is refused on every system, so a release behaves alike
// everywhere. Names compare as KeyOfName says.

/// A name the rule refuses, and the rule in words.
struct NameProblem {
  std::string name;
  std::string rule;
};

/// The rule by which the updater keeps name for itself: its fixed names at the top of the
/// program folder (update.ini, update.tmp, ...), as a file or a folder, the record's
/// replacements (update.ini.new-*), and any part starting with "freshen." but for the updater
/// itself (freshen, freshen.exe) at the top. Nothing when a release may list name.
std::optional<std::string> FindReservedNameRule(std::string_view name);

/// Whether name is the updater itself (freshen or freshen.exe, at the top of the program folder),
/// as a release may list it to replace the updater: one file with either on some system.
bool IsUpdaterProgramName(std::string_view name);

/// The rule that a name or one of its folders breaks by starting or ending with a blank (a
/// tab or any of Unicode's space separators, U+0020 and U+3000 among them); nothing when none
/// does. Blanks inside a part are fine: URLs carry them percent-encoded.
std::optional<std::string> FindBlankEdgeRule(std::string_view name);

/// The first thing that keeps the updater from installing a manifest with these lists: an
/// empty entry or a name that leaves the program folder (named by its kind's list), a name
/// that is not valid UTF-8, that starts or ends a part with a blank or that the updater keeps
/// for itself, or two names that are one file or folder on some supported system, or a name
/// listed both as a file and as a folder. The same text listed twice is one file. Nothing
/// when the release can be installed.
std::optional<NameProblem> FindReleaseNameProblem(const std::vector<std::string>& program_names,
                                                  const std::vector<std::string>& patch_names);
