#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "declared_file.h"
#include "release_index.h"
#include "release_objects.h"

class IniText;
struct PublishedRelease;

struct StoreRequest {
  std::string server;
  std::string release_folder;
  std::string kind;
  std::vector<std::string> names;
  /// What was found in the files before any was stored: one that differs now changed while
  /// the release was being published.
  const std::map<std::string, DeclaredFile>* hashes = nullptr;
  const IniText* old_manifest = nullptr;
  const PublishedRelease* published = nullptr;
  std::size_t delta_sources = kDefaultDeltaSources;
};

struct StoredRelease {
  /// In the order of the request's names.
  std::vector<ReleaseObjectFile> files;
  ReleaseIndex index;
  ChunkTally chunks;
  /// The index object; nothing when the index lists nothing, which spares updaters a request.
  std::optional<ObjectRef> index_object;
};

/// Puts a release into the server folder in the order that keeps an upload in that order
/// whole: each file as a full-content object, its compressed copy and deltas, the index
/// object, then the files at their names; last the history, with this release's versions
/// added. What is not worth stopping for (an earlier index that cannot be read, a delta that
/// failed its check) is said on standard error. Throws PublishError.
StoredRelease StoreRelease(const StoreRequest& request);
