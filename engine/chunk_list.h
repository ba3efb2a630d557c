#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "declared_file.h"
#include "release_index.h"

// The chunk list of a large file (the object an index's "c" line names): one zstd frame
// (declaring its content size) holding a line per chunk, in the file's order:
//   <raw size> <raw sha256> <object size> <object sha256>
// where the object is that chunk compressed with zstd as a frame of its own that declares its
// content size. The raw sizes add up to the file's.

struct FileChunk {
  /// The chunk's own bytes.
  DeclaredFile raw;
  /// The object holding them compressed.
  ObjectRef object;
};

/// zstd's worst case for a chunk: a chunk object larger than this for its raw size is refused
/// before it is fetched.
std::uint64_t MaxChunkObjectBytes(std::uint64_t raw_size);

/// The longest list text a file of file_size bytes may have: a line per kChunkMinBytes, and
/// one more for the end.
std::uint64_t MaxChunkListBytes(std::uint64_t file_size);

/// The list's text.
std::string FormatChunkList(const std::vector<FileChunk>& chunks);

/// Reads the list of a file of file_size bytes; nothing when a line is not as written above,
/// a chunk is empty or larger than the chunker makes, an object is larger than its chunk may
/// compress to, the text is longer than MaxChunkListBytes or the sizes do not add up.
std::optional<std::vector<FileChunk>> ParseChunkList(std::string_view text,
                                                     std::uint64_t file_size);
