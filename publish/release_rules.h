#pragma once

#include <string>
#include <vector>

// What the publisher refuses because the updater could not install it faithfully. Each check
// throws PublishError (bad input) with a message that names the file and the rule.

/// A name that goes into a manifest. A listed file's name is also appended unchanged to the
/// server's URL, so it must not hold what a URL reads otherwise (blanks, '#', '?', '%', '\');
/// execute_file is only a local name (is_fetched false).
void CheckListedName(const std::string& name, bool is_fetched = true);

/// A release version: not empty, one line, no blanks or quotes around it that reading drops.
void CheckVersion(const std::string& version);

/// The whole list: its `files` value fits the read limit and no two entries' temporary files
/// collide.
void CheckFileList(const std::vector<std::string>& names);

/// The `files` value for names.
std::string JoinFileList(const std::vector<std::string>& names);
