#pragma once

#include <string>

#include "object_download.h"
#include "release_index.h"
#include "result.h"

/// Fetches the index object the manifest names, checks its size and SHA-256 before anything
/// reads it, refuses one whose frame declares more than kMaxIndexBytes before decoding it,
/// decodes it and reads it. Nothing of it is left in program_directory afterwards, whatever
/// happened, but a part cut off in transfer (kept to be continued); why not, when any step
/// failed.
Result<ReleaseIndex> FetchReleaseIndex(const ObjectSource& source, const ObjectRef& index,
                                       const std::string& program_directory);
