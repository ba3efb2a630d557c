#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "minisign.h"

class IniText;

// A release that lists the updater itself replaces every user's updater with it. Should that
// one fetch from another URL (a typo) or not trust the key that signs the releases, no later
// release ever reaches those users. So the settings block that the listed updater carries
// (about_block.h) is read from its bytes, whatever system it is built for, and compared.

/// An updater is a few megabytes; a larger file is refused rather than read whole.
inline constexpr std::size_t kMaxUpdaterBytes = 128 * 1024 * 1024;

/// What the check found: problems refuse the release; warnings go to standard error once the
/// release goes ahead anyway (--new-url); notes go to standard output either way.
struct UpdaterFindings {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
};

/// Where the release's updaters are and what they are compared with.
struct UpdaterGuardInput {
  /// The release's names and its folder.
  std::vector<std::string> names;
  std::string release_folder;
  /// The server folder and its manifest as it stands (empty when there is none), of which the
  /// release of kind is replaced.
  std::string server_folder;
  const IniText* published_manifest = nullptr;
  std::string kind;
  /// The key that signs this release, and its file for messages.
  MinisignPublicKey signing_key;
  std::string secret_key_path;
  /// --new-url: a URL other than the previous updater's, or an updater without a block, is
  /// published on purpose, with a warning that shows both.
  bool accepts_new_url = false;
};

/// Checks each listed updater (IsUpdaterProgramName): its block can be read; it trusts the
/// signing key; and its URLs hold every URL of the updater of the same name that the server
/// folder's manifest lists, of the same kind first (mirrors may be added, with a note, or
/// reordered). With no such updater (a first self-update),
/// or one without a block, there is nothing to compare with: a note shows the URLs it carries.
/// An updater without a block (an older build, or not the updater) is a problem unless
/// accepts_new_url. Throws PublishError when a file that is there cannot be read.
UpdaterFindings CheckListedUpdaters(const UpdaterGuardInput& input);

/// Whether names hold the updater itself.
bool ListsUpdater(const std::vector<std::string>& names);
