#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release_changes.h"
#include "release_index.h"
#include "release_objects.h"

/// A byte count as a publisher reads it: "512 bytes", "40.2 KB", "1.2 MB" (powers of 1000).
std::string DescribeBytes(std::uint64_t bytes);

/// After the list of changes: the compressed copies the index lists for the release's files
/// against those files' sizes, and the deltas that take updaters from the published release to
/// this one against the changed files' sizes.
/// The files too large for deltas come last, as chunks: how many chunks, how many new.
void PrintObjectSummary(const ReleaseIndex& index, const std::vector<ReleaseObjectFile>& files,
                        const PublishedRelease& published, const ReleaseChanges& changes,
                        const ChunkTally& chunks);
