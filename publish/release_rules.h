#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What the publisher refuses because the updater could not install it faithfully. Each check
// throws PublishError (bad input) with a message that names the file and the rule.

/// A name that goes into a manifest. Every name must be valid UTF-8 without control
/// characters (C0, C1), bidirectional controls or line and paragraph separators, with no
/// component that starts or ends with a blank (FindBlankEdgeRule; blanks inside are fine), and
/// one that Windows can hold and reads as itself: no ':', '*', '?', '"', '<', '>' or '|', no
/// device name (CON, NUL, COM1, ...) as a component's base, no component ending in a dot. A
/// listed file's name is also part of its URL, percent-encoded; earlier updaters put it in as
/// it is, so it must not hold what they would read as something else ('#', '?', '%',
/// '\'). It lands beside the updater's own files, so it must not be one the updater keeps for
/// itself (FindReservedNameRule); execute_file is only a local name (is_fetched false).
void CheckListedName(const std::string& name, bool is_fetched = true);

/// A release version: not empty, one line, no blanks or quotes around it that reading drops.
void CheckVersion(const std::string& version);

/// The whole list: its `files` value fits the read limit and reads back as written, and no two
/// entries' temporary files collide.
void CheckFileList(const std::vector<std::string>& names);

/// A manifest value reads back unchanged through the updater's INI reader, which drops blanks
/// and matching quotes around it; key names the value in the message.
void CheckReadsBack(const std::string& key, const std::string& value);

/// The release's names (kind's) with the other kind's names from the manifest on the server, as
/// the updater checks them before it installs either (FindReleaseNameProblem): no two are one
/// file on some system. The message names the file, the rule, and the other kind when the file
/// is its.
void CheckReleaseNames(const std::string& kind, const std::vector<std::string>& names,
                       const std::string& other_kind, const std::vector<std::string>& other_names);

/// A manifest of bytes bytes fits the updater's limit, kMaxManifestBytes: a larger one would be
/// signed, and refused by every updater.
void CheckManifestSize(const std::string& manifest_name, std::size_t bytes);

/// The `files` value for names.
std::string JoinFileList(const std::vector<std::string>& names);
