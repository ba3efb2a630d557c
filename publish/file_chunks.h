#pragma once

#include <cstddef>
#include <map>
#include <mutex>

#include "chunk_list.h"
#include "release_index.h"

class ObjectStore;

// The publisher's side of chunked files (chunk_list.h): a file too large for a delta is cut
// into content-defined chunks, each stored compressed as an object, and listed in order.

/// Chunk objects already in the server folder by the SHA-256 of their raw bytes: a chunk seen
/// in an earlier release is not compressed again. Any thread.
class KnownChunks {
 public:
  void add(const FileChunk& chunk);
  const FileChunk* find(const Sha256Digest& raw) const;

 private:
  mutable std::mutex mutex_;
  std::map<Sha256Digest, FileChunk> by_raw_;
};

struct StoredChunks {
  /// The chunk list object.
  ObjectRef list;
  std::size_t chunks = 0;
  /// Chunks whose object was not in the server folder before.
  std::size_t new_chunks = 0;
};

/// Reads the file object once, in pieces, cuts it, and stores each chunk's compressed object
/// (kept in known) unless known or the server folder has it, then the list object. Holds a
/// chunk at a time. Throws PublishError.
StoredChunks StoreFileChunks(ObjectStore& store, const ObjectRef& file, KnownChunks& known);

/// The chunks that a list object in the store lists for a file of file_size bytes; nothing
/// when the object is missing, damaged or not such a list.
std::optional<std::vector<FileChunk>> ReadChunkList(const ObjectStore& store, const ObjectRef& list,
                                                    std::uint64_t file_size);
