#pragma once

#include <string>
#include <vector>

/// The files a release folder holds, by their names relative to it ('/' between folders),
/// sorted, and what keeps any of them out of a release, one line per file or folder.
struct ReleaseFolderFiles {
  std::vector<std::string> names;
  std::vector<std::string> problems;
};

/// Walks release_folder, following links that stay inside it. Names that the updater could not
/// install, links that lead outside or loop, and things that are not files are problems; so are
/// hidden files and folders and editor leftovers (a part starting with '.', a name ending in
/// '~', ".swp" or ".bak"), unless include_hidden, since they are rarely meant for users: a
/// hidden folder is named once, not each file in it. Every problem is gathered, so a publisher
/// sees them all in one run. Throws PublishError when the folder cannot be read at all.
ReleaseFolderFiles CollectReleaseFiles(const std::string& release_folder, bool include_hidden);

/// Refuses (PublishError) a release folder that is the server folder, lies inside it or holds
/// it, as their resolved paths show: files would be published onto themselves or into the next
/// release.
void CheckFoldersApart(const std::string& release_folder, const std::string& server_folder);
