#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "release_index.h"

class ObjectStore;
class ReleaseHistory;

// Making what the release index lists: a compressed copy of each file and deltas from its
// earlier versions, each an object, checked before it is kept.

/// Deltas are made like zstd --patch-from, with the whole old file held as the prefix on both
/// sides and a window that must reach back over it; the updater's decoder caps the window at
/// 2^26, so only files (old and new) below this get deltas.
inline constexpr std::uint64_t kMaxDeltaFileBytes = std::uint64_t{64} << 20;
/// --deltas-from's default: an updater at any of the last five versions of a file gets a
/// delta; one further behind takes the compressed copy. Each delta costs a level-19
/// compression per release and a line of the index, so a longer reach buys little.
inline constexpr std::size_t kDefaultDeltaSources = 5;

/// A file of the release as stored: its name, and the object holding its bytes.
struct ReleaseObjectFile {
  std::string name;
  ObjectRef file;
};

struct ObjectPlan {
  std::string kind;
  std::vector<ReleaseObjectFile> files;
  /// What earlier indexes (of either kind) list, reused where their objects are intact.
  ReleaseIndex known;
  /// Contents the server folder's manifest lists for the kind and whose index was readable:
  /// these files take from known alone, since what it lacks was tried and not worth keeping.
  std::set<Sha256Digest> settled;
  std::size_t delta_sources = kDefaultDeltaSources;
};

/// What the chunked files of a release came to.
struct ChunkTally {
  std::size_t files = 0;
  std::size_t chunks = 0;
  /// Chunks whose object the server folder did not have before.
  std::size_t new_chunks = 0;
};

struct ObjectOutcome {
  ReleaseIndex index;
  ChunkTally chunks;
  /// Deltas that failed their check and were dropped, one line each (a fault of ours).
  std::vector<std::string> notes;
};

/// Makes or reuses, for each distinct file of kMaxDeltaFileBytes or more, its chunks
/// (file_chunks.h), reusing every chunk object that earlier lists name; for each smaller one,
/// its compressed copy (kept where it is smaller than the file) and deltas from its last
/// plan.delta_sources versions in history (kept where at most 3/4 of the copy, or of the file
/// without one), two files at a time. Every delta is decoded once with the updater's decoder and
/// the result hashed before it is kept. Throws PublishError when an object cannot be written.
ObjectOutcome MakeReleaseObjects(ObjectStore& store, const ReleaseHistory& history,
                                 const ObjectPlan& plan);
