#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "declared_file.h"

class IniText;

/// The release of one kind that the manifest in the server folder describes.
struct PublishedRelease {
  std::string kind;
  /// Empty when the manifest holds no release of the kind (or there is no manifest yet).
  std::string version;
  /// Each listed file with what the manifest declares of it; nothing when its entry in the
  /// hashes section is missing or unreadable, which no release file can match.
  std::map<std::string, std::optional<DeclaredFile>> files;
};

/// The kind's release in manifest, as the updater would read it.
PublishedRelease ReadPublishedRelease(const IniText& manifest, const std::string& kind);

/// What a release changes against the published release of its kind: files it adds, files
/// whose size or SHA-256 differ, and files the published release lists that it no longer does.
struct ReleaseChanges {
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> dropped;
  std::size_t unchanged = 0;

  bool is_empty() const { return added.empty() && changed.empty() && dropped.empty(); }
};

/// Compares the release's names with the published release; hashes holds the size and
/// SHA-256 of each of the release's files that the published release lists too (the others
/// are new whatever they hold).
ReleaseChanges CompareWithPublished(const std::vector<std::string>& names,
                                    const std::map<std::string, DeclaredFile>& hashes,
                                    const PublishedRelease& published);

/// The changes on standard output, one line per file, headed by the version they are counted
/// against (or that there is none).
void PrintChanges(const std::string& version, const PublishedRelease& published,
                  const ReleaseChanges& changes);

/// The same version published again with other files leaves every user who has it with the
/// old ones for ever, since the updater goes by the version alone: one problem per differing
/// file; nothing for a new version or the very same files (publishing a release again, or
/// renewing its expiry, is harmless).
std::vector<std::string> FindReusedVersionProblems(const std::string& version,
                                                   const PublishedRelease& published,
                                                   const ReleaseChanges& changes);
