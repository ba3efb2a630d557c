#pragma once

#include <cstdint>
#include <string>

#include "object_download.h"
#include "release_index.h"
#include "result.h"

/// Fetches an object that holds text in one zstd frame (the index, a chunk list), checks its
/// size and SHA-256 before anything reads it, refuses one (or one whose frame declares) more
/// than max_text_bytes before decoding it, and decodes it. Nothing of it is left in
/// program_directory afterwards, but a part cut off in transfer (kept to be continued); why
/// not, naming it as what ("the index"), when any step failed.
Result<std::string> FetchTextObject(const ObjectSource& source, const ObjectRef& object,
                                    const std::string& program_directory,
                                    std::uint64_t max_text_bytes, const std::string& what);

/// Fetches the index object the manifest names, checks its size and SHA-256 before anything
/// reads it, refuses one whose frame declares more than kMaxIndexBytes before decoding it,
/// decodes it and reads it. Nothing of it is left in program_directory afterwards, whatever
/// happened, but a part cut off in transfer (kept to be continued); why not, when any step
/// failed.
Result<ReleaseIndex> FetchReleaseIndex(const ObjectSource& source, const ObjectRef& index,
                                       const std::string& program_directory);
