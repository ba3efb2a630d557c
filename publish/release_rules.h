#pragma once

#include <string>
#include <vector>

// What the publisher refuses because the updater could not install it faithfully. Each check
// throws PublishError (bad input) with a message that names the file and the rule.

/// A name that goes into a manifest (a listed file or execute_file).
void CheckListedName(const std::string& name);

/// A release version: not empty, one line, no blanks or quotes around it that reading drops.
void CheckVersion(const std::string& version);

/// The whole list: its `files` value fits the read limit and no two entries' temporary files
/// collide.
void CheckFileList(const std::vector<std::string>& names);

/// The `files` value for names.
std::string JoinFileList(const std::vector<std::string>& names);
