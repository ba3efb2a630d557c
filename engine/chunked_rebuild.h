#pragma once

#include <string>
#include <vector>

#include "declared_file.h"
#include "object_download.h"
#include "release_index.h"
#include "result.h"

// Rebuilding a file too large for a delta from its chunk list (chunk_list.h): the chunks the
// installed file already holds are copied from it, the others downloaded as objects.

struct ChunkedRebuild {
  /// Where the objects come from; its progress follows the chunk objects' bytes.
  ObjectSource source;
  std::string program_directory;
  /// The installed file of the same name, whose chunks are reused; it may be missing.
  std::string installed_path;
  /// The entry's temporary file, which receives the rebuilt file.
  std::string temporary;
  /// Receives the part path of every object fetched, for the parts a broken transfer keeps.
  std::vector<std::string>* parts = nullptr;
};

/// Fetches the list object (its size and SHA-256 checked before it is read, decoded within
/// what a list for declared may be), cuts the installed file into chunks to know which it
/// holds, then writes the file into the temporary in order: a held chunk read again from the
/// installed file and checked against its SHA-256 as it is copied, a missing one downloaded,
/// checked, decoded (to its declared size, at most kChunkMaxBytes) and checked again. The
/// whole is checked against declared. Memory holds a chunk at a time besides the list. Why
/// not, with nothing left in the temporary, when any step failed.
Result<void> RebuildFromChunks(const ChunkedRebuild& rebuild, const ObjectRef& list,
                               const DeclaredFile& declared);
